// Client paths the file system cannot take, links that would lead a write or
// a removal out of the session, and inputs whose cost must stay bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/Files.h"
#include "platform/PathChain.h"
#include "support/FileMethodsFixture.h"
#include "util/Log.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;
using test::FileMethodsTest;
using test::J;
using test::kDate;
using test::kTime;
using test::TFakeCallback;
using test::TFakeInStream;
using test::TTestMethods;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Built with the count constructor because a "\0" literal would give an empty std::string;
// concatenating kNul puts a real NUL character inside a path.
const std::string kNul(1, '\0');

// A session holding proj/a.txt and in.txt, and a victim file outside it.
class SandboxTest : public FileMethodsTest {
 protected:
  // The base SetUp runs first; the three files give every test something inside the session to
  // keep intact and something outside it to check afterwards.
  void SetUp() override {
    FileMethodsTest::SetUp();
    Write(InSession("proj/a.txt"), "a");
    Write(InSession("in.txt"), "in");
    Write(Outside() + "victim.txt", "keep me");
  }
  // Ends in "/" so callers append file names directly, as in Outside() + "victim.txt".
  std::string Outside() const { return (root_ / "other").string() + "/"; }
  // Everything beneath the outside directory, as names.
  std::vector<std::string> OutsideContent() const {
    std::vector<std::string> names;
    // The recursive walk lists nested entries as well, so a file or directory created anywhere
    // below the outside directory shows up.
    for (const auto& e : fs::recursive_directory_iterator(Outside())) {
      names.push_back(e.path().lexically_relative(Outside()).string());
    }
    // Iteration order is unspecified, so the names are sorted to compare as a list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Passes only when victim.txt is the sole entry beneath the outside directory and still holds
  // its original text.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(OutsideContent(), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(Read(Outside() + "victim.txt"), "keep me");
  }
  // True when the file system holds a path of the platform's greatest length
  // (Wine keeps to its host's shorter limit); the probe is removed again.
  bool HoldsTheLongestPath() const {
    const std::string base = (root_ / "probe").string();
    const std::string name(200, 'p');
    std::string deep = base;
    // Adds separator-plus-200-character components while the result stays within the limit; with a
    // 50-character base and a limit of 1000, four steps give 854, and a fifth would reach 1055, so
    // the loop stops.
    while (deep.size() + name.size() + 1 <= platform::MaxPathLength()) {
      deep += util::Separator(Style()) + name;
    }
    const bool made = platform::CreateDirectories(deep);
    // Removes from the deepest level upward by cutting back to the last separator each time; after
    // base itself is removed, the cut makes deep shorter than base and the loop ends.
    for (; deep.size() >= base.size(); deep.resize(deep.rfind(util::Separator(Style())))) {
      platform::RemoveEmptyDirectory(deep);
    }
    // Reports whether creation succeeded, as learned before the cleanup loop.
    return made;
  }
  // Tests that call Link skip first where no link can be made.
  void Link(const std::string& target, const std::string& sessionPath) {
    // Parent directories are made first so a link can sit below a subdirectory, as proj/out does.
    fs::create_directories(fs::path(Session() + sessionPath).parent_path());
    fs::create_symlink(target, Session() + sessionPath);
  }
};

// ---- Path texts the file system cannot take -------------------------------------

TEST_F(SandboxTest, EveryMethodRefusesAPathHoldingANul) {
  // The text climbs out and back in, so it looks inside; the system would
  // cut it at the NUL and reach the victim.
  const std::string climbing = "../../other/victim.txt" + kNul + "/../../scratch/alice";
  // Each case sends a NUL-holding path to one method. The "source" case puts it in PutRemoteFile's
  // source path, and "keep line" puts it in a CleanDir keep-list entry rather than the directory.
  const struct {
    const char* method;
    std::function<bool()> call;
  } cases[] = {
      {"PutFile", [&] { return Put(climbing, "y", "evil"); }},
      {"PutRemoteFile", [&] { return m_.PutRemoteFile(climbing, "y", kDate, kTime, 2, "in.txt"); }},
      {"PutRemoteFile source",
       [&] { return m_.PutRemoteFile("", "y", kDate, kTime, 2, "in.txt" + kNul); }},
      {"RemoveFile", [&] { return m_.RemoveFile("proj/a.txt" + kNul + "x"); }},
      {"RemoveFiles", [&] { return m_.RemoveFiles(kNul, true, nullptr); }},
      {"CleanDir",
       [&] {
         // An empty keep list, so only the NUL directory is judged.
         TFakeInStream keep("");
         return m_.CleanDir(kNul, &keep);
       }},
      {"CleanDir keep line",
       [&] {
         // The directory is valid here, and only the keep-list line holds the NUL.
         TFakeInStream keep("a.txt" + kNul + "\n");
         return m_.CleanDir("proj", &keep);
       }},
      {"CreateSymLink", [&] { return m_.CreateSymLink("in.txt", "proj/l" + kNul + "x"); }},
      {"FileExists",
       [&] {
         std::string path = "in.txt" + kNul + "x";
         int32_t d, t, attr;
         int64_t size;
         bool nt;
         return m_.FileExists(path, d, t, size, attr, nt);
       }},
      {"FileExistsEx",
       [&] {
         int32_t d, t;
         int64_t size;
         return m_.FileExistsEx("", "in.txt" + kNul, d, t, size, 0);
       }},
      {"GetFile",
       [&] {
         int64_t size = 0;
         return m_.GetFile("in.txt" + kNul, 0, 0, size, false) != nullptr;
       }},
      {"ListFilesEx", [&] { return !m_.ListFilesEx(kNul, 511, nullptr).is_null(); }},
      {"ExpandAllPaths",
       [&] {
         std::string out;
         return m_.ExpandAllPaths("a" + kNul + "b", out);
       }},
  };
  // Each refusal must return false, report kErrOther, and give a message that starts with the
  // quoted invalid path and mentions the NUL.
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.method;
    EXPECT_EQ(Code(), kErrOther) << c.method;
    EXPECT_THAT(Text(), StartsWith("Invalid path \"")) << c.method;
    EXPECT_THAT(Text(), HasSubstr("NUL")) << c.method;
  }
  // After every case has run, nothing outside has changed, the session files are intact, and no
  // put case has created "y".
  ExpectOutsideUntouched();
  EXPECT_EQ(Read(InSession("proj/a.txt")), "a");
  EXPECT_EQ(Read(InSession("in.txt")), "in");
  EXPECT_FALSE(fs::exists(InSession("y")));

  // Methods that catch nothing fail the call itself.
  std::string out;
  // These two methods report the bad path by throwing instead of returning false.
  EXPECT_THROW(m_.ExpandPath("a" + kNul, out), std::runtime_error);
  EXPECT_THROW(m_.DirExists("proj" + kNul), std::runtime_error);
}

TEST_F(SandboxTest, SessionNamesTheFileSystemCannotTakeAreRefused) {
  // Each name must make SetName throw; the first two hold a NUL, the third is one name over
  // length, and the fourth is a path over length.
  const std::string names[] = {
      ".." + kNul + "x",      // the system would see the base's parent
      "a" + kNul,             //
      std::string(300, 'n'),  // one name too long
      [] {                    // a path too long
        std::string s;
        while (s.size() <= platform::MaxPathLength()) s += "a/";
        return s;
      }(),
  };
  for (const std::string& name : names) {
    // A fresh object for each name, so state left by one refusal cannot affect the next.
    TTestMethods m(settings_);
    m.SetName("fine");
    EXPECT_THROW(m.SetName(name), std::runtime_error) << name.size();
    // A refused SetName leaves both the earlier name and its scratch directory in place.
    EXPECT_EQ(m.Name(), "fine");
    EXPECT_EQ(m.GetSessionScratchDir(), InBase("fine/"));
  }
  // The "a" plus NUL name must not have created a directory named "a".
  EXPECT_FALSE(fs::exists(InBase("a")));
}

TEST_F(SandboxTest, OverlongPathsAreRefusedBeforeAnythingIsCreated) {
  std::string deep;
  // 20000 components of "d/" make a 40000-character path.
  for (int i = 0; i < 20000; ++i) deep += "d/";
  const std::string longName(platform::MaxNameLength() + 1, 'n');
  const struct {
    const char* what;
    std::string dir, name;
    const char* fault;
  } cases[] = {
      {"many components", deep, "f", "a path may have"},
      {"one long name", "proj", longName, "a name may have"},
      {"long directory name", "proj/" + longName, "f", "a name may have"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Put(c.dir, c.name, "x")) << c.what;
    EXPECT_EQ(Code(), kErrOther) << c.what;
    EXPECT_THAT(Text(), HasSubstr(c.fault)) << c.what;
    // names the path, quoted as in the log
    const std::string quoted = util::LogQuote(Session());
    // The last character of the quoted session path is dropped, so the message only has to contain
    // the session path quoted that way, followed by anything.
    EXPECT_THAT(Text(), HasSubstr(quoted.substr(0, quoted.size() - 1))) << c.what;
  }
  // Refusal comes before any directory is made, so not even the first "d" exists.
  EXPECT_FALSE(fs::exists(InSession("d")));
  // The message stays short even though the path had 40000 characters.
  EXPECT_LT(Text().size(), 1000u);  // the path is cut in the message
}

TEST_F(SandboxTest, PathsUpToTheLimitsWork) {
  if (!HoldsTheLongestPath()) {
    GTEST_SKIP() << "the file system here holds no path of " << platform::MaxPathLength()
                 << " characters";
  }

  // Up to the limits, everything works.
  const std::string longest(platform::MaxNameLength(), 'n');
  std::string fits;
  // Adds full-length directory names while there is room for one more, plus the final file name
  // and a separator.
  while (Session().size() + fits.size() + 2 * longest.size() + 1 <= platform::MaxPathLength()) {
    fits += longest + "/";
  }
  // A filler directory of 'd's makes the total exactly the limit. With a limit of 100, a
  // 20-character session and 10-character names, the loop stops at 66 characters; the filler is
  // 100-20-66-10-1 = 3, fits becomes 70, and 20+70+10 = 100.
  fits +=
      std::string(platform::MaxPathLength() - Session().size() - fits.size() - longest.size() - 1,
                  'd') +
      "/";
  ASSERT_EQ((Session() + fits + longest).size(), platform::MaxPathLength());
  EXPECT_TRUE(Put(fits, longest, "x")) << Text();
  EXPECT_EQ(Read(Session() + Native(fits) + longest), "x");
}

TEST_F(SandboxTest, ManyPathsExpandInOnePass) {
  std::string in;
  std::string expected;
  // Entries alternate ':' and ';' as separators, and the input also ends with one. The output
  // joins each entry, expanded to a session path, with ';'; for example, "p0;p1:" becomes
  // "<session>p0;<session>p1". The 50000 entries make cost that grows faster than the input
  // noticeable.
  for (int i = 0; i < 50000; ++i) {
    in += 'p';
    in += std::to_string(i);
    in += i % 2 ? ':' : ';';
    if (i) expected += ';';
    expected += InSession("p") + std::to_string(i);
  }
  std::string out;
  EXPECT_TRUE(m_.ExpandAllPaths(in, out));
  EXPECT_EQ(out, expected);
}

// ---- Links along a path in restricted mode --------------------------------------

TEST_F(SandboxTest, NothingIsWrittenOrRemovedThroughADirectoryLinkLeadingOutside) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Link(Outside(), "proj/out");       // a directory link, as a deployed program can make
  Link("../../..", "proj/up");       // a relative one climbing out
  Link(InSession("proj"), "inner");  // one that stays inside
  // Each call tries to write or remove through proj/out or proj/up, or to climb back out of them,
  // and each must fail with kErrRestricted.
  const struct {
    const char* what;
    std::function<bool()> call;
  } refused[] = {
      {"PutFile into the link", [&] { return Put("proj/out", "x.txt", "evil"); }},
      {"PutFile over the victim", [&] { return Put("proj/out", "victim.txt", "evil"); }},
      {"PutFile below the link", [&] { return Put("proj/out/new/deeper", "x", "evil"); }},
      {"PutFile climbing through", [&] { return Put("proj/up/other", "x.txt", "evil"); }},
      {"PutFile back out of the link", [&] { return Put("proj/out/../other", "x.txt", "evil"); }},
      {"PutFile by name", [&] { return Put("", "proj/out/x.txt", "evil"); }},
      {"PutRemoteFile",
       [&] { return m_.PutRemoteFile("proj/out", "x.txt", kDate, kTime, 2, "in.txt"); }},
      {"RemoveFile", [&] { return m_.RemoveFile("proj/out/victim.txt"); }},
      {"RemoveFiles of the link", [&] { return m_.RemoveFiles("proj/out", true, nullptr); }},
      {"CleanDir of the link",
       [&] {
         TFakeInStream keep("");
         return m_.CleanDir("proj/out", &keep);
       }},
      {"CreateSymLink", [&] { return m_.CreateSymLink("in.txt", "proj/out/planted"); }},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(Code(), kErrRestricted) << c.what;
  }
  ExpectOutsideUntouched();
  // Besides the outside directory, root_ must not have received the x.txt that the climbing cases
  // aimed for.
  EXPECT_FALSE(fs::exists(root_ / "x.txt"));

  // A link that stays inside is used as usual.
  EXPECT_TRUE(Put("inner/sub", "x.txt", "fine"));
  EXPECT_EQ(Read(InSession("proj/sub/x.txt")), "fine");
  EXPECT_TRUE(m_.RemoveFile("inner/sub/x.txt"));
  EXPECT_FALSE(fs::exists(InSession("proj/sub/x.txt")));
}

TEST_F(SandboxTest, ASessionWhoseDirectoryIsALinkWritesAndRemovesNothing) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Link(Outside(), "evil");                                    // alice/evil leads outside
  fs::create_directory_symlink(Outside(), InBase("linked"));  // so does a top-level name
  Link(InSession("proj"), "inner");                           // one that stays in alice
  // The session directory itself passes through a link for every name, including alice/inner,
  // whose link stays within alice; every one is expected to be refused.
  const char* const names[] = {"alice/evil", "alice/evil/sub", "linked", "alice/inner"};
  for (const char* name : names) {
    TTestMethods m(settings_);
    m.SetName(name);
    const std::string dir = m.GetSessionScratchDir();
    int32_t code = 0;
    TFakeInStream data("evil");
    EXPECT_FALSE(m.PutFile("", "victim.txt", kDate, kTime, 4, &data, 0)) << name;
    m.GetLastError(code);
    EXPECT_EQ(code, kErrRestricted) << name;
    TFakeInStream planted("evil");
    EXPECT_FALSE(m.PutFile("new", "planted.txt", kDate, kTime, 4, &planted, 0)) << name;
    EXPECT_FALSE(m.RemoveFiles("", true, nullptr)) << name;
    EXPECT_FALSE(m.RemoveFile("victim.txt")) << name;
    m.GetLastError(code);
    EXPECT_EQ(code, kErrRestricted) << name;
    // A session directory that is not there (it is not made through a
    // link) has nothing to clean.
    TFakeInStream keep("");
    // CleanDir must fail where the directory exists, reached through the link, and succeed where
    // it is absent; hence the result must differ from fs::exists(dir).
    EXPECT_NE(m.CleanDir("", &keep), fs::exists(dir)) << name;
    ExpectOutsideUntouched();
  }
  EXPECT_EQ(Read(InSession("proj/a.txt")), "a");
  // Not restricted, such a session works as it always did.
  Configure(false);
  TTestMethods free(settings_);
  free.SetName("alice/evil");
  TFakeInStream data("new");
  EXPECT_TRUE(free.PutFile("", "made.txt", kDate, kTime, 3, &data, 0));
  EXPECT_EQ(Read(Outside() + "made.txt"), "new");
}

TEST_F(SandboxTest, DanglingLinksAreJudgedByWhereTheyWouldLead) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  // Neither target exists yet, so each link is judged by where it points, not by what it reaches.
  Link(InSession("proj/made.txt"), "dangling-in");
  Link(Outside() + "made.txt", "dangling-out");
  EXPECT_TRUE(Put("", "dangling-in", "inside")) << Text();
  EXPECT_EQ(Read(InSession("proj/made.txt")), "inside");
  EXPECT_FALSE(Put("", "dangling-out", "evil"));
  EXPECT_EQ(Code(), kErrRestricted);
  ExpectOutsideUntouched();
  // Removing a link removes the link, wherever it leads.
  EXPECT_TRUE(m_.RemoveFile("dangling-out"));
  EXPECT_FALSE(fs::is_symlink(InSession("dangling-out")));
}

TEST_F(SandboxTest, RemovalTakesDirectoryLinksNotTheirContentInEitherMode) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  // Both modes must remove a directory link as a link and leave the outside content alone.
  for (bool restricted : {true, false}) {
    Configure(restricted);
    Link(Outside(), "proj/out");
    Write(InSession("proj/sub/b.txt"), "b");
    TFakeCallback cb;
    // Removing everything recursively from the session root removes proj, with its link and
    // subdirectory, but keeps the session directory itself.
    EXPECT_TRUE(m_.RemoveFilesEx("", true, nullptr, &cb)) << restricted;
    EXPECT_FALSE(fs::exists(InSession("proj"))) << restricted;
    EXPECT_TRUE(fs::is_directory(Session())) << restricted;
    // The listener must receive a message naming the link's own path.
    EXPECT_THAT(cb.messages, ::testing::Contains(J{false, InSession("proj/out"), ""}));
    ExpectOutsideUntouched();

    // The link and file are recreated because the removal above took them.
    Link(Outside(), "proj/out");
    Write(InSession("proj/sub/b.txt"), "b");
    TFakeInStream none("");
    EXPECT_TRUE(m_.CleanDir("", &none)) << restricted << " " << Text();
    // With nothing kept, CleanDir removes the session directory too, so it is recreated before the
    // next mode.
    EXPECT_FALSE(fs::exists(Session())) << restricted;
    ExpectOutsideUntouched();
    fs::create_directories(Session());
  }
}

// Keeping a file beneath proj/out keeps that link. proj/gone, with nothing kept beneath it, is
// removed as a link, and so is the unkept a.txt.
TEST_F(SandboxTest, CleanDirKeepsADirectoryLinkWhenSomethingBeneathItIsKept) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Link(Outside(), "proj/out");
  Link(Outside(), "proj/gone");
  TFakeInStream keep("proj/out/victim.txt\n");
  EXPECT_TRUE(m_.CleanDir("proj", &keep)) << Text();
  EXPECT_TRUE(fs::is_symlink(InSession("proj/out")));
  // symlink_status checks the link entry itself, because its target, the outside directory, still
  // exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(InSession("proj/gone"))));
  EXPECT_FALSE(fs::exists(InSession("proj/a.txt")));
  ExpectOutsideUntouched();
}

// ---- A failing listener is not a lost connection ------------------------------------

TEST_F(SandboxTest, AListenerAnsweringWithAnErrorKeepsThePartialFileStamped) {
  // Refusing the k-th message, for k of 2 or more, leaves (k-1)*16384 bytes of the 40000-byte
  // file; refusing message 1 comes before any byte arrives, so no file remains.
  const struct {
    size_t refuseAt;  // which message the listener refuses
    int64_t size;     // the file afterwards; -1: none
  } cases[] = {
      {2, 16384},  // the first progress message
      {3, 32768},
      {1, -1},  // the directory message, before any byte: nothing to keep
  };
  for (const auto& c : cases) {
    TFakeCallback cb;
    cb.refuseAt = c.refuseAt;
    EXPECT_FALSE(Put("cb", "f", std::string(40000, 'x'), &cb)) << c.refuseAt;
    EXPECT_EQ(Code(), kErrOther) << c.refuseAt;
    EXPECT_EQ(Text(), "Listener refused") << c.refuseAt;
    if (c.size < 0) {
      EXPECT_FALSE(fs::exists(InSession("cb/f"))) << c.refuseAt;
    } else {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(InSession("cb/f"))), c.size) << c.refuseAt;
      // A partial file still receives the requested date and time.
      EXPECT_EQ(Stamp("cb/f"), std::make_pair(kDate, kTime)) << c.refuseAt;
    }
    // Removed so that each case starts without the file.
    fs::remove(InSession("cb/f"));
  }
  // A connection that is gone at the same point leaves nothing.
  TFakeCallback gone;
  // failAt makes the same message fail as a lost connection rather than a refusal, and then no
  // partial file is kept.
  gone.failAt = 2;
  EXPECT_FALSE(Put("cb", "f", std::string(40000, 'x'), &gone));
  EXPECT_FALSE(fs::exists(InSession("cb/f")));
}

// ---- Platform pieces ------------------------------------------------------------------

TEST_F(SandboxTest, DirectoriesAreCreatedLevelByLevelUpToTheLimit) {
  if (!HoldsTheLongestPath()) {
    GTEST_SKIP() << "the file system here holds no path of " << platform::MaxPathLength()
                 << " characters";
  }
  const std::string base = (root_ / "mk").string();
  std::string deep = base;
  while (deep.size() + 201 <= platform::MaxPathLength()) deep += "/" + std::string(200, 'd');
  // A trailing separator is accepted, and a second call on an existing tree still succeeds.
  EXPECT_TRUE(platform::CreateDirectories(deep + "/"));
  EXPECT_TRUE(platform::DirectoryExists(deep));
  EXPECT_TRUE(platform::CreateDirectories(deep));  // already there
}

TEST_F(SandboxTest, DirectoryCreationRefusesWhatCannotBeMade) {
  const std::string base = (root_ / "mk").string();
  std::string deep = base;
  while (deep.size() + 201 <= platform::MaxPathLength()) deep += "/" + std::string(200, 'd');

  // Putting "/x" ahead of the nearly full path pushes it over the limit; nothing may be created,
  // not even the first level x.
  EXPECT_FALSE(platform::CreateDirectories(base + "/x" + deep));  // too long
  EXPECT_FALSE(fs::exists(base + "/x"));
  EXPECT_FALSE(platform::CreateDirectories(base + "/y" + kNul + "/z"));
  EXPECT_FALSE(fs::exists(base + "/y"));
  Write(base + "/file", "f");
  // A regular file in the way makes creation fail, while the doubled separators in the next call
  // collapse into normal levels.
  EXPECT_FALSE(platform::CreateDirectories(base + "/file/sub"));
  EXPECT_TRUE(platform::CreateDirectories(base + "//a//b"));
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
}

TEST_F(SandboxTest, LinkChainsResolveAsTheSystemWalksThem) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  // r is root_ as the system resolves it, so the expected paths match even if root_ itself lies
  // under a link.
  const std::string r = platform::ResolveLinkChain(root_.string(), true);
  fs::create_directories(root_ / "real" / "sub");
  fs::create_symlink(root_ / "real", root_ / "abs");
  fs::create_symlink("real/sub", root_ / "rel");
  // A link to itself, and below it a link whose target is missing.
  fs::create_symlink("loop", root_ / "loop");
  fs::create_symlink("missing/x", root_ / "dangling");
  const struct {
    std::string path;
    bool followLast;
    std::string expected;
  } cases[] = {
      {"/abs/sub", true, "/real/sub"},
      {"/abs", false, "/abs"},
      {"/abs/", false, "/real"},
      {"/rel/..", true, "/real"},  // ".." of the link's target, as the system sees it
      {"/abs/../rel/./f", true, "/real/sub/f"},
      {"/dangling", true, "/missing/x"},
      {"/dangling/../y", true, "/missing/y"},
      {"/nothing/../real", true, "/real"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ResolveLinkChain(r + c.path, c.followLast), r + c.expected) << c.path;
  }
  // A loop and a relative input both give an empty result, while the root resolves to itself.
  EXPECT_EQ(platform::ResolveLinkChain(r + "/loop", true), "");
  EXPECT_EQ(platform::ResolveLinkChain("relative", true), "");
  EXPECT_EQ(platform::ResolveLinkChain("/", true), "/");
}

}  // namespace
}  // namespace korvid
