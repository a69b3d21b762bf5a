// korvidctl moving files safely where POSIX systems have their own kinds of
// files: get to standard output, devices and links, and downloads from a
// named pipe interrupted on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "e2e/KorvidctlSupport.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

// Names in a directory (no recursion).
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class KorvidctlTransferPosixTest : public KorvidctlFixture {};

TEST_F(KorvidctlTransferPosixTest, GetToStandardOutputAndThroughLinksNeverRenamesOverThem) {
  WriteFile(Session() + "data.txt", "remote bytes\n");
  // To "-": the bytes alone on standard output.
  TCtlResult out = Ctl({"get", "data.txt", "-"});
  ASSERT_EQ(out.Code, 0) << out.Output;
  EXPECT_EQ(out.Output, "remote bytes\n");

  // A link is written through: the link and what it leads to stay in place.
  const std::string real = Temp("down/real.txt");
  WriteFile(real, "old content that is longer");
  fs::create_symlink("real.txt", Temp("down/link"));
  TCtlResult viaLink = Ctl({"get", "data.txt", Temp("down/link")});
  ASSERT_EQ(viaLink.Code, 0) << viaLink.Output;
  EXPECT_TRUE(fs::is_symlink(Temp("down/link")));
  EXPECT_EQ(ReadFile(real), "remote bytes\n");
  EXPECT_EQ(Names(Temp("down")), (std::vector<std::string>{"link", "real.txt"}));

  // /dev/stdout of a process whose output is a pipe: written through, not
  // replaced (a rename would fail or lose the bytes).
  TCtlResult dev = Ctl({"get", "data.txt", "/dev/stdout"});
  ASSERT_EQ(dev.Code, 0) << dev.Output;
  EXPECT_EQ(dev.Output, "remote bytes\n");

  // A link to nothing and a directory standing where the file would go are
  // refused and left as they are.
  fs::create_symlink("missing.txt", Temp("down/dangling"));
  fs::create_directories(Temp("down/data.txt"));
  struct TCase {
    std::string Local;
    std::string Text;
  };
  for (const TCase& c : {TCase{Temp("down/dangling"), "symbolic link to nothing"},
                         TCase{Temp("down"), "is a directory"}}) {
    TCtlResult r = Ctl({"get", "data.txt", c.Local});
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Contains(r.Output, c.Text)) << r.Output;
  }
  EXPECT_TRUE(fs::is_symlink(Temp("down/dangling")));
  EXPECT_TRUE(fs::is_directory(Temp("down/data.txt")));
  EXPECT_EQ(Names(Temp("down")),
            (std::vector<std::string>{"dangling", "data.txt", "link", "real.txt"}));
}

TEST_F(KorvidctlTransferPosixTest, InterruptedGetRemovesItsTemporaryFileAndEndsTheProgressLine) {
  // A remote named pipe delivers some bytes and then nothing more, so the
  // download is certainly under way when the interrupt comes.
  const std::string fifo = Session() + "slow";
  fs::create_directories(Session());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int keepOpen = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(keepOpen, 0);
  // The server may close the pipe before the writer is done.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([fifo] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    std::string block(1 << 20, 'x');
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, block.data(), block.size());
      (void)ignored;
      ::close(fd);
    }
  });
  fs::create_directories(Temp("down"));
  TChildProcess tty({KORVIDCTL_BIN, CtlArgs({"get", "slow", Temp("down/slow.bin")}), "", true});
  ASSERT_TRUE(tty.WaitFor("%", 60000)) << tty.Output();
  ASSERT_EQ(Names(Temp("down")).size(), 1u);  // the temporary file
  tty.Signal(SIGINT);
  EXPECT_EQ(tty.WaitExit(60000), 128 + SIGINT) << tty.Output();
  EXPECT_TRUE(Names(Temp("down")).empty());
  const std::string output = tty.Output();
  EXPECT_EQ(output.substr(output.size() - 4), "\r\x1b[K") << output;
  ::close(keepOpen);
  writer.join();
}

TEST_F(KorvidctlTransferPosixTest, InterruptedPutLeavesTheRemoteFileItWasReplacing) {
  // A new user's Ctrl-C in the middle of replacing a remote file: the old
  // file stays, whole, and the server removes what it had received.
  WriteFile(Temp("old.bin"), "the old content");
  ASSERT_EQ(Ctl({"put", Temp("old.bin"), "big.bin"}).Code, 0);
  const std::string big = Temp("big.bin");
  { std::ofstream grow(big); }
  fs::resize_file(big, int64_t{1} << 30);  // sparse: quick to make and to read
  TChildProcess tty({KORVIDCTL_BIN, CtlArgs({"put", big, "big.bin"}), "", true});
  // The upload is under way once its temporary file is there.
  bool started = false;
  for (int i = 0; i < 60000 && !started && tty.Running(); ++i) {
    for (const std::string& name : Names(Session()))
      started |= name.rfind(".big.bin.korvid-", 0) == 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started) << tty.Output();
  tty.Signal(SIGINT);
  const std::optional<int> code = tty.WaitExit(60000);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0) << tty.Output();  // interrupted, not finished
  // The server notices the lost connection and removes the temporary file.
  for (int i = 0; i < 3000 && Names(Session()).size() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Names(Session()), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(ReadFile(Session() + "big.bin"), "the old content");
}

// Names a POSIX file system takes but a line of text cannot carry whole: a
// line break, bytes that are not UTF-8. Each sync must leave every local
// file on the server, the second one (which changes nothing locally) too,
// and the names beside them (plain and UTF-8) with them.
TEST_F(KorvidctlTransferPosixTest, SyncKeepsFilesWhoseNamesNoLineCarries) {
  const std::string app = Temp("odd");
  const std::vector<std::string> names = {"plain.txt",  "caf\xC3\xA9.txt", "line\nbreak",
                                          "car\rriage", "\xFF\xFE",        "sub/deep\nname"};
  for (const std::string& name : names) WriteFile(app + "/" + name, "content of " + name);
  WriteFile(Session() + "odd/stale.txt", "stale");
  WriteFile(Session() + "odd/gone/old.txt", "old");
  WriteFile(Session() + "odd/gone/kept.o", "excluded: never removed");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("sync " + std::to_string(round));
    TCtlResult sync = Ctl({"sync", app, "odd", "--exclude", "*.o"});
    ASSERT_EQ(sync.Code, 0) << sync.Output;
    for (const std::string& name : names) {
      EXPECT_EQ(ReadFile(Session() + "odd/" + name), "content of " + name) << name;
    }
    EXPECT_FALSE(fs::exists(Session() + "odd/stale.txt"));
    EXPECT_FALSE(fs::exists(Session() + "odd/gone/old.txt"));
    EXPECT_EQ(ReadFile(Session() + "odd/gone/kept.o"), "excluded: never removed");
  }
}

}  // namespace
}  // namespace korvid::test
