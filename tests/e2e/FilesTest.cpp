// The file service through the real server and the client library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/ServerFixture.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;
using client::TCallOptions;
using client::TJson;
using J = TJson;

constexpr int32_t kDate = 738000;
constexpr int32_t kTime = 45296789;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
  return s;
}

// A stream source over `bytes`; with `failAt` it throws once that many bytes
// have gone out, as a client that dies in the middle of an upload.
client::TStreamSource Source(const std::string& bytes, size_t failAt = std::string::npos) {
  auto pos = std::make_shared<size_t>(0);
  return [&bytes, pos, failAt](void* buf, int64_t count) -> int64_t {
    if (*pos >= failAt) throw std::runtime_error("client gone");
    size_t n = std::min<size_t>(static_cast<size_t>(count), bytes.size() - *pos);
    n = std::min(n, failAt - *pos);
    std::memcpy(buf, bytes.data() + *pos, n);
    *pos += n;
    return static_cast<int64_t>(n);
  };
}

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
  std::string Session() { return Server().ScratchDir() + "alice/"; }
  // The start line may come just before the port accepts connections.
  std::unique_ptr<client::TKorvidClient> Open(const std::string& name) {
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
  put.Callbacks[1] = [&](const J& arg) -> std::optional<J> {
    messages.push_back(arg);
    return J(1);
  };
  put.InStream = Source(bytes);
  EXPECT_EQ(c->Call("PutFileEx", PutParams("proj", "f.bin", 40000, true), put).Result, true);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), J(Session() + "proj/"));
  EXPECT_EQ(messages.back(), J("40000"));

  auto ex = c->Call("FileExistsEx", {{"Dir", "proj"}, {"Name", "f.bin"}, {"Flags", 0}});
  EXPECT_EQ(ex.Result, true);
  EXPECT_EQ(ex.Out["TSDate"], kDate);
  EXPECT_EQ(ex.Out["TSTime"], kTime);
  EXPECT_EQ(ex.Out["Size"], 40000);

  auto list = c->Call("ListFiles", {{"Dir", "proj"}, {"Attr", 511}, {"IncludesTimeStamp", true}});
  EXPECT_EQ(list.Result, (J{Session() + "proj/", "f.bin", 32, kDate, kTime, 40000}));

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
  const std::string keep = "proj/f.bin\r\n";
  TCallOptions clean;
  clean.InStream = Source(keep);
  EXPECT_EQ(c->Call("CleanDir", {{"Dir", "proj"}, {"Stream", {{"$stream", true}}}}, clean).Result,
            true);
  EXPECT_TRUE(fs::exists(Session() + "proj/f.bin"));
  EXPECT_FALSE(fs::exists(Session() + "proj/old.txt"));
}

TEST_F(FilesE2ETest, RestrictedModeRefusesClimbingOutOfTheSession) {
  auto c = Open("alice");
  const std::string bytes = "escape";
  TCallOptions put;
  put.InStream = Source(bytes);
  EXPECT_EQ(c->Call("PutFile", PutParams("../../escaped", "x", 6, false), put).Result, false);
  auto [text, code] = c->LastError();
  EXPECT_EQ(code, 6);
  EXPECT_EQ(text, "Copying file(s) to directory outside '" + Session() +
                      "' is not allowed; KorvidServer is running in restricted mode");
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

TEST_F(FilesE2ETest, AnUploadCutOffByTheClientLeavesNoFile) {
  const std::string bytes = Pattern(3 << 20);
  // An older copy exists from the start, so the file is absent only once the
  // server has dealt with the broken upload.
  fs::create_directories(Session() + "cut");
  std::ofstream(Session() + "cut/f.bin") << "older copy";
  {
    auto c = Open("alice");
    TCallOptions put;
    put.InStream = Source(bytes, 1 << 20);
    EXPECT_ANY_THROW(c->Call("PutFile", PutParams("cut", "f.bin", bytes.size(), false), put));
  }  // the connection closes here, in the middle of the stream
  auto c = Open("alice");
  // The server notices the drop on its own thread: poll for the outcome.
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    auto r = c->Call("FileExistsEx", {{"Dir", "cut"}, {"Name", "f.bin"}, {"Flags", 0}});
    gone = r.Result == false;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "a partial upload was left as the file";
}

}  // namespace
}  // namespace korvid
