// Where korvidctl finds its server (host texts, profile files), which paths a
// deployment leaves out, and what a clean with a keep list removes.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "client/Clean.h"
#include "client/Settings.h"
#include "client/Sync.h"
#include "client/Target.h"

namespace korvid::client {
namespace {

// The good table shows brackets as the only way to give an IPv6 host a port; a bare text with
// several colons, such as "fd00::5", is taken whole as a host with no port. A zone after '%' stays
// part of the host.
TEST(HostPortTest, FormsAndRefusals) {
  struct TCase {
    std::string Text;
    std::string Host;
    int Port;  // 0: none given
  };
  const TCase good[] = {
      {"example.org", "example.org", 0},
      {"example.org:4000", "example.org", 4000},
      {"10.0.0.5:64211", "10.0.0.5", 64211},
      {"[::1]", "::1", 0},
      {"[fe80::1%eth0]:9", "fe80::1%eth0", 9},
      {"::1", "::1", 0},
      {"fd00::5", "fd00::5", 0},
  };
  for (const TCase& c : good) {
    THostPort hp = ParseHostPort(c.Text);
    EXPECT_EQ(hp.Host, c.Host) << c.Text;
    // A missing port is an empty optional; value_or(0) matches it against the table's 0.
    EXPECT_EQ(hp.Port.value_or(0), c.Port) << c.Text;
  }
  // The last bad text is built with an explicit length of 3 so the NUL stays in it; a plain
  // literal would stop at the NUL and test "h" alone.
  for (const std::string& bad :
       std::vector<std::string>{"", ":80", "[::1", "[::1]80", "[::1]:", "[]:80", "h:0", "h:65536",
                                "h:-1", "h:+80", "h:8 0", "h:123456", std::string("h\0x", 3)}) {
    EXPECT_THROW(ParseHostPort(bad), ETargetError) << bad;
  }
  // A host holding a colon is written in brackets, the form the parser reads back with a port; a
  // plain name is joined with a single colon.
  EXPECT_EQ(FormatHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(FormatHostPort("host", 80), "host:80");
}

// Lines starting with '#' or ';' are skipped. Keys, values and section names are trimmed,
// including a trailing CR and the spaces in "[ home ]", but inner spaces such as in "a b" stay.
TEST(ProfileTest, SectionsKeysAndErrorsNamingTheLine) {
  TProfiles p = ParseProfiles(
      "# comment\n; also\n[lab]\n  host = 10.0.0.5 \r\nport=64211\n\n[ home ]\nname = a b\n",
      "cfg");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p["lab"]["host"], "10.0.0.5");
  EXPECT_EQ(p["lab"]["port"], "64211");
  EXPECT_EQ(p["home"]["name"], "a b");

  struct TCase {
    std::string Text;
    std::string Message;
  };
  // Each message starts with the file name given to the parser and a 1-based line number. The NUL
  // case has length 14: "[a]\n" (4), "name = x" (8), the NUL and 'y', without the final newline.
  const TCase bad[] = {
      {"host = x\n", "cfg:1: setting before the first [SECTION]"},
      {"[a]\nhost x\n", "cfg:2: KEY = VALUE expected"},
      {"[a]\ncolour = red\n", "cfg:2: unknown key 'colour'"},
      {"[a]\nhost = x\nhost = y\n", "cfg:3: 'host' given twice"},
      {"[a]\n[a]\n", "cfg:2: section [a] given twice"},
      {"[a\n", "cfg:1: a section is written [NAME]"},
      {std::string("[a]\nname = x\0y\n", 14), "cfg:2: NUL byte"},
  };
  for (const TCase& c : bad) {
    try {
      ParseProfiles(c.Text, "cfg");
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const ETargetError& e) {
      // rfind with position 0 checks only that the message starts with the expected text, so
      // anything after it is allowed.
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
  }
  // "~/" expands against the home directory. A relative name resolves against the directory of the
  // profile file, so "/etc/k/config" gives "/etc/k". An absolute path is kept as it is.
  EXPECT_EQ(ProfilePath("~/pw", "/etc/k/config", "/home/u"), "/home/u/pw");
  EXPECT_EQ(ProfilePath("pw", "/etc/k/config", "/home/u"), "/etc/k/pw");
  EXPECT_EQ(ProfilePath("/abs/pw", "/etc/k/config", "/home/u"), "/abs/pw");
}

// A "#" after white space starts a comment, as in ssh_config; one inside a
// word is part of the value. The README's example works as written.
TEST(ProfileTest, CommentsAfterWhiteSpace) {
  // Traced: "a#b\t# tab first" keeps "a#b" because a tab counts as white space. "address=#x" keeps
  // "#x" because no white space comes before its '#'.
  TProfiles p = ParseProfiles(
      "[lab]  # the lab\npassword-file = lab.password    # relative to this file\n"
      "name = a#b\t# tab first\naddress=#x\ntls = yes #on\n",
      "cfg");
  EXPECT_EQ(p["lab"]["password-file"], "lab.password");
  EXPECT_EQ(p["lab"]["name"], "a#b");
  EXPECT_EQ(p["lab"]["address"], "#x");
  EXPECT_EQ(p["lab"]["tls"], "yes");
}

// Every setting: the command line wins over the environment, which wins over
// the profile, which wins over the default; each setting on its own.
TEST(SettingsTest, OptionsThenEnvironmentThenProfileForEverySetting) {
  struct TCase {
    std::string Key;
    // Three different values per key, so each result shows which layer won.
    std::string Option, Env, Profile;  // three different values
    std::function<std::string(const TSettings&)> Get;
    std::string Default;
  };
  // Booleans are compared in the same yes/no words the table writes for tls, json and quiet.
  auto text = [](bool b) { return std::string(b ? "yes" : "no"); };
  // Timeout is given in seconds but stored in milliseconds, so its getter divides by 1000. The
  // default of "60" means a TimeoutMs of 60000.
  const std::vector<TCase> cases = {
      {"host", "h1", "h2", "h3", [](const TSettings& s) { return s.Host; }, "127.0.0.1"},
      {"port", "1", "2", "3", [](const TSettings& s) { return std::to_string(s.Port); }, "64211"},
      {"name", "n1", "n2", "n3", [](const TSettings& s) { return s.Name; }, ""},
      {"address", "a1", "a2", "a3", [](const TSettings& s) { return s.Address; }, ""},
      {"timeout", "1", "2", "3",
       [](const TSettings& s) { return std::to_string(s.TimeoutMs / 1000); }, "60"},
      {"password-file", "/p1", "/p2", "/p3", [](const TSettings& s) { return s.PasswordFile; }, ""},
      {"passkey-file", "/k1", "/k2", "/k3", [](const TSettings& s) { return s.PassKeyFile; }, ""},
      {"tls", "yes", "no", "yes", [&](const TSettings& s) { return text(s.Tls); }, "no"},
      {"tls-ca", "/c1", "/c2", "/c3", [](const TSettings& s) { return s.TlsCa; }, ""},
      {"tls-fingerprint", "f1", "f2", "f3", [](const TSettings& s) { return s.TlsFingerprint; },
       ""},
      {"json", "yes", "no", "yes", [&](const TSettings& s) { return text(s.Json); }, "no"},
      {"quiet", "yes", "no", "yes", [&](const TSettings& s) { return text(s.Quiet); }, "no"},
  };
  // The collected keys are compared with SettingKeys at the end. That fails if either side holds a
  // key the other lacks.
  std::set<std::string> covered;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    covered.insert(c.Key);
    EXPECT_TRUE(IsProfileKey(c.Key));
    // Builds sources from any subset of the three layers. The checks below drop the higher layers
    // one by one, and finally all of them to reach the default.
    auto resolve = [&](bool opt, bool env, bool prof) {
      TSettingSources s;
      s.ProfileFile = "/etc/k/config";
      if (opt) s.Options[c.Key] = c.Option;
      if (env) s.Environment[c.Key] = c.Env;
      if (prof) s.Profile[c.Key] = c.Profile;
      return c.Get(ResolveSettings(s));
    };
    EXPECT_EQ(resolve(true, true, true), c.Option);
    EXPECT_EQ(resolve(true, false, true), c.Option);
    EXPECT_EQ(resolve(false, true, true), c.Env);
    EXPECT_EQ(resolve(false, false, true), c.Profile);
    EXPECT_EQ(resolve(false, false, false), c.Default);
  }
  // The table covers every key a profile may hold.
  EXPECT_EQ(covered, std::set<std::string>(SettingKeys().begin(), SettingKeys().end()));
}

TEST(SettingsTest, PasswordPortAndPathsFollowTheOrderAcrossForms) {
  TSettingSources s;
  s.ProfileFile = "/etc/k/config";
  s.Home = "/home/u";
  // KORVID_PASSWORD beats a profile's password file.
  s.Environment["password"] = "pw";
  s.Profile["password-file"] = "lab.password";
  TSettings r = ResolveSettings(s);
  EXPECT_EQ(r.Password, "pw");
  EXPECT_EQ(r.PasswordFile, "");
  // An empty KORVID_PASSWORD is an empty password.
  s.Environment["password"] = "";
  EXPECT_EQ(ResolveSettings(s).Password, "");
  s.Environment.clear();
  r = ResolveSettings(s);
  // With no environment, the profile's relative file resolves against the profile's directory.
  // Password stays nullopt, unlike the empty string above.
  EXPECT_EQ(r.PasswordFile, "/etc/k/lab.password");
  EXPECT_EQ(r.Password, std::nullopt);
  // An option's password file beats KORVID_PASSWORD.
  s.Environment["password"] = "pw";
  // An option's passkey file outranks the environment's password and clears Password. Paths given
  // as options stay relative.
  s.Options["passkey-file"] = "rel.key";
  r = ResolveSettings(s);
  EXPECT_EQ(r.PassKeyFile, "rel.key");  // relative to the working directory
  EXPECT_EQ(r.Password, std::nullopt);

  // --host without a port keeps the profile's port, written in its host.
  TSettingSources h;
  // The option's host has no port, so the port comes from the profile's "lab:4000". An environment
  // host with a port then wins with 5000, and a port in the option's host wins with 6000.
  h.Options["host"] = "127.0.0.1";
  h.Profile["host"] = "lab:4000";
  EXPECT_EQ(ResolveSettings(h).Port, 4000);
  EXPECT_EQ(ResolveSettings(h).Host, "127.0.0.1");
  h.Environment["host"] = "env:5000";
  EXPECT_EQ(ResolveSettings(h).Port, 5000);
  h.Options["host"] = "127.0.0.1:6000";
  EXPECT_EQ(ResolveSettings(h).Port, 6000);
  // Within a layer "port" beats the host's port.
  h.Options["port"] = "7000";
  EXPECT_EQ(ResolveSettings(h).Port, 7000);
  // "~" in a profile path expands against Home, which is set after the host checks;
  // ResolveSettings reads it each time.
  h.Profile["tls-ca"] = "~/ca.pem";
  h.Home = "/home/u";
  EXPECT_EQ(ResolveSettings(h).TlsCa, "/home/u/ca.pem");

  // Bad values name where they came from.
  struct {
    std::string Key, Value, Message;
    int Layer;
  } bad[] = {
      {"tls", "maybe", "KORVID_TLS: yes or no expected", 1},
      {"port", "x", "cfg: port: not a port number", 2},
      {"timeout", "soon", "--timeout: not a number of seconds", 0},
      {"host", "[::1", "KORVID_HOST: host '[::1': no closing ']'", 1},
  };
  for (const auto& b : bad) {
    TSettingSources e;
    e.ProfileFile = "cfg";
    (b.Layer == 0 ? e.Options : b.Layer == 1 ? e.Environment : e.Profile)[b.Key] = b.Value;
    try {
      ResolveSettings(e);
      ADD_FAILURE() << b.Key;
    } catch (const ETargetError& x) {
      EXPECT_EQ(std::string(x.what()).rfind(b.Message, 0), 0u) << x.what();
    }
  }
}

TEST(ExcludeTest, PatternsOnNamesPathsAndDirectories) {
  TExcludeList list;
  list.AddLines("# objects\n*.o\r\nbuild/\n\n/docs/draft?.txt\nsrc/**/gen_*\n[!a-m]*.tmp\n");
  struct TCase {
    std::string Path;
    bool IsDir;
    bool Excluded;
  };
  const TCase cases[] = {
      {"main.o", false, true},
      {"deep/er/x.o", false, true},
      {"main.cpp", false, false},
      {"x.o.keep", false, false},
      {"build", true, true},
      {"build", false, false},
      {"sub/build", true, true},
      {"docs/draft1.txt", false, true},
      {"docs/draft12.txt", false, false},
      {"x/docs/draft1.txt", false, false},
      {"src/a/b/gen_x", false, true},
      {"src/gen_x", false, false},
      {"z.tmp", false, true},
      {"b.tmp", false, false},
      {"*.o", false, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(list.Excludes(c.Path, c.IsDir), c.Excluded) << c.Path;
  }
  // Each parent is tried as a directory, so "build/cache/x" is excluded through "build". "builder"
  // matches no pattern.
  EXPECT_TRUE(list.ExcludesWithParents("build/cache/x", false));
  EXPECT_FALSE(list.ExcludesWithParents("builder/x", false));
  EXPECT_THROW(list.Add(""), std::invalid_argument);
  EXPECT_THROW(list.Add("/"), std::invalid_argument);
  // "*" does not cross a separator, "**" does; an escaped star is a star.
  EXPECT_FALSE(GlobMatch("a*c", "ab/c"));
  EXPECT_TRUE(GlobMatch("a**c", "ab/c"));
  EXPECT_TRUE(GlobMatch("a\\*", "a*"));
  EXPECT_FALSE(GlobMatch("a\\*", "ab"));
}

// The keep list drops a BOM, accepts CRLF, a lone CR and backslashes, and strips the "proj/"
// prefix. "keepdir" keeps the directory and its contents.
TEST(CleanPlanTest, KeptFilesDirectoriesAndLinesMatchingNothing) {
  std::vector<TRemoteTreeEntry> tree = {
      {"a.txt", false, 1, {}},    {"lib", true, 0, {}},
      {"old", true, 0, {}},       {"lib/k.so", false, 1, {}},
      {"lib/x.so", false, 1, {}}, {"old/o.txt", false, 1, {}},
      {"keepdir", true, 0, {}},   {"keepdir/in.txt", false, 1, {}},
  };
  TCleanPlan plan = PlanClean(
      "proj/", ParseKeepList("\xEF\xBB\xBFproj/a.txt\r\nproj\\lib\\k.so\rkeepdir\nlib/\nnope\n"),
      tree);
  // Files come first in tree order, and "old/" follows once it is emptied. "lib" is not removed
  // because it still holds the kept "k.so".
  EXPECT_EQ(plan.Remove, (std::vector<std::string>{"lib/x.so", "old/o.txt", "old/"}));
  // "lib/" is reported as matching nothing even though "lib" is in the tree.
  EXPECT_EQ(plan.Unmatched, (std::vector<std::string>{"lib/", "nope"}));
  // Nothing kept: the directory goes as well.
  EXPECT_EQ(PlanClean("proj", {}, {{"f", false, 1, {}}}).Remove,
            (std::vector<std::string>{"f", "."}));
  // The root prefix is stripped. A directory with no file name gets a trailing slash, and the root
  // itself becomes ".".
  EXPECT_EQ(CleanedPath("/s/proj/", "/s/proj/old", ""), "old/");
  EXPECT_EQ(CleanedPath("/s/proj/", "/s/proj/old", "o.txt"), "old/o.txt");
  EXPECT_EQ(CleanedPath("/s/proj/", "/s/proj/", ""), ".");
}

}  // namespace
}  // namespace korvid::client
