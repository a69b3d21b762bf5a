// The file service through the real server and the client library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/ServerFixture.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;
using client::TCallOptions;
using client::TJson;
using J = TJson;
using test::NativePath;

// Sent as TSDate and TSTime with every upload and expected back unchanged, so the stamp's round
// trip is checked.
constexpr int32_t kDate = 738000;
constexpr int32_t kTime = 45296789;

// Deterministic lowercase content. The i / 97 term shifts the 26-letter cycle, so i = 0 gives 'a',
// i = 1 gives 'h' and i = 97 gives (679 + 1) % 26 = 4, 'e'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
  return s;
}

// A stream source over `bytes`; with `failAt` it throws once that many bytes
// have gone out, as a client that dies in the middle of an upload.
client::TStreamSource Source(const std::string& bytes, size_t failAt = std::string::npos) {
  // Shared, so every copy of the returned function advances one read position.
  auto pos = std::make_shared<size_t>(0);
  // `bytes` is held by reference, so the caller's string must live as long as the call that reads
  // it.
  return [&bytes, pos, failAt](void* buf, int64_t count) -> int64_t {
    // The call after exactly failAt bytes have gone out throws; earlier calls never do.
    if (*pos >= failAt) throw std::runtime_error("client gone");
    // Returns 0 once all bytes are out, which ends the stream.
    size_t n = std::min<size_t>(static_cast<size_t>(count), bytes.size() - *pos);
    // With the default npos, failAt - *pos is huge and never limits n.
    n = std::min(n, failAt - *pos);
    std::memcpy(buf, bytes.data() + *pos, n);
    *pos += n;
    return static_cast<int64_t>(n);
  };
}

// The "$stream" marker pairs with TCallOptions::InStream. "$callback" id 1 pairs with the
// Callbacks[1] entries the tests register.
J PutParams(const std::string& dir, const std::string& name, int64_t size, bool callback) {
  J p = {{"Dir", dir},
         {"Name", name},
         {"TSDate", kDate},
         {"TSTime", kTime},
         {"Size", size},
         {"Flags", 0},
         {"Stream", {{"$stream", true}}}};
  if (callback) p["ListenerCallback"] = {{"$callback", 1}};
  return p;
}

class FilesE2ETest : public test::ServerFixture {
 protected:
  // The scratch directory of session "alice", in native separators, as the server quotes it in
  // messages and callbacks.
  std::string Session() { return NativePath(Server().ScratchDir() + "alice/"); }
  // The start line may come just before the port accepts connections.
  std::unique_ptr<client::TKorvidClient> Open(const std::string& name) {
    // Up to 1001 attempts 20 ms apart, about 20 seconds, before the client error is rethrown.
    for (int i = 0;; ++i) {
      try {
        return Server().OpenSession(name);
      } catch (const client::EClientError&) {
        if (i >= 1000) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
};

TEST_F(FilesE2ETest, UploadWithProgressThenQueryListAndDownload) {
  auto c = Open("alice");
  const std::string bytes = Pattern(40000);
  std::vector<J> messages;
  TCallOptions put;
  // Every progress message is recorded; returning 1 lets the upload go on.
  put.Callbacks[1] = [&](const J& arg) -> std::optional<J> {
    messages.push_back(arg);
    return J(1);
  };
  put.InStream = Source(bytes);
  EXPECT_EQ(c->Call("PutFileEx", PutParams("proj", "f.bin", 40000, true), put).Result, true);
  // The first message is the target directory and the last is the full size as a string.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), J(NativePath(Session() + "proj/")));
  EXPECT_EQ(messages.back(), J("40000"));

  auto ex = c->Call("FileExistsEx", {{"Dir", "proj"}, {"Name", "f.bin"}, {"Flags", 0}});
  EXPECT_EQ(ex.Result, true);
  EXPECT_EQ(ex.Out["TSDate"], kDate);
  EXPECT_EQ(ex.Out["TSTime"], kTime);
  EXPECT_EQ(ex.Out["Size"], 40000);

  auto list = c->Call("ListFiles", {{"Dir", "proj"}, {"Attr", 511}, {"IncludesTimeStamp", true}});
  // The listing is one flat array: the directory, then for the file its name, the attribute value
  // 32, date, time and size.
  EXPECT_EQ(list.Result, (J{NativePath(Session() + "proj/"), "f.bin", 32, kDate, kTime, 40000}));

  std::string back;
  TCallOptions get;
  get.OutStream = [&](const void* data, int64_t n) {
    back.append(static_cast<const char*>(data), static_cast<size_t>(n));
  };
  c->Call("GetFile",
          {{"Path", "proj/f.bin"},
           {"TSDate", 0},
           {"TSTime", 0},
           {"Size", 0},
           {"NeedTranslation", false}},
          get);
  EXPECT_EQ(back, bytes);

  // The keep list travels as a stream too.
  std::ofstream(Session() + "proj/old.txt") << "old";
  // The keep list holds session-relative paths, one per CR LF line; files not on it are removed.
  const std::string keep = "proj/f.bin\r\n";
  TCallOptions clean;
  clean.InStream = Source(keep);
  EXPECT_EQ(c->Call("CleanDir", {{"Dir", "proj"}, {"Stream", {{"$stream", true}}}}, clean).Result,
            true);
  EXPECT_TRUE(fs::exists(Session() + "proj/f.bin"));
  EXPECT_FALSE(fs::exists(Session() + "proj/old.txt"));
}

// Programs that another session starts meanwhile hold copies of the server's
// descriptors until their exec; the sharing lock of an upload must not stay
// with them and refuse the download that follows.
TEST_F(FilesE2ETest, TransfersNeverFailWhileAnotherSessionStartsPrograms) {
  auto c = Open("alice");
  // The second session, under its own name, starts programs while the first moves files.
  auto starter = Open("bob");
  const std::string program = "kv_child" KORVID_EXE_SUFFIX;
  fs::create_directories(Server().ScratchDir() + "bob");
  fs::copy_file(test::HelperPath("kv_child"), Server().ScratchDir() + "bob/" + program);
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  // Runs until `done` is set or 2,000 starts, counting the starts the server accepted.
  std::thread runs([&] {
    // Bounded like the transfers: at most 2,000 starts.
    for (int i = 0; i < 2000 && !done; ++i) {
      auto r = starter->Call("Run", {{"Dir", ""},
                                     {"Name", program},
                                     {"Params", "--exit=0"},
                                     {"WorkDir", ""},
                                     {"EnvList", J::array()},
                                     {"Launcher", ""},
                                     {"UserName", "u"},
                                     {"ListenerCallback", nullptr}});
      if (r.Result == true) ++started;
    }
  });
  const std::string bytes = Pattern(256 * 1024);
  int failures = 0;
  std::string firstFailure;
  // 160 upload/download pairs of 256 KiB each. A pair fails when PutFile reports false or the
  // downloaded bytes differ.
  for (int i = 0; i < 160; ++i) {
    TCallOptions put;
    put.InStream = Source(bytes);
    bool ok = c->Call("PutFile", PutParams("x", "f.bin", bytes.size(), false), put).Result == true;
    std::string back;
    if (ok) {
      TCallOptions get;
      get.OutStream = [&](const void* data, int64_t n) {
        back.append(static_cast<const char*>(data), static_cast<size_t>(n));
      };
      c->Call("GetFile",
              {{"Path", "x/f.bin"},
               {"TSDate", 0},
               {"TSTime", 0},
               {"Size", 0},
               {"NeedTranslation", false}},
              get);
      ok = back == bytes;
    }
    if (!ok) {
      // Post-increment: only the first failure's error text is kept.
      if (failures++ == 0) firstFailure = c->LastError().first;
    }
  }
  // Set before join so the starter stops early instead of running all 2,000 starts.
  done = true;
  runs.join();
  // Without a single start, the transfers would not have overlapped any program start.
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(failures, 0) << "of 160 pairs while " << started.load()
                         << " programs started; first: " << firstFailure;
}

TEST_F(FilesE2ETest, RestrictedModeRefusesClimbingOutOfTheSession) {
  auto c = Open("alice");
  const std::string bytes = "escape";
  TCallOptions put;
  put.InStream = Source(bytes);
  // "../../escaped" climbs two levels above the session. It is refused with code 6 and a message
  // naming the session directory.
  EXPECT_EQ(c->Call("PutFile", PutParams("../../escaped", "x", 6, false), put).Result, false);
  auto [text, code] = c->LastError();
  EXPECT_EQ(code, 6);
  EXPECT_EQ(text, "Copying file(s) to directory outside '" + Session() +
                      "' is not allowed; KorvidServer is running in restricted mode");
  // Removal is refused the same way, and the base scratch directory is still there.
  EXPECT_EQ(
      c->Call("RemoveFiles", {{"Dir", "../.."}, {"IncludeSubDir", true}, {"FilterList", nullptr}})
          .Result,
      false);
  EXPECT_EQ(c->LastError().second, 6);
  EXPECT_TRUE(fs::exists(Server().ScratchDir()));

  // A session name that climbs out stays in the base scratch directory.
  auto evil = Open("../../evil");
  auto r = evil->Call("VerifyPlatform", {{"APlatform", "Linux64"}});
  EXPECT_EQ(r.Out["ScratchDir"], Server().ScratchDir());
}

TEST_F(FilesE2ETest, AnUploadCutOffByTheClientLeavesTheOlderCopyAsItWas) {
  // 3 MiB to send, but the source throws after 1 MiB, so the stream stops a third of the way in.
  const std::string bytes = Pattern(3 << 20);
  fs::create_directories(Session() + "cut");
  std::ofstream(Session() + "cut/f.bin") << "older copy";
  {
    auto c = Open("alice");
    TCallOptions put;
    put.InStream = Source(bytes, 1 << 20);
    // The source's exception leaves Call. Leaving the block then destroys the client and closes
    // the connection.
    EXPECT_ANY_THROW(c->Call("PutFile", PutParams("cut", "f.bin", bytes.size(), false), put));
  }  // the connection closes here, in the middle of the stream
  // The server notices the drop on its own thread and removes the bytes it
  // had received: poll until only the older copy is left.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(Session() + "cut")) {
      found.push_back(e.path().filename().string());
    }
    return found;
  };
  // Up to 2,000 polls 10 ms apart; a partial upload would appear as a second name in the
  // directory.
  for (int i = 0; i < 2000 && names().size() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(names(), std::vector<std::string>{"f.bin"});
  std::ifstream in(Session() + "cut/f.bin");
  // The contents prove the older copy was neither replaced nor truncated.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older copy");
}

TEST_F(FilesE2ETest, PathsHoldingANulAreRefusedAndTheServerCarriesOn) {
  auto c = Open("alice");
  fs::create_directories(Session() + "proj/sub");
  std::ofstream(Session() + "proj/sub/a.txt") << "a";
  // A one-character string holding only NUL.
  const std::string nul(1, '\0');
  TCallOptions clean;
  const std::string empty;
  clean.InStream = Source(empty);
  // An empty keep list is enough; the call must fail on the directory name with code 9.
  EXPECT_EQ(c->Call("CleanDir", {{"Dir", nul}, {"Stream", {{"$stream", true}}}}, clean).Result,
            false);
  EXPECT_EQ(c->LastError().second, 9);
  EXPECT_EQ(c->Call("RemoveFiles",
                    {{"Dir", "proj" + nul}, {"IncludeSubDir", true}, {"FilterList", nullptr}})
                .Result,
            false);
  auto [text, code] = c->LastError();
  EXPECT_EQ(code, 9);
  // The message quotes the path with its backslashes doubled and the NUL as \x00.
  const std::string quoted = util::ReplaceAll(Session() + "proj", "\\", "\\\\") + "\\x00" +
                             util::ReplaceAll(NativePath("/"), "\\", "\\\\");
  // rfind at position 0 succeeds only when the text starts with the quoted prefix.
  EXPECT_EQ(text.rfind("Invalid path \"" + quoted + "\"", 0), 0u) << text;
  EXPECT_TRUE(fs::exists(Session() + "proj/sub/a.txt"));

  // The name is refused as a whole: the session keeps its directory.
  auto named = Server().Connect();
  // The name is refused. VerifyPlatform below still reports the base scratch directory, so no part
  // of the name was taken.
  EXPECT_ANY_THROW(named->Call("SetName", {{"Name", ".." + nul + "x"}}));
  auto r = named->Call("VerifyPlatform", {{"APlatform", "Linux64"}});
  EXPECT_EQ(r.Out["ScratchDir"], Server().ScratchDir());
  EXPECT_TRUE(Server().Running());
}

TEST_F(FilesE2ETest, ADirectoryLinkInTheSessionLeadsNoWriteOrRemovalOutside) {
  auto c = Open("alice");
  // Lies beside the scratch directory, outside every session, and carries the server's port in its
  // name.
  const std::string outside =
      Server().ScratchDir() + "../outside-" + std::to_string(Server().Port());
  fs::create_directories(outside);
  std::ofstream(outside + "/victim.txt") << "keep me";
  fs::create_directories(Session() + "proj");
  std::error_code linkError;
  // The error_code overload reports a failure instead of throwing, so the test can skip.
  fs::create_symlink(outside, Session() + "proj/out", linkError);  // as a deployed program could
  if (linkError) {
    // Cleaned up first, since GTEST_SKIP returns from the test.
    fs::remove_all(outside);
    GTEST_SKIP() << "symbolic links cannot be made on this system: " << linkError.message();
  }

  const std::string bytes = "evil";
  TCallOptions put;
  put.InStream = Source(bytes);
  // Writing through the link is refused with code 6, as is the removal below.
  EXPECT_EQ(c->Call("PutFile", PutParams("proj/out", "victim.txt", 4, false), put).Result, false);
  EXPECT_EQ(c->LastError().second, 6);
  EXPECT_EQ(c->Call("RemoveFile", {{"Path", "proj/out/victim.txt"}}).Result, false);
  EXPECT_EQ(c->LastError().second, 6);

  // Clearing the whole session succeeds. symlink_status then shows the link itself is gone,
  // without the target being followed.
  EXPECT_EQ(c->Call("RemoveFiles", {{"Dir", ""}, {"IncludeSubDir", true}, {"FilterList", nullptr}})
                .Result,
            true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Session() + "proj/out")));
  fs::create_directories(Session() + "proj");
  // The link is made again so CleanDir meets it too. An empty keep list removes the whole session
  // directory.
  fs::create_symlink(outside, Session() + "proj/out");
  TCallOptions clean;
  const std::string empty;
  clean.InStream = Source(empty);
  EXPECT_EQ(c->Call("CleanDir", {{"Dir", ""}, {"Stream", {{"$stream", true}}}}, clean).Result, true)
      << c->LastError().first;
  EXPECT_FALSE(fs::exists(Session()));

  std::ifstream in(outside + "/victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  // Exactly one entry, the victim file with its contents, so nothing outside was written or
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  fs::remove_all(outside);
}

TEST_F(FilesE2ETest, AListenerThatFailsLeavesThePartialFileStamped) {
  auto c = Open("alice");
  const std::string bytes = Pattern(1 << 20);
  int calls = 0;
  TCallOptions put;
  // The first progress message passes and the second makes the listener throw.
  put.Callbacks[1] = [&](const J&) -> std::optional<J> {
    if (++calls == 2) throw std::runtime_error("listener gave up");
    return J(1);
  };
  put.InStream = Source(bytes);
  EXPECT_EQ(
      c->Call("PutFileEx", PutParams("cb", "f.bin", static_cast<int64_t>(bytes.size()), true), put)
          .Result,
      false);
  // The listener's exception text comes back as the error, with code 9.
  EXPECT_EQ(c->LastError(), std::make_pair(std::string("listener gave up"), 9));
  auto ex = c->Call("FileExistsEx", {{"Dir", "cb"}, {"Name", "f.bin"}, {"Flags", 0}});
  EXPECT_EQ(ex.Result, true);
  // The partial file stays, larger than 0 but short of the full size, and still carries the
  // requested date and time.
  EXPECT_GT(ex.Out["Size"].get<int64_t>(), 0);
  EXPECT_LT(ex.Out["Size"].get<int64_t>(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(ex.Out["TSDate"], kDate);
  EXPECT_EQ(ex.Out["TSTime"], kTime);
}

}  // namespace
}  // namespace korvid
