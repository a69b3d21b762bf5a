/*
 * Builds the server's settings from command-line arguments, then an optional configuration file,
 * then built-in defaults, and finally secures a password, prompting for one if needed. Most Apply
 * helpers set a field only while it is still unset (-1, empty or no value), so the first source to
 * give a value wins: the command line beats the file, and an earlier line beats a later one.
 * TConfigurationHost supplies the current directory, executable path, path style, output stream,
 * exit and prompt, so a host other than the process can drive the whole sequence. Password hashes
 * are wiped when the object is destroyed, and argument copies are wiped after Init.
 */
#include "server/ServerConfiguration.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "platform/PrivateFile.h"
#include "rpc/KeyedHash.h"
#include "util/PathStyle.h"
#include "util/RAConstants.h"
#include "util/TextCodec.h"

namespace korvid {

namespace {

// Set by the constructor; an unchanged value means no launcher was given.
constexpr const char* kNoDebugLauncher = "vcybq-hgafzvbe-sxwuylpl@ogj";

// Overwrites the bytes before clearing, because clear alone leaves the old text in the string's
// buffer.
void Wipe(std::string& s) {
  platform::SecureWipe(s.data(), s.size());
  s.clear();
}

// The integer reader of the whole server (util::TryStrToInt). Every setting
// read with it takes only non-negative values, so the hexadecimal values
// that read as negative are refused as well.
std::optional<int32_t> ParseInt32(const std::string& text) {
  int32_t value = 0;
  // Any text TryStrToInt refuses becomes nullopt, which each caller reports as invalid.
  if (!util::TryStrToInt(text, value)) return std::nullopt;
  return value;
}

// A backslash separates only in Windows style; in POSIX style it is an ordinary file-name
// character.
bool IsAnySeparator(char c, util::PathStyle style) {
  return c == '/' || (style == util::PathStyle::Windows && c == '\\');
}

}  // namespace

// Picks one of three forms before normalizing. A Windows UNC path ("\\srv\share") or a drive path
// ("D:\a") is kept as given. A Windows path rooted at a separator ("\tools") takes the drive of
// currentDir, so "C:\work" gives "C:\tools". Anything else is appended to currentDir after a
// separator.
std::string ExpandPath(const std::string& path, const std::string& currentDir,
                       util::PathStyle style) {
  const char sep = util::Separator(style);
  std::string full;
  const bool windows = style == util::PathStyle::Windows;
  const bool unc = windows && path.size() >= 2 && IsAnySeparator(path[0], style) &&
                   IsAnySeparator(path[1], style);
  if (unc || util::IsDrivePath(path, style)) {
    full = path;
  } else if (windows && !path.empty() && IsAnySeparator(path[0], style)) {
    // Rooted on the current drive.
    full = (currentDir.size() >= 2 && currentDir[1] == ':' ? currentDir.substr(0, 2) : "") + path;
  } else {
    full = currentDir + sep + path;
  }
  return util::NormalizePath(full, style);
}

TConfigurationHost TConfigurationHost::ForThisProcess(const std::string& argv0) {
  TConfigurationHost host;
  host.CurrentDir = platform::CurrentDirectory();
  host.ExecutablePath =
      ExpandPath(platform::ProgramPath(argv0), host.CurrentDir, platform::NativePathStyle());
  host.Style = platform::NativePathStyle();
  host.Out = &std::cout;
  host.Exit = [](int code) {
    std::cout.flush();
    std::exit(code);
  };
  // Only a process host prompts; a host without Prompt leaves the password unset (see Init).
  host.Prompt = PromptPassword;
  return host;
}

// The install directory is the executable path up to its last separator, for example
// "/opt/korvid/bin/korvid" gives "/opt/korvid/bin/". An executable path with no separator leaves
// only the separator itself.
TServerConfiguration::TServerConfiguration(TConfigurationHost host)
    : host_(std::move(host)), out_(host_.Out ? *host_.Out : std::cout) {
  const std::string& exe = host_.ExecutablePath;
  std::size_t dirEnd = exe.size();
  while (dirEnd > 0 && !IsAnySeparator(exe[dirEnd - 1], host_.Style)) --dirEnd;
  FInstallDir = exe.substr(0, dirEnd);
  // Windows takes "/" as well; the directory is shown with its own separator.
  if (host_.Style == util::PathStyle::Windows) {
    FInstallDir = util::ToNativeSeparators(FInstallDir, host_.Style);
  }
  if (FInstallDir.empty() || FInstallDir.back() != Separator()) FInstallDir += Separator();
  const std::string suffix = host_.Style == util::PathStyle::Windows ? ".exe" : "";
  debugAgent32_ = FInstallDir + "dbgagent32" + suffix;
  debugAgent64_ = FInstallDir + "dbgagent64" + suffix;
  // The sentinel lets ApplyDefaults tell an untouched launcher from a set one and clear it.
  FDebugLauncher = kNoDebugLauncher;
  FRewritePatch = FInstallDir + "rewrite.patch";
}

TServerConfiguration::~TServerConfiguration() {
  Wipe(FPassKey);
  Wipe(FPassword);
}

// The arguments are taken by value so these copies, which may hold a password, can be wiped once
// Init has used them.
std::unique_ptr<TServerConfiguration> TServerConfiguration::ForThisProcess(
    std::vector<std::string> args, const std::string& argv0) {
  auto config = std::make_unique<TServerConfiguration>(TConfigurationHost::ForThisProcess(argv0));
  config->Init(args);
  for (auto& a : args) Wipe(a);
  return config;
}

char TServerConfiguration::Separator() const {
  return util::Separator(host_.Style);
}

std::string TServerConfiguration::Absolute(const std::string& path) const {
  return ExpandPath(path, host_.CurrentDir, host_.Style);
}

// Takes the text after the last separator up to its first dot, so "C:\k\korvid.exe" and
// "korvid.v2" both give "korvid", and a name without a dot is kept whole.
std::string TServerConfiguration::ExecutableBaseName() const {
  const std::string& exe = host_.ExecutablePath;
  std::size_t start = exe.size();
  while (start > 0 && !IsAnySeparator(exe[start - 1], host_.Style)) --start;
  std::string name = exe.substr(start);
  return name.substr(0, name.find('.'));
}

// When the host has no Exit, this returns and the caller must stop on its own; ApplyArgument does
// this by returning false.
void TServerConfiguration::Exit(int code) {
  out_.flush();
  if (host_.Exit) host_.Exit(code);
}

// The order matters for the set-once rule: arguments first, then the file, then defaults for
// whatever is still unset, then the password prompt.
void TServerConfiguration::Init(const std::vector<std::string>& args) {
  std::string configFile;
  for (const std::string& arg : args) {
    // A help request or an invalid option stops here, so no file is read and no prompt is shown
    // even if the host's Exit returned.
    if (!ApplyArgument(arg, configFile)) return;
  }
  // Without a usable -config, the default file is the install directory plus the base name plus
  // ".config", for example "/opt/korvid/bin/korvid.config". It is read only if it exists.
  if (configFile.empty()) configFile = FInstallDir + ExecutableBaseName() + ".config";
  if (platform::FileExists(configFile)) ReadConfigurationFile(configFile);
  ApplyDefaults();
  // The password is still empty here when neither the arguments nor the file gave a usable
  // password or passfile.
  if (FPassword.empty()) {
    // Without a prompt (library use) no password is set and no client is
    // accepted.
    if (!host_.Prompt) return;
    std::optional<std::string> typed = host_.Prompt();
    if (!typed) {
      // Nobody answered the prompt: never serve with a password no one chose.
      out_ << "No password entered; use -password or -passfile\n";
      Exit(1);
      return;
    }
    // An empty line is still an answer and is applied like any other text.
    ApplyPassword(*typed);
    Wipe(*typed);
  }
  out_.flush();
}

bool TServerConfiguration::ApplyArgument(const std::string& arg, std::string& configFile) {
  // Splits at the first '='. For "-port=8080", the name is "-port" and the value is "8080". A bare
  // "-port" has an empty name, matches no value option, and ends as an invalid option.
  std::size_t eq = arg.find('=');
  const std::string name = eq == std::string::npos ? std::string() : arg.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
  // Unlike the value options, a later -config replaces an earlier one. A missing file clears any
  // earlier choice, so the default file is used.
  if (name == "-config") {
    std::string path = Absolute(value);
    if (platform::FileExists(path)) {
      configFile = path;
    } else {
      out_ << "File does not exist: " << path << ", ignored\n";
      configFile.clear();
    }
    return true;
  }
  using THelper = void (TServerConfiguration::*)(const std::string&);
  // Each helper decides for itself whether a repeated option is ignored.
  static const std::pair<const char*, THelper> kValueOptions[] = {
      {"-port", &TServerConfiguration::ApplyPort},
      {"-scratchdir", &TServerConfiguration::ApplyScratchDir},
      {"-debugport", &TServerConfiguration::ApplyDebugPort},
      {"-libextension", &TServerConfiguration::ApplyLibExtension},
      {"-tarcommand", &TServerConfiguration::ApplyTarCommand},
      {"-password", &TServerConfiguration::ApplyPassword},
      {"-passfile", &TServerConfiguration::ApplyPassFile},
      {"-tlscert", &TServerConfiguration::ApplyTlsCert},
      {"-tlskey", &TServerConfiguration::ApplyTlsKey},
      {"-bind", &TServerConfiguration::ApplyBind},
      {"-log", &TServerConfiguration::ApplyLogFile},
      {"-kernelgrace", &TServerConfiguration::ApplyKernelGrace},
      {"-sessionkernels", &TServerConfiguration::ApplySessionKernels},
      {"-kernels", &TServerConfiguration::ApplyKernels},
  };
  for (const auto& [option, helper] : kValueOptions) {
    if (name == option) {
      (this->*helper)(value);
      return true;
    }
  }
  // Flags are compared with the whole argument, so "-verbose=1" is an invalid option.
  if (arg == "-verbose") {
    FVerbose = true;
    return true;
  }
  if (arg == "-unrestricted") {
    FRestricted = false;
    return true;
  }
  if (arg == "-tls") {
    tls_ = true;
    return true;
  }
  if (arg == "-tlsrequired") {
    tlsRequired_ = true;
    return true;
  }
  if (arg == "-endprograms") {
    endPrograms_ = true;
    return true;
  }
  // The usual spellings of a request for help are one: "--help" must not be
  // an "Invalid option".
  if (arg == "-help" || arg == "--help" || arg == "-h" || arg == "-?") {
    PrintUsage(out_);
    Exit(0);
    // Returns false so that Init stops, even when the host's Exit does not end the process.
    return false;
  }
  out_ << "Invalid option: " << arg << "; use korvid -help for Help\n";
  Exit(1);
  return false;
}

void TServerConfiguration::ReadConfigurationFile(const std::string& path) {
  // Throws when the file exists but cannot be read; the program entry reports it.
  const std::vector<std::string> lines =
      util::SplitLines(util::DecodeTextFile(platform::ReadWholeFile(path)));
  // Untrimmed key and value texts of the lines holding "=".
  std::vector<std::pair<std::string, std::string>> entries;
  // Only lines holding '=' become entries, so a flag key such as "tls" needs a value. Any value
  // sets it, except that endprograms reads its value.
  for (const std::string& line : lines) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  using THelper = void (TServerConfiguration::*)(const std::string&);
  static const std::pair<const char*, THelper> kValueKeys[] = {
      {"port", &TServerConfiguration::ApplyPort},
      {"scratchdir", &TServerConfiguration::ApplyScratchDir},
      {"debugport", &TServerConfiguration::ApplyDebugPort},
      {"libextension", &TServerConfiguration::ApplyLibExtension},
      {"tarcommand", &TServerConfiguration::ApplyTarCommand},
      {"password", &TServerConfiguration::ApplyPassword},
      {"passfile", &TServerConfiguration::ApplyPassFile},
      {"tlscert", &TServerConfiguration::ApplyTlsCert},
      {"tlskey", &TServerConfiguration::ApplyTlsKey},
      {"bind", &TServerConfiguration::ApplyBind},
      {"log", &TServerConfiguration::ApplyLogFile},
      {"kernelgrace", &TServerConfiguration::ApplyKernelGrace},
      {"sessionkernels", &TServerConfiguration::ApplySessionKernels},
      {"kernels", &TServerConfiguration::ApplyKernels},
  };
  for (const auto& [rawKey, rawValue] : entries) {
    // Keys are trimmed and lowercased, so " Port =8080" sets the port.
    const std::string key = util::AsciiLower(util::TrimBlanks(rawKey));
    if (key.empty()) continue;
    // A key given twice takes the value of its first line.
    std::string value;
    for (const auto& [otherKey, otherValue] : entries) {
      // The comparison uses the untrimmed key, ignoring ASCII case. Because each helper sets its
      // field only once, a later duplicate changes nothing in either case.
      if (util::SameTextAscii(otherKey, rawKey)) {
        value = util::TrimBlanks(otherValue);
        break;
      }
    }
    if (key == "unrestricted") {
      FRestricted = false;
      continue;
    }
    if (key == "tls") {
      tls_ = true;
      continue;
    }
    if (key == "tlsrequired") {
      tlsRequired_ = true;
      continue;
    }
    if (key == "endprograms") {
      // "endprograms", "endprograms=yes"; "no", "0", "false" or "off" leave it off.
      const std::string v = util::AsciiLower(value);
      // "endprograms=yes" and "endprograms=anything" turn it on; "endprograms=Off" leaves it off,
      // since the value is lowercased first.
      endPrograms_ = !(v == "no" || v == "0" || v == "false" || v == "off");
      continue;
    }
    for (const auto& [name, helper] : kValueKeys) {
      if (key == name) {
        (this->*helper)(value);
        break;
      }
    }
    // The value may be a password, so it is wiped after use.
    Wipe(value);
  }
}

void TServerConfiguration::ApplyDefaults() {
  if (FPort == -1) FPort = kDefaultPort;
  if (FScratchDir.empty()) FScratchDir = FInstallDir + "scratch-dir" + Separator();
  // A -debugport with a bad value, such as "-debugport=abc", is reported but still leaves port
  // debugging on, so the default port is used.
  if (FDebugWithPort && FDebugPort == -1) FDebugPort = kDefaultDebugPort;
  if (FDebugLauncher == kNoDebugLauncher) FDebugLauncher.clear();
  if (!FLibExtensions) FLibExtensions = std::vector<std::string>{"dll"};
  // The self-signed pair is made where the server may write: a service
  // started by systemd with a state directory keeps it there, not beside the
  // executable (read-only for the service's user).
  std::string pairDir = FInstallDir;
  if (std::optional<std::string> state = platform::GetEnvVar("STATE_DIRECTORY")) {
    // systemd lists several state directories separated by colons.
    std::string first = state->substr(0, state->find(':'));
    if (!first.empty()) pairDir = util::IncludeTrailingSeparator(first, host_.Style);
  }
  // For example, "korvid.crt" and "korvid.key" end up in the chosen directory.
  if (tlsCert_.empty()) tlsCert_ = pairDir + ExecutableBaseName() + ".crt";
  if (tlsKey_.empty()) tlsKey_ = pairDir + ExecutableBaseName() + ".key";
  if (kernelGrace_ == -1) kernelGrace_ = kDefaultKernelGrace;
  if (sessionKernels_ == -1) sessionKernels_ = kDefaultSessionKernels;
  if (kernels_ == -1) kernels_ = kDefaultKernels;
}

void TServerConfiguration::ApplyPort(const std::string& value) {
  if (FPort != -1) return;
  auto number = ParseInt32(value);
  // A TCP port is 16 bits: a larger number would listen on another port.
  if (number && *number > 0 && *number <= 65535) FPort = *number;
  // The message is printed only when no port has been set; a port already given returns earlier
  // without one.
  if (FPort == -1) out_ << "Invalid port: " << value << ", ignored\n";
}

// Unlike a port, zero is accepted for counts and grace periods. The first valid value wins.
void TServerConfiguration::ApplyCount(const std::string& value, int32_t& field, const char* what) {
  if (field != -1) return;
  auto number = ParseInt32(value);
  if (number && *number >= 0) field = *number;
  if (field == -1) out_ << "Invalid " << what << ": " << value << ", ignored\n";
}

void TServerConfiguration::ApplyKernelGrace(const std::string& value) {
  ApplyCount(value, kernelGrace_, "kernel grace period");
}

void TServerConfiguration::ApplySessionKernels(const std::string& value) {
  ApplyCount(value, sessionKernels_, "debugger kernels per session");
}

void TServerConfiguration::ApplyKernels(const std::string& value) {
  ApplyCount(value, kernels_, "debugger kernels in all");
}

void TServerConfiguration::ApplyScratchDir(const std::string& value) {
  // An empty value is ignored, so a later source can still set the directory.
  if (!FScratchDir.empty() || value.empty()) return;
  std::string dir = value;
  const char sep = Separator();
  // Foreign separators become native ones, so on Windows "C:/tmp/k" becomes "C:\tmp\k\" once the
  // trailing separator is added.
  const char other = sep == '\\' ? '/' : '\\';
  for (char& c : dir) {
    if (c == other) c = sep;
  }
  dir = Absolute(dir);
  if (dir.back() != sep) dir += sep;
  FScratchDir = dir;
}

void TServerConfiguration::ApplyDebugPort(const std::string& value) {
  // Set even when the value is invalid or a port was already given, so ApplyDefaults can supply
  // the default port.
  FDebugWithPort = true;
  if (FDebugPort != -1) return;
  auto number = ParseInt32(value);
  if (number && *number >= 0) FDebugPort = *number;
  if (FDebugPort == -1) out_ << "Invalid port: " << value << ", ignored\n";
}

void TServerConfiguration::ApplyBind(const std::string& value) {
  // Checked when the server starts to listen: a bad address stops the start.
  if (bind_.empty()) bind_ = value;
}

void TServerConfiguration::ApplyLogFile(const std::string& value) {
  if (FLogFile.empty() && !value.empty()) FLogFile = Absolute(value);
}

void TServerConfiguration::ApplyLibExtension(const std::string& value) {
  if (FLibExtensions) return;
  // "dll" always comes first. "so,dylib" gives {dll, so, dylib}, ",so" gives {dll, so}, and an
  // empty value gives {dll, ""}.
  const std::string text = (!value.empty() && value[0] == ',') ? "dll" + value : "dll," + value;
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // On the last item the comma position is npos, and substr then takes the rest of the text.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  FLibExtensions = std::move(items);
}

void TServerConfiguration::ApplyTarCommand(const std::string& value) {
  if (FTarCommand.empty()) FTarCommand = Absolute(value);
}

void TServerConfiguration::ApplyTlsCert(const std::string& value) {
  if (!tlsCert_.empty() || value.empty()) return;
  tlsCert_ = Absolute(value);
  // Naming a certificate or a key turns TLS on without -tls.
  tls_ = true;
}

void TServerConfiguration::ApplyTlsKey(const std::string& value) {
  if (!tlsKey_.empty() || value.empty()) return;
  tlsKey_ = Absolute(value);
  tls_ = true;
}

void TServerConfiguration::ApplyPassword(const std::string& value) {
  // A password and a passfile exclude each other; whichever comes first is kept.
  if (!FPassword.empty() || !FPassFile.empty()) return;
  // Only hashes are kept. The pass key is the hash of the plain text, and the stored password is
  // the hash of the pass key.
  FPassKey = rpc::KeyedHash(value);
  FPassword = rpc::KeyedHash(FPassKey);
  // Characters, not bytes: UTF-8 continuation bytes do not count.
  passwordChars_ = 0;
  // For example, "pé" is the bytes 70 C3 A9. A9 is a continuation byte, so the count is 2.
  for (unsigned char c : value) passwordChars_ += (c & 0xC0) != 0x80;
}

void TServerConfiguration::ApplyPassFile(const std::string& value) {
  if (!FPassFile.empty() || !FPassword.empty()) return;
  // The path is not made absolute, so a relative name is looked up from the process's current
  // directory.
  if (!platform::FileExists(value)) {
    out_ << "File does not exist: " << value << ", ignored\n";
    return;
  }
  try {
    std::string bytes = platform::ReadWholeFile(value);
    // The file holds the pass key itself, not a password, so it is hashed only once. This matches
    // what GeneratePassFile writes.
    FPassKey = util::Cp1252ToUtf8(bytes);
    Wipe(bytes);
    FPassword = rpc::KeyedHash(FPassKey);
  } catch (const std::exception&) {
    Wipe(FPassKey);
    Wipe(FPassword);
  }
  if (!FPassword.empty()) {
    FPassFile = value;
  } else {
    out_ << "Invalid passfile: " << value << ", ignored\n";
  }
}

// Writes the pass key in Windows-1252, the form ApplyPassFile reads back. It tries the install
// directory first and then the scratch directory, and reports only the second failure. An existing
// passfile counts as success.
bool TServerConfiguration::GeneratePassFile() {
  if (!FPassFile.empty()) return true;
  const std::string name = ExecutableBaseName() + ".passfile";
  std::string bytes = util::Utf8ToCp1252(FPassKey);
  std::string path = FInstallDir + name;
  bool written = false;
  try {
    platform::WritePrivateFile(path, bytes);
    written = true;
  } catch (const platform::EOSError&) {
  }
  if (!written) {
    path = FScratchDir + name;
    try {
      platform::WritePrivateFile(path, bytes);
      written = true;
    } catch (const platform::EOSError& e) {
      out_ << "Cannot create " << path << ", " << e.SystemText() << "\n";
      out_.flush();
    }
  }
  Wipe(bytes);
  if (written) FPassFile = path;
  return written;
}

bool TServerConfiguration::ValidLibExtension(const std::string& Ext) const {
  // Before ApplyDefaults fills the list, no extension is valid. The comparison ignores ASCII case.
  if (!FLibExtensions) return false;
  for (const std::string& item : *FLibExtensions) {
    if (util::SameTextAscii(item, Ext)) return true;
  }
  return false;
}

void PrintUsage(std::ostream& out) {
  auto option = [&](const std::string& name, const std::string& text) {
    std::string column = "  " + name;
    // resize pads each name to a 23-character column. A name longer than 21 characters would be
    // cut.
    column.resize(23, ' ');
    out << column << text << "\n";
  };
  auto more = [&](const std::string& text) { out << std::string(23, ' ') << text << "\n"; };
  out << "Usage: korvid [options>]\n";
  out << "\n";
  out << "where <options> include:\n";
  option("-port=<nnnnn>",
         "Specify the port number, default=" + std::to_string(TServerConfiguration::kDefaultPort));
  option("-bind=<address>", "Listen on this address only (IPv4 or IPv6), default is");
  more("every local address");
  option("-scratchdir=<dir>", "Specify the parent directory for client temporary files");
  option("-unrestricted", "Allow put and remove file(s) operation outside client");
  more("temporary files directory, default is not allowed");
  option("-password=<text>", "Specify the remote profile login password, default is");
  more("to prompt for the login password");
  option("-passfile=<file>", "Specify the remote profile login passfile, default is");
  more("to prompt for the login password");
  option("-tls", "Accept TLS connections beside plain ones, default is");
  more("plain connections only");
  option("-tlscert=<file>", "Specify the TLS certificate (PEM), default is a");
  more("self-signed one made beside the server on first start");
  option("-tlskey=<file>", "Specify the private key (PEM) of the TLS certificate");
  option("-tlsrequired", "Refuse connections without TLS, default is to accept");
  more("both TLS and plain connections");
  option("-endprograms", "End the programs started with Run when the server stops,");
  more("default is to leave them running");
  option("-kernelgrace=<sec>", "Seconds a debugger kernel is kept unused after its session");
  more("has ended, default=" + std::to_string(TServerConfiguration::kDefaultKernelGrace));
  option("-sessionkernels=<n>", "Debugger kernels one session may run at once,");
  more("default=" + std::to_string(TServerConfiguration::kDefaultSessionKernels));
  option("-kernels=<n>", "Debugger kernels all sessions may run at once,");
  more("default=" + std::to_string(TServerConfiguration::kDefaultKernels));
  option("-config=<file>", "Specify the default settings");
  option("-log=<file>", "Append the operator log to this file, default is");
  more("standard error");
  option("-help", "Print this help screen");
  out << "\n";
  out.flush();
}

std::optional<std::string> PromptPassword() {
  std::string line;
  bool read = false;
  try {
    // TEchoOff lasts until the end of this block, so echo comes back before returning. Any
    // exception, such as a failure to turn echo off, counts as no answer.
    platform::TEchoOff echoOff;
    std::cout << "Connection Profile password <press Enter for no password>: " << std::flush;
    // Only a whole line is an answer; any other result, such as end of input, makes Init exit with
    // code 1.
    read = platform::ReadInputLine(line) == platform::KInputResult::Line;
    // The newlines move later output off the prompt line.
    std::cout << "\n\n" << std::flush;
  } catch (const std::exception&) {
  }
  if (!read) return std::nullopt;
  return line;
}

}  // namespace korvid
