// Environment and SDK-path methods of the session object, and the
// translation plug-in holder behind SetSDKPath.
#include <gtest/gtest.h>

#include "helpers/KvChildReport.h"
#include "methods/ServerMethods.h"
#include "platform/Env.h"
#include "server/ServerContainer.h"
#include "server/Tallow.h"
#include "support/Recorded.h"
#include "support/SessionContext.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

// A context of its own for each session, with the server's host: SetSDKPath
// reaches the plug-in holder given (by default one that loads nothing).
struct TOwnContext {
  // Members are built in declaration order, so PassThrough exists before Host binds to it when no
  // holder is given; OwnContext comes last and points at the finished Host.
  explicit TOwnContext(TTallow* tallow) : Host(tallow != nullptr ? *tallow : PassThrough) {}
  TTallow PassThrough;
  TServerHost Host;
  test::TSessionContext OwnContext{test::MakeConfiguration({"-password=secret"}), &Host};
};

// TOwnContext is listed as a base before TServerMethods, so its members exist before
// TServerMethods receives OwnContext; swapping the two bases would hand it an unconstructed
// context.
class TSession : private TOwnContext, public TServerMethods {
 public:
  TSession() : TOwnContext(nullptr), TServerMethods(OwnContext) {}
  explicit TSession(TTallow& tallow) : TOwnContext(&tallow), TServerMethods(OwnContext) {}
  // Fail exposes SetError so a test can plant an earlier error and then check which later calls
  // replace it.
  void Fail(const std::string& text, int32_t code) { SetError(text, code); }
};

// The value "x=y=z" checks that only the name stops at an '=': the whole rest of the entry must
// come back as the value.
TEST(EnvMethods, GetEnvExListsNamesAndValuesInPairs) {
  ASSERT_TRUE(platform::SetEnvVar("KV_ENVM_A", "x=y=z"));
  TSession s;
  TJson list = test::Recorded(s, &TServerMethods::GetEnvEx);
  ASSERT_TRUE(list.is_array());
  // The list is flat, name then value, so an odd length would mean a name without its value.
  ASSERT_EQ(list.size() % 2, 0u);
  int found = 0;
  for (size_t i = 0; i < list.size(); i += 2) {
    std::string name = list[i].get<std::string>();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('='), std::string::npos) << name;
    if (name == "KV_ENVM_A") {
      EXPECT_EQ(list[i + 1], "x=y=z");
      ++found;
    }
  }
  // Exactly one match also catches the variable being listed twice.
  EXPECT_EQ(found, 1);
  platform::UnsetEnvVar("KV_ENVM_A");
}

TEST(EnvMethods, SetAndGetKeepThePreviousError) {
  TSession s;
  s.Fail("earlier", 4);
  EXPECT_TRUE(test::Recorded(s, &TServerMethods::SetEnvEx, "KV_ENVM_B", "v1"));
  // The variable lives in the process environment, so a second session reads what the first one
  // set.
  TSession other;  // another connection sees it
  EXPECT_EQ(test::Recorded(other, &TServerMethods::GetEnv, "KV_ENVM_B"), "v1");
  EXPECT_TRUE(test::Recorded(s, &TServerMethods::SetEnvEx, "KV_ENVM_B",
                             ""));  // empty stays set, not removed
  EXPECT_EQ(platform::GetEnvVar("KV_ENVM_B"), "");
  EXPECT_EQ(test::Recorded(s, &TServerMethods::GetEnv, "KV_ENVM_NEVER"), "");
  // Neither these refused names nor the successful calls above replace the stored error, as the
  // check of "earlier" and code 4 below shows.
  EXPECT_FALSE(test::Recorded(s, &TServerMethods::SetEnvEx, "", "v"));
  EXPECT_FALSE(test::Recorded(s, &TServerMethods::SetEnvEx, "A=B", "v"));
  int32_t code = 0;
  EXPECT_EQ(s.GetLastError(code), "earlier");
  EXPECT_EQ(code, 4);
  platform::UnsetEnvVar("KV_ENVM_B");
}

TEST(EnvMethods, SetEnvExRefusesWhatWouldStopProgramsFromStarting) {
  const platform::TEnvironmentLimits limits = platform::ProgramEnvironmentLimits();
  ASSERT_TRUE(platform::SetEnvVar("KV_ENVM_BIG", "before"));
  const std::vector<std::string> before = platform::EnvironmentList();
  struct {
    std::string Name;
    std::string Value;
    std::string Error;
  } cases[] = {
      {"KV_ENVM_BIG", std::string(32768, 'v'),
       "Cannot set environment variable 'KV_ENVM_BIG': its value has 32768 characters, more "
       "than 32767"},
      // Characters, not bytes: 16384 characters outside the basic plane.
      {"KV_ENVM_BIG",
       [] {
         // Each code point outside the basic plane counts as two characters, so 16384 of them
         // count as 32768, one over the limit, even though the string holds 65536 bytes.
         std::string s;
         for (int i = 0; i < 16384; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }(),
       "Cannot set environment variable 'KV_ENVM_BIG': its value has 32768 characters, more "
       "than 32767"},
      {std::string(limits.EntryBytes, 'N'), "v",
       "Cannot set environment variable '" + std::string(100, 'N') +
           "...': the environment would be too large to start a program"},
  };
  // Each case runs in a fresh session and must fail with code 9. The environment must match the
  // snapshot, which still holds KV_ENVM_BIG=before, so a refusal neither writes nor removes
  // anything.
  for (const auto& c : cases) {
    TSession s;
    EXPECT_FALSE(test::Recorded(s, &TServerMethods::SetEnvEx, c.Name, c.Value));
    int32_t code = 0;
    EXPECT_EQ(s.GetLastError(code), c.Error);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(platform::EnvironmentList(), before) << "the environment changed";
  }
  TSession s;
  // 32767 characters is exactly the limit and is accepted.
  EXPECT_TRUE(test::Recorded(s, &TServerMethods::SetEnvEx, "KV_ENVM_BIG", std::string(32767, 'v')));
  EXPECT_EQ(platform::GetEnvVar("KV_ENVM_BIG")->size(), 32767u);
  platform::UnsetEnvVar("KV_ENVM_BIG");

  // Many variables, each allowed on its own: the one that would overflow the
  // whole is refused and the environment keeps the others.
  const std::string value(30000, 'f');
  // Each value fills 30000 bytes, so this many variables must overflow the total. If TotalBytes
  // were 100000, most would be 3 + 2 = 5 attempts, and the loop has to stop before the last one.
  const size_t most = limits.TotalBytes / value.size() + 2;
  size_t set = 0;
  for (; set < most; ++set) {
    if (!test::Recorded(s, &TServerMethods::SetEnvEx, "KV_ENVM_F" + std::to_string(set), value))
      break;
  }
  // At least one variable must fit, so the refusal comes from the total and not from a single
  // entry.
  EXPECT_GT(set, 0u);
  ASSERT_LT(set, most);
  int32_t code = 0;
  EXPECT_EQ(s.GetLastError(code), "Cannot set environment variable 'KV_ENVM_F" +
                                      std::to_string(set) +
                                      "': the environment would be too large to start a program");
  EXPECT_EQ(code, 9);
  // The refused variable is not set at all, and what remains stays within the total.
  EXPECT_EQ(platform::GetEnvVar("KV_ENVM_F" + std::to_string(set)), std::nullopt);
  EXPECT_LE(platform::EnvironmentBytes(platform::EnvironmentList()), limits.TotalBytes);
  for (size_t i = 0; i < set; ++i) platform::UnsetEnvVar("KV_ENVM_F" + std::to_string(i));
}

// An empty path and an existing directory both succeed. A missing directory fails with code 5,
// naming the path in native separators. The out-string is cleared by every call, even the one that
// fails.
TEST(EnvMethods, SetSDKPath) {
  test::TTempDir dir;
  TSession s;
  std::string ex = "client text";
  EXPECT_TRUE(test::Recorded(s, &TServerMethods::SetSDKPath, "", ex));
  EXPECT_EQ(ex, "");
  ex = "client text";
  EXPECT_TRUE(test::Recorded(s, &TServerMethods::SetSDKPath, dir.Path(), ex));
  EXPECT_EQ(ex, "");
  ex = "client text";
  EXPECT_FALSE(test::Recorded(s, &TServerMethods::SetSDKPath, dir.File("missing"), ex));
  EXPECT_EQ(ex, "");
  int32_t code = 0;
  EXPECT_EQ(s.GetLastError(code),
            "Directory does not exist: " +
                util::ToNativeSeparators(dir.File("missing"), platform::NativePathStyle()));
  EXPECT_EQ(code, 5);
}

// A holder with library slots filled, as a loaded library would fill them.
class TLoadedTallow : public TTallow {
 public:
  // The lambdas capture nothing, so they record their arguments in these statics for the checks to
  // read.
  static inline std::string last_root, last_src;
  TLoadedTallow() {
    // A root containing "refuse" makes the slot return 1, which the holder turns into a failed
    // SetSystemRoot.
    FSetSystemRoot_func[tftHeader] = [](const char* root) {
      last_root = root;
      return std::string(root).find("refuse") != std::string::npos ? 1 : 0;
    };
    // The header text ends in a single non-ASCII byte; GetTranslateErrors returns it re-encoded as
    // the two bytes checked further down.
    FGetTranslateErrors_func[tftHeader] = [] { return "library says no \xE9"; };
    FGetTranslateErrors_func[tftDll] = [] { return "dll failed"; };
    // The header slot returns 0 and the dll slot returns 7. The cases below show that 0 counts as
    // success, and that only the lowercase ".h" name goes to the header slot.
    FTranslate_func[tftHeader] = [](const char* src, const char*) {
      last_src = std::string("header:") + src;
      return 0;
    };
    FTranslateEx_func[tftDll] = [](const char* src, const char*, const char*) {
      last_src = std::string("dll:") + src;
      return 7;
    };
    FTranslationNeeded_func[tftHeader] = [](const char*) { return 1; };
  }
};

// A holder with no library slots filled accepts every root but still keeps the extra root. It
// reports no errors and needs no translation, and a host built on it does the same.
TEST(TranslationHolder, EmptyHolderPassesEverythingThrough) {
  TTallow holder;
  holder.Init();
  EXPECT_TRUE(holder.SetSystemRoot(tftHeader, "/any/", "extra"));
  EXPECT_EQ(holder.ExtraFileRootDir(), "extra");
  EXPECT_EQ(holder.GetTranslateErrors(), "");
  EXPECT_FALSE(holder.TranslationNeeded("a.h", "h"));
  TServerHost host(holder);
  EXPECT_TRUE(host.SetSystemRoot("/r/", ""));
  EXPECT_EQ(host.GetTranslateErrors(), "");
}

TEST(TranslationHolder, LibraryResultsBecomeBooleansAndErrors) {
  TLoadedTallow holder;
  EXPECT_TRUE(holder.SetSystemRoot(tftHeader, "good/", ""));
  EXPECT_FALSE(holder.SetSystemRoot(tftHeader, "refuse/", "x"));
  EXPECT_EQ(holder.ExtraFileRootDir(), "x");
  EXPECT_EQ(holder.GetTranslateErrors(), "library says no \xC3\xA9");
  struct {
    std::string Src;
    bool Ok;
    std::string Called;
  } cases[] = {
      {"d/a.h", true, "header:d/a.h"},
      {"d/a.H", false, "dll:d/a.H"},
      {"d/a.hpp", false, "dll:d/a.hpp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holder.Translate(c.Src, "out"), c.Ok) << c.Src;
    EXPECT_EQ(TLoadedTallow::last_src, c.Called);
    // The error text follows the last call: it is empty after a success and the dll's text after a
    // failure.
    EXPECT_EQ(holder.GetTranslateErrors(), c.Ok ? "" : "dll failed");
  }
  EXPECT_TRUE(holder.TranslationNeeded("a.h", "h"));
  // "a.H" goes to the dll slot, which has no TranslationNeeded function, so the answer is false.
  EXPECT_FALSE(holder.TranslationNeeded("a.H", "H"));

  // SetSDKPath reports a refusing library with code 11 and its text.
  TSession s(holder);
  std::string ex;
  test::TTempDir dir;
  EXPECT_TRUE(test::Recorded(s, &TServerMethods::SetSDKPath, dir.Path(), ex));
  // The library receives the SDK path with a trailing native separator added.
  EXPECT_EQ(TLoadedTallow::last_root,
            util::IncludeTrailingSeparator(dir.Path(), platform::NativePathStyle()));
  // The directory must exist; otherwise SetSDKPath fails with code 5 before it ever reaches the
  // library.
  std::filesystem::create_directory(dir.File("refuse"));
  EXPECT_FALSE(test::Recorded(s, &TServerMethods::SetSDKPath, dir.File("refuse"), ex));
  int32_t code = 0;
  EXPECT_EQ(s.GetLastError(code), "library says no \xC3\xA9");
  EXPECT_EQ(code, 11);
}

}  // namespace
}  // namespace korvid
