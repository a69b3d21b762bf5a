/*
 * Drives TServerConfiguration through the fixture's Run, which gives it a private install
 * directory, current directory, output stream, exit hook and password prompt, and checks what each
 * argument list and each korvid.config beside the executable produce. Options are read before the
 * file's keys, the first valid value of a setting wins, bad values print a message and are
 * skipped, and an unknown option or help ends the run through the exit hook. Password sources,
 * pass-file generation and its fallback to the scratch directory come last.
 */
#include "server/ServerConfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/PrivateFile.h"
#include "rpc/KeyedHash.h"
#include "support/TestFiles.h"
#include "unit/ConfigurationFixture.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

using test::ConfigurationTest;
using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

TEST_F(ConfigurationTest, DefaultsWithoutArgumentsOrFile) {
  auto c = Run({});
  // Defaults: ports 64211 and 64447, agent and patch paths beside the executable, the scratch
  // directory under it with a trailing separator, and restricted mode on.
  EXPECT_EQ(c->Port(), 64211);
  EXPECT_EQ(c->InstallDir(), Bin());
  EXPECT_EQ(c->ScratchDir(), Bin() + "scratch-dir/");
  EXPECT_TRUE(c->IsRestricted());
  EXPECT_FALSE(c->IsVerbose());
  EXPECT_EQ(c->DebugPort(), 64447);
  EXPECT_TRUE(c->DebugWithPort());
  EXPECT_EQ(c->DebugLauncher(), "");
  EXPECT_EQ(c->DebugAgent32(), Bin() + "dbgagent32");
  EXPECT_EQ(c->DebugAgent64(), Bin() + "dbgagent64");
  EXPECT_EQ(c->RewritePatch(), Bin() + "rewrite.patch");
  EXPECT_EQ(c->LibExtensions(), std::vector<std::string>{"dll"});
  EXPECT_EQ(c->GDB(), "");
  EXPECT_EQ(c->PassFile(), "");
  // No password given: the operator is asked, and only hashes are kept.
  EXPECT_EQ(prompts_, 1);
  // The pass key is one keyed hash of the typed text, and the connection password is a keyed hash
  // of that key.
  EXPECT_EQ(c->PassKey(), rpc::KeyedHash("typed"));
  EXPECT_EQ(c->Password(), rpc::KeyedHash(rpc::KeyedHash("typed")));
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(exitCode_);
}

TEST_F(ConfigurationTest, PromptAnswers) {
  answer_ = "";  // Enter alone: the empty password, hashed like any other
  auto c = Run({});
  // The same fixed value that -password= gives in PasswordSources.
  EXPECT_EQ(c->Password(), "93C6E9F9DA211CAF2B778D4FFB9AE730");
  EXPECT_FALSE(exitCode_);

  answer_ = std::nullopt;  // no console to answer: the server does not start
  c = Run({});
  // The message names both ways to give a password; exit code 1 only reaches the fixture's hook,
  // so the test goes on and finds the password empty.
  EXPECT_EQ(out_.str(), "No password entered; use -password or -passfile\n");
  EXPECT_EQ(exitCode_, 1);
  EXPECT_EQ(c->Password(), "");
}

// `out` is the exact text the run prints, each ignored value giving one line in argument order.
struct TPortCase {
  std::vector<std::string> args;
  std::string file;  // content of korvid.config beside the executable, if any
  int32_t port;
  int32_t debugPort;
  std::string out;
};

// Valid ports run from 1 to 65535; a leading blank, letters or an overflowing number are refused
// and echoed as given. Debug port 0 is accepted, while -1 is refused and the file's value then
// applies.
TEST_F(ConfigurationTest, PortsFirstValidValueWinsCommandLineBeforeFile) {
  const TPortCase cases[] = {
      {{"-port=7000"}, "", 7000, 64447, ""},
      // A TCP port has 16 bits: beyond them the listener would use another.
      {{"-port=65535"}, "", 65535, 64447, ""},
      {{"-port=65536"}, "", 64211, 64447, "Invalid port: 65536, ignored\n"},
      {{"-port=70000"}, "port=6000\n", 6000, 64447, "Invalid port: 70000, ignored\n"},
      {{"-port=0"}, "", 64211, 64447, "Invalid port: 0, ignored\n"},
      {{"-port=-5"}, "", 64211, 64447, "Invalid port: -5, ignored\n"},
      {{"-port=abc"}, "", 64211, 64447, "Invalid port: abc, ignored\n"},
      {{"-port= 7000"}, "", 64211, 64447, "Invalid port:  7000, ignored\n"},
      {{"-port=99999999999"}, "", 64211, 64447, "Invalid port: 99999999999, ignored\n"},
      {{"-port=7000", "-port=8000"}, "", 7000, 64447, ""},
      {{"-port=abc", "-port=8000"}, "", 8000, 64447, "Invalid port: abc, ignored\n"},
      {{"-port=7000"}, "port=6000\n", 7000, 64447, ""},
      {{"-port=abc"}, "port=6000\n", 6000, 64447, "Invalid port: abc, ignored\n"},
      {{}, "port=6000\nport=6001\n", 6000, 64447, ""},
      // The first line of a key supplies the value of every line with that key.
      {{},
       "port=abc\nPORT=6000\n",
       64211,
       64447,
       "Invalid port: abc, ignored\nInvalid port: abc, ignored\n"},
      {{"-debugport=0"}, "", 64211, 0, ""},
      {{"-debugport=-1"}, "", 64211, 64447, "Invalid port: -1, ignored\n"},
      {{"-debugport=-1"}, "debugport=5000", 64211, 5000, "Invalid port: -1, ignored\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args) + " file: " + tc.file);
    // Each case starts with no configuration file, so the previous case's file cannot leak in.
    fs::remove(root_ / "bin" / "korvid.config");
    if (!tc.file.empty()) WriteFile((root_ / "bin" / "korvid.config").string(), tc.file);
    auto c = Run(tc.args);
    EXPECT_EQ(c->Port(), tc.port);
    EXPECT_EQ(c->DebugPort(), tc.debugPort);
    EXPECT_EQ(out_.str(), tc.out);
    EXPECT_FALSE(exitCode_);
  }
}

// Options match case-sensitively and flags take no value, so -Port=7000 and -verbose=1 fail.
// Parsing stops at the first bad option: the later -port=abc is not reported, help is not printed
// and the prompt is never called.
TEST_F(ConfigurationTest, UnknownArgumentEndsWithCodeOneAndStopsThere) {
  const std::string cases[] = {"-Port=7000", "-verbose=1", "-config", "-unknown", "port=1", ""};
  for (const auto& arg : cases) {
    SCOPED_TRACE(arg);
    auto c = Run({"-port=8000", arg, "-port=abc", "-help"});
    EXPECT_EQ(out_.str(), "Invalid option: " + arg + "; use korvid -help for Help\n");
    EXPECT_EQ(exitCode_, 1);
    EXPECT_EQ(prompts_, 0);
  }
}

// Ending the started programs at the stop is off unless asked for, by the
// option or the configuration file (where "no" keeps it off).
TEST_F(ConfigurationTest, EndProgramsIsOffUnlessAskedFor) {
  struct {
    std::vector<std::string> Args;
    std::string File;
    bool On;
  } cases[] = {
      {{}, "", false},
      {{"-endprograms"}, "", true},
      {{}, "endprograms=yes\n", true},
      {{}, "endprograms=no\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    fs::remove(root_ / "bin" / "korvid.config");
    if (!c.File.empty()) WriteFile((root_ / "bin" / "korvid.config").string(), c.File);
    // -password=x keeps each run away from the prompt.
    std::vector<std::string> args = c.Args;
    args.push_back("-password=x");
    EXPECT_EQ(Run(args)->IsEndPrograms(), c.On);
  }
}

TEST_F(ConfigurationTest, HelpPrintsUsageAndEndsWithCodeZero) {
  const std::string usage =
      "Usage: korvid [options>]\n"
      "\n"
      "where <options> include:\n"
      "  -port=<nnnnn>        Specify the port number, default=64211\n"
      "  -bind=<address>      Listen on this address only (IPv4 or IPv6), default is\n"
      "                       every local address\n"
      "  -scratchdir=<dir>    Specify the parent directory for client temporary files\n"
      "  -unrestricted        Allow put and remove file(s) operation outside client\n"
      "                       temporary files directory, default is not allowed\n"
      "  -password=<text>     Specify the remote profile login password, default is\n"
      "                       to prompt for the login password\n"
      "  -passfile=<file>     Specify the remote profile login passfile, default is\n"
      "                       to prompt for the login password\n"
      "  -tls                 Accept TLS connections beside plain ones, default is\n"
      "                       plain connections only\n"
      "  -tlscert=<file>      Specify the TLS certificate (PEM), default is a\n"
      "                       self-signed one made beside the server on first start\n"
      "  -tlskey=<file>       Specify the private key (PEM) of the TLS certificate\n"
      "  -tlsrequired         Refuse connections without TLS, default is to accept\n"
      "                       both TLS and plain connections\n"
      "  -endprograms         End the programs started with Run when the server stops,\n"
      "                       default is to leave them running\n"
      "  -kernelgrace=<sec>   Seconds a debugger kernel is kept unused after its session\n"
      "                       has ended, default=300\n"
      "  -sessionkernels=<n>  Debugger kernels one session may run at once,\n"
      "                       default=8\n"
      "  -kernels=<n>         Debugger kernels all sessions may run at once,\n"
      "                       default=32\n"
      "  -config=<file>       Specify the default settings\n"
      "  -log=<file>          Append the operator log to this file, default is\n"
      "                       standard error\n"
      "  -help                Print this help screen\n"
      "\n";
  // Help ends the argument loop, so the -bogus after it is never reported and nothing is prompted.
  for (const char* help : {"-help", "--help", "-h", "-?"}) {
    SCOPED_TRACE(help);
    Run({help, "-bogus"});
    EXPECT_EQ(out_.str(), usage);
    EXPECT_EQ(exitCode_, 0);
    EXPECT_EQ(prompts_, 0);
  }

  // Arguments are handled in order: the port message comes first.
  Run({"-port=abc", "-help"});
  EXPECT_EQ(out_.str(), "Invalid port: abc, ignored\n" + usage);
  EXPECT_EQ(exitCode_, 0);
}

// TLS settings follow the rules of the other settings: an option beats a key,
// paths are made absolute, the flag only ever turns on.
TEST_F(ConfigurationTest, TlsSettingsFromOptionsKeysAndDefaults) {
  // A certificate or key setting turns TLS on, and a flag key in the file counts with any value,
  // even no. An option beats the file's key, relative paths from either are resolved against the
  // current directory, and defaults sit beside the executable; an empty -tlscert= and a file key
  // without = change nothing.
  struct TCase {
    std::vector<std::string> args;
    std::string file;
    std::string cert, key;
    bool enabled, required;
  } cases[] = {
      {{}, "", Bin() + "korvid.crt", Bin() + "korvid.key", false, false},
      {{"-tls"}, "", Bin() + "korvid.crt", Bin() + "korvid.key", true, false},
      {{}, "Tls = no\n", Bin() + "korvid.crt", Bin() + "korvid.key", true, false},
      {{"-tlscert=c.pem", "-tlskey=/etc/k.pem", "-tlsrequired"},
       "",
       Cwd() + "/c.pem",
       "/etc/k.pem",
       true,
       true},
      {{"-tlscert=opt.pem"},
       "TLSCert = file.pem\ntlskey=key.pem\ntlsrequired=no\n",
       Cwd() + "/opt.pem",
       Cwd() + "/key.pem",
       true,
       true},
      {{}, "tlskey=k.pem\n", Bin() + "korvid.crt", Cwd() + "/k.pem", true, false},
      {{"-tlscert="}, "tlsrequired\n", Bin() + "korvid.crt", Bin() + "korvid.key", false, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.file);
    fs::remove(root_ / "bin" / "korvid.config");
    if (!t.file.empty()) WriteFile((root_ / "bin" / "korvid.config").string(), t.file);
    auto c = Run(t.args);
    EXPECT_EQ(c->TlsCert(), t.cert);
    EXPECT_EQ(c->TlsKey(), t.key);
    EXPECT_EQ(c->IsTlsEnabled(), t.enabled);
    EXPECT_EQ(c->IsTlsRequired(), t.required);
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(exitCode_);
  }
  // The flags take no value.
  Run({"-tlsrequired=1"});
  EXPECT_EQ(out_.str(), "Invalid option: -tlsrequired=1; use korvid -help for Help\n");
  Run({"-tls=1"});
  EXPECT_EQ(out_.str(), "Invalid option: -tls=1; use korvid -help for Help\n");
  EXPECT_EQ(exitCode_, 1);
}

// Zero is a valid grace period; a negative number or a unit suffix is refused and the file's value
// then applies. File keys are trimmed and compared without case.
TEST_F(ConfigurationTest, KernelGraceFromCommandLineOrFile) {
  struct {
    std::vector<std::string> args;
    std::string file;
    int32_t grace;
    std::string out;
  } cases[] = {
      {{}, "", 300, ""},
      {{"-kernelgrace=0"}, "", 0, ""},
      {{"-kernelgrace=2"}, "kernelgrace=9\n", 2, ""},
      {{}, " KernelGrace = 9 \n", 9, ""},
      {{"-kernelgrace=-1"}, "", 300, "Invalid kernel grace period: -1, ignored\n"},
      {{"-kernelgrace=5m"}, "kernelgrace=7", 7, "Invalid kernel grace period: 5m, ignored\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args) + " file: " + tc.file);
    fs::remove(root_ / "bin" / "korvid.config");
    if (!tc.file.empty()) WriteFile((root_ / "bin" / "korvid.config").string(), tc.file);
    auto c = Run(tc.args);
    EXPECT_EQ(c->KernelGrace(), tc.grace);
    EXPECT_EQ(out_.str(), tc.out);
  }
}

// Zero is accepted for the overall limit; each refused value prints its own message in argument
// order and keeps its default.
TEST_F(ConfigurationTest, KernelLimitsFromCommandLineOrFile) {
  struct {
    std::vector<std::string> args;
    std::string file;
    int32_t perSession, inAll;
    std::string out;
  } cases[] = {
      {{}, "", 8, 32, ""},
      {{"-sessionkernels=1", "-kernels=0"}, "", 1, 0, ""},
      {{"-kernels=5"}, "kernels=9\nSessionKernels = 3\n", 3, 5, ""},
      {{"-sessionkernels=-1", "-kernels=x"},
       "",
       8,
       32,
       "Invalid debugger kernels per session: -1, ignored\n"
       "Invalid debugger kernels in all: x, ignored\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args) + " file: " + tc.file);
    fs::remove(root_ / "bin" / "korvid.config");
    if (!tc.file.empty()) WriteFile((root_ / "bin" / "korvid.config").string(), tc.file);
    auto c = Run(tc.args);
    EXPECT_EQ(c->SessionKernels(), tc.perSession);
    EXPECT_EQ(c->Kernels(), tc.inAll);
    EXPECT_EQ(out_.str(), tc.out);
  }
}

// A relative -config path is resolved against the current directory.
TEST_F(ConfigurationTest, ConfigOptionChoosesTheFileAndMissingFileFallsBackToDefault) {
  WriteFile((root_ / "bin" / "korvid.config").string(), "port=6100\n");
  WriteFile((root_ / "cwd" / "other.cfg").string(), "port=6200\n");

  auto c = Run({"-config=other.cfg"});
  EXPECT_EQ(c->Port(), 6200);
  EXPECT_EQ(out_.str(), "");

  // A later -config naming a missing file forgets the earlier one.
  c = Run({"-config=other.cfg", "-config=missing.cfg"});
  // The missing file is reported by its absolute path, and the default file beside the executable
  // is read instead of the earlier other.cfg.
  EXPECT_EQ(out_.str(), "File does not exist: " + Cwd() + "/missing.cfg, ignored\n");
  EXPECT_EQ(c->Port(), 6100);
  EXPECT_FALSE(exitCode_);
}

// Lines without =, with an empty key, starting with # or naming an unknown key are passed over
// silently; values are trimmed, and LibExtension adds its items after dll.
TEST_F(ConfigurationTest, FileKeysAreTrimmedCaseInsensitiveAndUnknownOnesIgnored) {
  WriteFile((root_ / "bin" / "korvid.config").string(),
            "#port=1\n"
            "unrestricted\n"
            "  Port =  6300  \n"
            "=6400\n"
            "LibExtension= so,dylib\n"
            "nonsense=1\n");
  auto c = Run({});
  EXPECT_EQ(c->Port(), 6300);
  EXPECT_TRUE(c->IsRestricted());  // "unrestricted" without "=" is not a setting
  EXPECT_EQ(c->LibExtensions(), (std::vector<std::string>{"dll", "so", "dylib"}));
  EXPECT_EQ(out_.str(), "");

  // A flag key with = turns the flag on whatever its value, so Unrestricted=no lifts the
  // restriction.
  WriteFile((root_ / "bin" / "korvid.config").string(), "Unrestricted=no\n");
  EXPECT_FALSE(Run({})->IsRestricted());
}

// The same settings in every encoding and line-end convention the file may use.
TEST_F(ConfigurationTest, FileEncodingsAndLineEnds) {
  // Writes each UTF-16 code unit as two bytes in the requested order.
  auto utf16 = [](const std::u16string& s, bool bigEndian) {
    std::string out;
    for (char16_t u : s) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += bigEndian ? hi : lo;
      out += bigEndian ? lo : hi;
    }
    return out;
  };
  const std::u16string text16 = u"port=6500\r\nscratchdir=/data/caf\u00e9\r\nunrestricted=no";
  struct TCase {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf-8 bom, crlf",
       "\xEF\xBB\xBFport=6500\r\nscratchdir=/data/caf\xC3\xA9\r\nunrestricted=no"},
      {"utf-16le bom", "\xFF\xFE" + utf16(text16, false)},
      {"utf-16be bom", "\xFE\xFF" + utf16(text16, true)},
      {"windows-1252, cr", "port=6500\rscratchdir=/data/caf\xE9\runrestricted=no\r"},
      {"utf-8 without bom, lf", "port=6500\nscratchdir=/data/caf\xC3\xA9\nunrestricted=no\n"},
  };
  // Every form must give the same three settings: the scratch directory comes back as UTF-8 with a
  // trailing separator, and the last line, which has no line end, still counts.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    WriteFile((root_ / "bin" / "korvid.config").string(), tc.bytes);
    auto c = Run({});
    EXPECT_EQ(c->Port(), 6500);
    EXPECT_EQ(c->ScratchDir(), "/data/caf\xC3\xA9/");
    EXPECT_FALSE(c->IsRestricted());
  }
}

struct TScratchCase {
  util::PathStyle style;
  std::string arg;
  std::string expected;
};

// POSIX style turns backslashes into slashes and resolves . and .. in relative paths; Windows
// style turns slashes into backslashes, keeps drive roots and UNC paths and resolves against
// C:\k\cwd. An empty value keeps the default under the install directory.
TEST_F(ConfigurationTest, ScratchDirSeparatorsAndAbsolutePathsInBothStyles) {
  const TScratchCase cases[] = {
      {util::PathStyle::Posix, "-scratchdir=/srv/s", "/srv/s/"},
      {util::PathStyle::Posix, "-scratchdir=\\srv\\s\\", "/srv/s/"},
      {util::PathStyle::Posix, "-scratchdir=rel/./d/../e", "@cwd/rel/e/"},
      {util::PathStyle::Posix, "-scratchdir=/", "/"},
      {util::PathStyle::Posix, "-scratchdir=", "@bin/scratch-dir/"},
      {util::PathStyle::Windows, "-scratchdir=C:/work/s", "C:\\work\\s\\"},
      {util::PathStyle::Windows, "-scratchdir=C:\\", "C:\\"},
      {util::PathStyle::Windows, "-scratchdir=w", "C:\\k\\cwd\\w\\"},
      {util::PathStyle::Windows, "-scratchdir=\\\\host\\share\\s", "\\\\host\\share\\s\\"},
      {util::PathStyle::Windows, "-scratchdir=", "C:\\k\\scratch-dir\\"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    std::string expected = tc.expected;
    // @cwd keeps the slash that follows it, since Cwd() has none at its end; @bin/ drops its slash
    // because Bin() ends with one.
    if (expected.rfind("@cwd", 0) == 0) expected = Cwd() + expected.substr(4);
    if (expected.rfind("@bin/", 0) == 0) expected = Bin() + expected.substr(5);
    // Windows cases get a Windows executable path, so the default scratch directory lands under
    // C:\k\.
    auto c = Run({tc.arg, "-password=x"}, tc.style,
                 tc.style == util::PathStyle::Windows ? "C:\\k\\korvid.exe" : "");
    EXPECT_EQ(c->ScratchDir(), expected);
  }
  auto win = Run({"-password=x"}, util::PathStyle::Windows, "C:\\k\\korvid.exe");
  EXPECT_EQ(win->InstallDir(), "C:\\k\\");
  // Agent paths in Windows style carry the .exe suffix.
  EXPECT_EQ(win->DebugAgent64(), "C:\\k\\dbgagent64.exe");
}

// Empty items are dropped and only the first -libextension counts, with dll always first.
// ValidLibExtension compares without case and needs the whole extension, so s does not match so.
TEST_F(ConfigurationTest, LibExtensionsAlwaysStartWithDllAndCompareWithoutCase) {
  struct {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  } cases[] = {
      {{"-libextension=so,dylib"}, {"dll", "so", "dylib"}},
      {{"-libextension=,so"}, {"dll", "so"}},
      {{"-libextension=so", "-libextension=dylib"}, {"dll", "so"}},
      {{}, {"dll"}},
  };
  for (const auto& tc : cases) {
    auto c = Run(tc.args);
    EXPECT_EQ(c->LibExtensions(), tc.expected);
  }
  auto c = Run({"-libextension=So"});
  EXPECT_TRUE(c->ValidLibExtension("DLL"));
  EXPECT_TRUE(c->ValidLibExtension("so"));
  EXPECT_FALSE(c->ValidLibExtension("s"));
}

TEST_F(ConfigurationTest, FlagsAndTarCommand) {
  auto c = Run({"-verbose", "-unrestricted", "-tarcommand=bin/tar"});
  EXPECT_TRUE(c->IsVerbose());
  EXPECT_FALSE(c->IsRestricted());
  // A relative tar command is resolved against the current directory.
  EXPECT_EQ(c->TarCommand(), Cwd() + "/bin/tar");
  // Verbosity can still change after Init.
  c->SetVerbose(false);
  EXPECT_FALSE(c->IsVerbose());
}

// The first usable password source wins: a -password before a pass file leaves PassFile empty, a
// pass file given first beats a later -password, and a missing one is reported and skipped. An
// empty pass file still counts and gives a value different from -password=; key.passfile holds the
// pass key that -password=secret yields, so both reach the same password.
TEST_F(ConfigurationTest, PasswordSources) {
  WriteFile((root_ / "cwd" / "empty.passfile").string(), "");
  WriteFile((root_ / "cwd" / "key.passfile").string(), "3390783F5781DA3E463250D8B5604D4B");
  const std::string emptyKey = (root_ / "cwd" / "empty.passfile").string();
  const std::string key = (root_ / "cwd" / "key.passfile").string();
  struct {
    std::vector<std::string> args;
    std::string password;
    std::string passFile;
    std::string out;
  } cases[] = {
      {{"-password="}, "93C6E9F9DA211CAF2B778D4FFB9AE730", "", ""},
      {{"-password=secret"}, "8617AD69ACDEDCD970067B0C07E39FD4", "", ""},
      {{"-password=secret", "-passfile=" + emptyKey}, "8617AD69ACDEDCD970067B0C07E39FD4", "", ""},
      {{"-passfile=missing", "-password=secret"},
       "8617AD69ACDEDCD970067B0C07E39FD4",
       "",
       "File does not exist: missing, ignored\n"},
      {{"-passfile=" + emptyKey}, "E9A3187C0C4B8ACCC5610D45D912793C", emptyKey, ""},
      {{"-passfile=" + key, "-password=a"}, "8617AD69ACDEDCD970067B0C07E39FD4", key, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    auto c = Run(tc.args);
    EXPECT_EQ(c->Password(), tc.password);
    EXPECT_EQ(c->PassFile(), tc.passFile);
    EXPECT_EQ(out_.str(), tc.out);
    // A given password or pass file means the prompt is never called.
    EXPECT_EQ(prompts_, 0);
  }
  // Keys from the file count like options, after them.
  WriteFile((root_ / "bin" / "korvid.config").string(), "password=secret\n");
  // A password key in the configuration file is enough to keep the prompt away.
  EXPECT_EQ(Run({})->Password(), "8617AD69ACDEDCD970067B0C07E39FD4");
  EXPECT_EQ(prompts_, 0);
}

TEST_F(ConfigurationTest, GeneratedPassFileGivesTheSameConnectionPassword) {
  auto writer = Run({"-password=secret"});
  // With no pass file in use, GeneratePassFile writes the pass key to korvid.passfile in the
  // install directory and records that path.
  ASSERT_TRUE(writer->GeneratePassFile());
  const std::string path = Bin() + "korvid.passfile";
  EXPECT_EQ(writer->PassFile(), path);
  // The file holds the pass key itself, the same text as key.passfile in PasswordSources.
  EXPECT_EQ(ReadFile(path), "3390783F5781DA3E463250D8B5604D4B");

  auto reader = Run({"-passfile=" + path});
  EXPECT_EQ(reader->Password(), writer->Password());
  EXPECT_EQ(reader->PassFile(), path);

  // Once a pass file is in use nothing more is written.
  WriteFile(path, "changed");
  // Both configurations now have a pass file, so each call returns true and leaves the changed
  // content alone.
  EXPECT_TRUE(writer->GeneratePassFile());
  EXPECT_TRUE(reader->GeneratePassFile());
  EXPECT_EQ(ReadFile(path), "changed");
}

TEST_F(ConfigurationTest, GeneratePassFileFallsBackToScratchDirThenReports) {
  // A directory of the pass file's name refuses the file, also for root.
  // Real files: the paths are this system's.
  const util::PathStyle style = platform::NativePathStyle();
  // A directory named korvid.passfile blocks the install-directory file, so the key goes to the
  // scratch directory instead.
  fs::create_directories(root_ / "bin" / "korvid.passfile");
  fs::create_directories(root_ / "scratch");
  const std::string scratch = (root_ / "scratch").string();
  const std::string file = util::JoinPath(scratch, "korvid.passfile", style);
  auto c = Run({"-password=secret", "-scratchdir=" + scratch}, style);
  ASSERT_TRUE(c->GeneratePassFile());
  EXPECT_EQ(c->PassFile(), file);
  EXPECT_EQ(ReadFile(file), c->PassKey());

  fs::remove(root_ / "scratch" / "korvid.passfile");
  fs::create_directories(root_ / "scratch" / "korvid.passfile");
  c = Run({"-password=secret", "-scratchdir=" + scratch}, style);
  // With both places blocked, generation fails, prints one line and leaves PassFile empty.
  EXPECT_FALSE(c->GeneratePassFile());
  // The system's own words for a directory in the way.
  std::string refused;
  try {
    // The same write is tried directly, so the expected message carries this system's own error
    // text.
    platform::WritePrivateFile(file, "x");
  } catch (const platform::EOSError& e) {
    refused = e.SystemText();
  }
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(out_.str(), "Cannot create " + file + ", " + refused + "\n");
  EXPECT_EQ(c->PassFile(), "");
}

}  // namespace
}  // namespace korvid
