/*
 * Reads and rewrites a pin file of "key fingerprint" lines, where the key is the host:port text
 * built by Key. Find scans the lines in order and returns the fingerprint of the first line whose
 * key matches. Store rebuilds the whole text: the new pin takes the place of the first matching
 * line, later lines with that key are dropped, and the pin is appended when no line matched. Store
 * then creates the parent directory if needed and writes the file in one go. Every call reads the
 * file again, so the object keeps nothing but the path between calls.
 */
#include "client/KnownHosts.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "client/Target.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "platform/NativePaths.h"

namespace korvid::client {

namespace {

// The lines of the file; none when it does not exist.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // A missing file reads as no lines, so Find gives nullopt and Store starts from an empty text.
  if (!platform::FileExists(path)) return lines;
  std::istringstream in(platform::ReadWholeFile(path));
  for (std::string line; std::getline(in, line);) {
    // Dropping a trailing CR makes a file with CRLF line ends yield the same keys as one with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The key of a line ("" for blank and comment lines) and its fingerprint.
std::pair<std::string, std::string> Split(const std::string& line) {
  // Blank and comment lines get an empty key, which never equals a Key result because that always
  // contains ":".
  if (line.empty() || line[0] == '#') return {};
  // The key ends at the first blank and the fingerprint is the next run of non-blanks: "h:1  AB
  // CD" gives {"h:1", "AB"}, and a line with no blank is a key with an empty fingerprint.
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  std::size_t start = line.find_first_not_of(' ', blank);
  std::string value = start == std::string::npos ? "" : line.substr(start);
  return {line.substr(0, blank), value.substr(0, value.find(' '))};
}

// Gives the text before the last separator, where a backslash also counts under Windows path
// style. It is empty when there is no separator or the separator is the first character, so
// "/known_hosts" gives "" and Store creates no directory.
std::string Parent(const std::string& path) {
  const bool windows = platform::NativePathStyle() == platform::KPathStyle::Windows;
  std::size_t slash = path.find_last_of(windows ? "/\\" : "/");
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string TKnownHosts::DefaultPath() {
  // An empty variable counts as unset and falls through to the configuration file.
  if (auto own = platform::GetEnvVar("KORVID_KNOWN_HOSTS"); own && !own->empty()) return *own;
  return UserConfigFile("known_hosts");
}

std::string TKnownHosts::Key(const std::string& host, int port) {
  // A host holding ':' that does not already start with '[' is taken as a bare IPv6 address:
  // ("::1", 443) and ("[::1]", 443) both give "[::1]:443".
  bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::string> TKnownHosts::Find(const std::string& host, int port) const {
  const std::string key = Key(host, port);
  for (const std::string& line : ReadLines(path_)) {
    auto [k, fingerprint] = Split(line);
    if (k == key) return fingerprint;
  }
  return std::nullopt;
}

void TKnownHosts::Store(const std::string& host, int port, const std::string& fingerprint) const {
  if (path_.empty()) throw std::runtime_error("No file for pinned TLS fingerprints (HOME unset)");
  const std::string key = Key(host, port);
  std::string text;
  bool replaced = false;
  for (const std::string& line : ReadLines(path_)) {
    if (Split(line).first == key) {
      // Only the first line with this key carries the new pin; the lines after it are dropped so
      // one pin stays per key.
      if (replaced) continue;
      text += key + " " + fingerprint + "\n";
      replaced = true;
    } else {
      // Comment, blank and other lines are copied as they are, so Store keeps them.
      text += line + "\n";
    }
  }
  if (!replaced) text += key + " " + fingerprint + "\n";
  const std::string dir = Parent(path_);
  // The directory is created only when it is missing; a failure throws and names both the
  // directory and the file.
  if (!dir.empty() && !platform::DirectoryExists(dir) && !platform::CreateDirectories(dir)) {
    throw std::runtime_error("Cannot create the directory " + dir + " for " + path_);
  }
  platform::WriteWholeFile(path_, text);
}

}  // namespace korvid::client
