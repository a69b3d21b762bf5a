/*
 * Parses and formats "HOST[:PORT]" texts and the sectioned profile file, and resolves paths
 * written in a profile. ParseHostPort splits on brackets or on a single colon and hands the port
 * text to ParsePort. ParseProfiles walks the text line by line, strips whole-line and trailing
 * comments with Trim and WithoutComment, and fills the section opened by the last "[NAME]" line,
 * checking each key with IsProfileKey. Malformed input in the parsers ends in ETargetError.
 * ProfilePath and UserConfigFile build filesystem paths, using the native path style for
 * separators.
 */
#include "client/Target.h"

#include <algorithm>
#include <vector>

#include "client/Settings.h"
#include "platform/Env.h"
#include "platform/NativePaths.h"
#include "util/PathStyle.h"

namespace korvid::client {

namespace {
// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line endings parses
// like one with LF; an all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}
}  // namespace

int ParsePort(const std::string& text, const std::string& what) {
  // The five-digit cap keeps std::stoi within int before the range test; "0" and "99999" pass the
  // digit test and are refused by the range test below.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw ETargetError(what + ": not a port number: '" + text + "'");
  }
  int port = std::stoi(text);
  if (port < 1 || port > 65535) {
    throw ETargetError(what + ": port out of range 1..65535: " + text);
  }
  return port;
}

THostPort ParseHostPort(const std::string& text) {
  const std::string what = "host '" + text + "'";
  if (text.find('\0') != std::string::npos) throw ETargetError("host: holds a NUL byte");
  THostPort out;
  // Bracketed form: the host is what lies between '[' and the first ']', e.g. "[::1]:8080" gives
  // host "::1" and port 8080, while "[::1]" leaves Port empty.
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) throw ETargetError(what + ": no closing ']'");
    out.Host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw ETargetError(what + ": ':' expected after ']'");
      out.Port = ParsePort(rest.substr(1), what);
    }
  } else {
    size_t colon = text.find(':');
    // Exactly one colon means HOST:PORT ("box:22"); two or more, as in "fe80::1", are taken as a
    // bare IPv6 address without a port.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      out.Host = text.substr(0, colon);
      out.Port = ParsePort(text.substr(colon + 1), what);
    } else {
      out.Host = text;  // a name, an IPv4 address, or an IPv6 address without a port
    }
  }
  // Catches "", "[]" and ":22", which all leave the host empty.
  if (out.Host.empty()) throw ETargetError(what + ": no host name or address");
  return out;
}

std::string FormatHostPort(const std::string& host, int port) {
  // Any colon marks an IPv6 address and gets brackets, so the result parses back through
  // ParseHostPort, e.g. ("::1", 22) gives "[::1]:22".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsProfileKey(const std::string& key) {
  const std::vector<std::string>& keys = SettingKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string WithoutComment(const std::string& line) {
  // The scan starts at index 1, so a '#' in the first column is never cut here; e.g. "port = 1 #
  // x" gives "port = 1 ".
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

TProfiles ParseProfiles(const std::string& text, const std::string& path) {
  TProfiles profiles;
  TProfileSection* section = nullptr;
  size_t lineNo = 0;
  size_t pos = 0;
  // The text is split on '\n' only; a last line without a newline is still read, and pos then
  // moves past the end so the loop stops.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    if (raw.find('\0') != std::string::npos) throw ETargetError(where + "NUL byte in the line");
    const std::string whole = Trim(raw);
    // Whole-line comments are dropped before the trailing-comment cut; since `whole` starts with a
    // non-blank character that WithoutComment keeps, `line` is never empty and front() below is
    // safe.
    if (whole.empty() || whole[0] == '#' || whole[0] == ';') continue;
    const std::string line = Trim(WithoutComment(whole));
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        throw ETargetError(where + "a section is written [NAME]");
      }
      const std::string name = Trim(line.substr(1, line.size() - 2));
      if (profiles.count(name)) throw ETargetError(where + "section [" + name + "] given twice");
      // The pointer into the std::map stays valid when later sections are inserted, because map
      // insertion does not move existing elements.
      section = &profiles[name];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) throw ETargetError(where + "KEY = VALUE expected");
    if (!section) throw ETargetError(where + "setting before the first [SECTION]");
    // Only the first '=' splits, so a value may itself hold '=', e.g. "password = a=b" stores
    // "a=b".
    const std::string key = Trim(line.substr(0, eq));
    if (!IsProfileKey(key)) throw ETargetError(where + "unknown key '" + key + "'");
    if (section->count(key)) throw ETargetError(where + "'" + key + "' given twice");
    (*section)[key] = Trim(line.substr(eq + 1));
  }
  return profiles;
}

std::string ProfilePath(const std::string& value, const std::string& profileFile,
                        const std::string& home) {
  // "~/x" becomes home + "/x" and a path starting with '/' is kept; otherwise the value is joined
  // to the profile file's directory, and a profile path without any separator leaves the value
  // unchanged. On Windows both '/' and '\\' separate.
  if (value.rfind("~/", 0) == 0) return home + value.substr(1);
  if (!value.empty() && value.front() == '/') return value;
  const bool windows = platform::NativePathStyle() == platform::KPathStyle::Windows;
  size_t slash = profileFile.find_last_of(windows ? "/\\" : "/");
  if (slash == std::string::npos) return value;
  return profileFile.substr(0, slash + 1) + value;
}

std::string UserConfigFile(const std::string& name) {
  // An empty base means no configuration directory is known, and callers get "" rather than a path
  // relative to the working directory.
  const std::string base = platform::UserConfigDirectory();
  if (base.empty()) return "";
  const util::PathStyle style = platform::NativePathStyle();
  return util::JoinPath(util::JoinPath(base, "korvid", style), name, style);
}

}  // namespace korvid::client
