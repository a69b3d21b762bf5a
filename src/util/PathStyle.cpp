/*
 * Implements the path rules as pure text operations chosen by a style argument, so the Windows and
 * POSIX rules both run on any host. NormalizePath splits a path into a root (drive, \\server\share
 * or a leading separator) and a rest, which ResolveSegments reduces to clean segments. The
 * client-path resolvers build on it in a fixed order: convert separators, put the session
 * directory in front of relative and rooted paths, then normalise. ExtendedPath falls back on
 * NormalizePath to find a network root written with '/'. Path lists are handled separately:
 * PreparePathList rewrites a raw list before SplitPathList splits it.
 */
#include "util/PathStyle.h"

namespace korvid::util {

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDriveLetter(const std::string& p) {
  return p.size() >= 2 && IsLetter(p[0]) && p[1] == ':';
}

// Windows takes both separators when it normalises.
bool IsAnySeparator(char c, PathStyle style) {
  // IsSeparator, by contrast, accepts only the native separator.
  return style == PathStyle::Windows ? (c == '\\' || c == '/') : c == '/';
}

// Splits `rest` into segments and resolves "." and "..". Leading ".." of a
// rooted path vanish (the root stays the root); of a relative path they stay.
std::vector<std::string> ResolveSegments(const std::string& rest, bool rooted, PathStyle style) {
  std::vector<std::string> out;
  size_t i = 0;
  // Using <= lets the text after the last separator form the final segment; i = j + 1 then moves
  // past the end. Doubled or leading separators give empty segments, which are skipped, so "a//b"
  // yields a, b.
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsAnySeparator(rest[j], style)) ++j;
    std::string seg = rest.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the segment before it unless that is itself a kept ".."; with nothing to
      // remove, a relative path keeps it ("../a/.." gives [".."]) and a rooted path discards it.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
      continue;
    }
    // Exactly one trailing dot is removed here; "a.." keeps both of its dots.
    if (style == PathStyle::Windows && seg.size() >= 2 && seg.back() == '.' &&
        seg[seg.size() - 2] != '.') {
      seg.pop_back();  // "name." is "name"
    }
    out.push_back(seg);
  }
  return out;
}

}  // namespace

char Separator(PathStyle style) {
  return style == PathStyle::Windows ? '\\' : '/';
}

bool IsSeparator(char c, PathStyle style) {
  return c == Separator(style);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    // The search resumes after the match, so replacements are never rescanned: ReplaceAll("aaa",
    // "aa", "a") gives "aa".
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string ToNativeSeparators(const std::string& path, PathStyle style) {
  std::string out = path;
  char from = style == PathStyle::Windows ? '/' : '\\';
  char to = Separator(style);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

bool IsDrivePath(const std::string& path, PathStyle style) {
  if (style == PathStyle::Windows) return HasDriveLetter(path);
  return !path.empty() && path[0] == '/';
}

// Examples: on Windows "C:/a/./b/../c." gives root "C:\" and segments a, c, so "C:\a\c"; on POSIX
// "/../x/" gives "/x/".
std::string NormalizePath(const std::string& path, PathStyle style) {
  if (path.empty()) return path;
  const char sep = Separator(style);
  std::string root;
  std::string rest;
  bool rooted = true;
  if (style == PathStyle::Windows) {
    if (StartsWith(path, "\\\\?\\") || StartsWith(path, "\\\\.\\")) return path;
    // Two leading separators of either kind start a network path: "//srv/share/x" gives root
    // "\\srv\share" and rest "/x"; with no share the root is "\\srv\" and the rest is empty.
    if (path.size() >= 2 && IsAnySeparator(path[0], style) && IsAnySeparator(path[1], style)) {
      // \\server\share is the root of a network path.
      size_t i = 2;
      std::string server, share;
      while (i < path.size() && !IsAnySeparator(path[i], style)) server += path[i++];
      while (i < path.size() && IsAnySeparator(path[i], style)) ++i;
      while (i < path.size() && !IsAnySeparator(path[i], style)) share += path[i++];
      root = "\\\\" + server;
      if (!share.empty()) root += "\\" + share;
      rest = path.substr(i);
      if (share.empty()) root += "\\";
    } else if (HasDriveLetter(path)) {
      // A drive letter always gets a root separator, so "c:foo" becomes "c:\foo".
      root = path.substr(0, 2) + "\\";
      rest = path.substr(2);
    } else if (IsAnySeparator(path[0], style)) {
      root = "\\";
      rest = path;
    } else {
      rooted = false;
      rest = path;
    }
  } else if (path[0] == '/') {
    root = "/";
    rest = path;
  } else {
    rooted = false;
    rest = path;
  }

  bool trailing = IsAnySeparator(path.back(), style);
  std::vector<std::string> segs = ResolveSegments(rest, rooted, style);
  // Unless a separator follows it, the last segment loses all trailing dots and blanks: "b. ."
  // becomes "b", and a segment of only dots and blanks, other than "..", disappears.
  if (style == PathStyle::Windows && !trailing && !segs.empty()) {
    std::string& last = segs.back();
    while (!last.empty() && (last.back() == '.' || last.back() == ' ') && last != "..") {
      last.pop_back();
    }
    if (last.empty()) segs.pop_back();
  }

  std::string out = root;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (!out.empty() && out.back() != sep) out += sep;
    out += segs[i];
  }
  if (trailing && !segs.empty()) out += sep;
  // With no segments left, the result is the root; for a relative path it is ".", or a single
  // separator when the input ended with one.
  if (out.empty()) out = rooted ? root : (trailing ? std::string(1, sep) : ".");
  return out;
}

std::string ExtendedPath(const std::string& path, PathStyle style) {
  if (style == PathStyle::Posix) return path;
  // This gives "X:" for a drive path, or the "\\server\share" head of a network path (the whole
  // path when there is no separator after the share), and is empty otherwise.
  auto drivePart = [](const std::string& p) -> std::string {
    if (HasDriveLetter(p)) return p.substr(0, 2);
    if (StartsWith(p, "\\\\")) {
      size_t server = p.find('\\', 2);
      if (server == std::string::npos) return p;
      size_t share = p.find('\\', server + 1);
      return share == std::string::npos ? p : p.substr(0, share);
    }
    return "";
  };
  std::string drive = drivePart(path);
  // A network root written with '/', such as "//srv/share", becomes visible only after
  // normalisation turns its separators into '\'.
  if (drive.empty()) drive = drivePart(NormalizePath(path, style));
  // The system takes an extended-length path literally: "/" is no
  // separator there.
  if (drive.size() == 2 && drive[1] == ':') return "\\\\?\\" + ToNativeSeparators(path, style);
  if (StartsWith(drive, "\\\\?\\")) return path;
  if (StartsWith(drive, "\\\\")) {
    // The two leading separators are replaced by the UNC prefix, so "\\srv\share\f" becomes
    // "\\?\UNC\srv\share\f".
    return "\\\\?\\UNC\\" + ToNativeSeparators(path.substr(2), style);
  }
  return path;
}

std::string DirectoryPart(const std::string& path, PathStyle style) {
  // On Windows a drive colon also ends the directory part, so "C:f.txt" splits into "C:" and
  // "f.txt".
  size_t pos = path.find_last_of(Separator(style));
  if (style == PathStyle::Windows) {
    size_t colon = path.find_last_of(':');
    if (colon != std::string::npos && (pos == std::string::npos || colon > pos)) pos = colon;
  }
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string FileNamePart(const std::string& path, PathStyle style) {
  return path.substr(DirectoryPart(path, style).size());
}

std::string JoinPath(const std::string& dir, const std::string& name, PathStyle style) {
  if (dir.empty()) return name;
  return IncludeTrailingSeparator(dir, style) + name;
}

std::string IncludeTrailingSeparator(const std::string& path, PathStyle style) {
  if (!path.empty() && IsSeparator(path.back(), style)) return path;
  return path + Separator(style);
}

std::string ExcludeTrailingSeparator(const std::string& path, PathStyle style) {
  if (!path.empty() && IsSeparator(path.back(), style)) return path.substr(0, path.size() - 1);
  return path;
}

std::string ResolveClientPath(const std::string& sessionDir, const std::string& path,
                              PathStyle style) {
  if (path.empty()) return std::string();
  // Example on Windows with sessionDir "D:\s\": "a/b" gives "D:\s\a\b", and the rooted "/x/../y"
  // becomes "D:\s" + "\x\..\y", which normalises to "D:\s\y". A drive path such as "E:\t" is only
  // normalised.
  std::string p = ToNativeSeparators(path, style);
  if (!IsDrivePath(p, style)) {
    if (IsSeparator(p[0], style)) {
      p = ExcludeTrailingSeparator(sessionDir, style) + p;
    } else {
      p = sessionDir + p;
    }
  }
  return NormalizePath(p, style);
}

std::string ResolveClientDir(const std::string& sessionDir, const std::string& dir,
                             PathStyle style) {
  std::string d = dir.empty() ? sessionDir : ResolveClientPath(sessionDir, dir, style);
  return IncludeTrailingSeparator(d, style);
}

std::string ResolveClientFilePath(const std::string& sessionDir, const std::string& dir,
                                  const std::string& name, PathStyle style) {
  if (name.empty()) return std::string();
  if (dir.empty()) return ResolveClientPath(sessionDir, name, style);
  return sessionDir + IncludeTrailingSeparator(ToNativeSeparators(dir, style), style) + name;
}

bool IsInsideDirectory(const std::string& path, const std::string& root, PathStyle style) {
  // The added separator makes a sibling that shares the prefix fail and lets the root itself pass.
  // With root "/s/a/", "/s/ab" becomes "/s/ab/" and does not match, while "/s/a" becomes "/s/a/"
  // and does.
  return StartsWith(IncludeTrailingSeparator(NormalizePath(path, style), style), root);
}

std::vector<std::string> SplitPathList(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (text[i] == '\r' || text[i] == '\n')) ++i;
    std::string item;
    char quote = 0;
    while (i < n) {
      char c = text[i];
      // Inside quotes, every byte, line breaks included, is copied until the same quote character
      // closes the stretch.
      if (quote) {
        item += c;
        ++i;
        if (c == quote) quote = 0;
        continue;
      }
      if (c == ';' || c == '\r' || c == '\n') break;
      if (c == '"' || c == '\'') quote = c;
      item += c;
      ++i;
    }
    if (i < n && text[i] == ';') ++i;
    // Example: `a;"b;c";;d` yields a, "b;c" with its quotes kept, and d; the empty item between
    // the two ';' is dropped.
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::string PreparePathList(const std::string& paths, const std::string& installDir,
                            PathStyle style) {
  static const std::string kDriveMarker = "__x@x_drive_x@x__\\";
  std::string s = paths;
  if (style == PathStyle::Windows) {
    // Example: "C:\a:/b" becomes "C" + marker + "a:/b", then "C" + marker + "a;\b", then
    // "C:\a;\b". The marker contains no ':' or '/', so the two middle steps leave it alone.
    s = ReplaceAll(s, ":\\", kDriveMarker);
    s = ReplaceAll(s, ":", ";");
    s = ReplaceAll(s, "/", "\\");
    s = ReplaceAll(s, kDriveMarker, ":\\");
  } else {
    s = ReplaceAll(s, ":", ";");
    s = ReplaceAll(s, "\\", "/");
  }
  // This runs after the separator steps, so installDir itself is not rewritten; removing its
  // trailing separator keeps "$(KORVID)\bin" from ending up with a doubled separator.
  return ReplaceAll(s, "$(KORVID)", ExcludeTrailingSeparator(installDir, style));
}

std::string AppendPath(const std::string& list, const std::string& path) {
  std::string out = list;
  AppendPathTo(out, path);
  return out;
}

void AppendPathTo(std::string& list, const std::string& path) {
  if (path.empty()) return;
  if (!list.empty() && list.back() != ';') list += ';';
  list += path;
}

std::vector<std::string> SplitSearchPath(const std::string& value) {
  std::vector<std::string> out;
  const char sep = platform::PathListSeparator();
  size_t start = 0;
  for (;;) {
    const size_t end = value.find(sep, start);
    // When no separator is left, end is npos and substr takes the rest of the value. An empty
    // value therefore gives one empty item, and a trailing separator gives an empty last item.
    out.push_back(value.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace korvid::util
