// A child started while the server holds files and sockets has copies of
// their descriptors until its exec closes them (close-on-exec). What the
// server closes meanwhile must end all the same: a transfer's sharing lock
// must not stay with such a child, nor a connection stay open through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/OpenFile.h"
#include "platform/Socket.h"
#include "support/TestFiles.h"

namespace korvid::platform {
namespace {

// A child between fork and exec, holding copies of every descriptor of ours
// until it is killed.
class TForkedHolder {
 public:
  TForkedHolder() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~TForkedHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(ChildCopiesPosix, ALockEndsWithTheCloseWhileAChildHoldsACopy) {
  test::TTempDir dir;
  const std::string path = dir.File("transferred");
  const TOpenOptions upload{
      .Write = true, .Creation = KCreation::OpenOrCreate, .Truncate = true, .SharingLocks = true};
  for (bool explicitClose : {false, true}) {
    SCOPED_TRACE(explicitClose ? "Close" : "destructor");
    TFile writer = TFile::Open(path, upload);
    writer.Write("data", 4);
    TForkedHolder child;
    ASSERT_TRUE(child.Started());
    if (explicitClose) {
      writer.Close();
    } else {
      writer = TFile();
    }
    // The download that follows the upload.
    EXPECT_NO_THROW(TFile::Open(path, {.SharingLocks = true}));
    EXPECT_NO_THROW(TFile::Open(path, upload));
  }
}

TEST(ChildCopiesPosix, AConnectionEndsWithTheCloseWhileAChildHoldsACopy) {
  TListener listener;
  listener.Listen(0, "127.0.0.1");
  TSocket client = ConnectTcp("127.0.0.1", listener.Port(), 10000);
  TSocket served = listener.Accept();
  ASSERT_TRUE(served.Valid());
  TForkedHolder child;
  ASSERT_TRUE(child.Started());
  served.Close();
  ASSERT_TRUE(client.WaitReadable(10000)) << "the peer never saw the end";
  char c = 0;
  EXPECT_EQ(client.Read(&c, 1), 0u);
}

}  // namespace
}  // namespace korvid::platform
