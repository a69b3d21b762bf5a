// Path rules as pure text functions. Each takes a style so that both the
// Windows rules (drive letters, "\", extended-length prefixes) and the POSIX
// rules can be exercised on every host; the server itself uses the host's
// style, platform::NativePathStyle().
#pragma once

#include <string>
#include <vector>

#include "platform/NativePaths.h"

namespace korvid::util {

using PathStyle = platform::KPathStyle;

char Separator(PathStyle style);
bool IsSeparator(char c, PathStyle style);

// Client separator conversion: Windows turns every "/" into "\", POSIX every
// "\" into "/".
std::string ToNativeSeparators(const std::string& path, PathStyle style);

// The "drive path" test of path resolution: a letter and ":" (Windows), an
// absolute path (POSIX).
bool IsDrivePath(const std::string& path, PathStyle style);

// Full-path normalisation without touching the file system. Windows: the
// GetFullPathName rule ("." and ".." resolved, repeated separators collapsed,
// trailing dots and blanks of a segment dropped, ".." never climbs above the
// drive or the \\server\share root). POSIX: "." and ".." resolved, repeated
// separators collapsed, ".." at the root stays at the root, links never
// followed. A trailing separator of the input is kept.
std::string NormalizePath(const std::string& path, PathStyle style);

// Extended-length form: "\\?\" before a drive path, "\\?\UNC\" for a network
// path, already extended paths unchanged (Windows); unchanged on POSIX.
std::string ExtendedPath(const std::string& path, PathStyle style);

// Up to and including the last separator (empty when there is none).
std::string DirectoryPart(const std::string& path, PathStyle style);
// After the last separator.
std::string FileNamePart(const std::string& path, PathStyle style);
std::string IncludeTrailingSeparator(const std::string& path, PathStyle style);
// `name` beneath `dir`: one separator between them (none added when `dir`
// ends with one); `name` alone for an empty `dir`.
std::string JoinPath(const std::string& dir, const std::string& name, PathStyle style);
std::string ExcludeTrailingSeparator(const std::string& path, PathStyle style);

// Case-sensitive prefix test; false when `text` is shorter than `prefix`.
bool StartsWith(const std::string& text, const std::string& prefix);
// Every occurrence of `from` replaced by `to` (exact, case-sensitive).
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// ---- Mapping client paths into a session scratch directory ----------------
// `sessionDir` always ends with a separator.

// A client path as a local absolute normalised path; empty for empty input.
// Relative paths land beneath sessionDir, rooted ones too (Windows); drive
// paths (POSIX: absolute paths) are used as they stand.
std::string ResolveClientPath(const std::string& sessionDir, const std::string& path,
                              PathStyle style);
// ResolveClientPath with a trailing separator; sessionDir for an empty input.
std::string ResolveClientDir(const std::string& sessionDir, const std::string& dir,
                             PathStyle style);
// `name` inside `dir`, textually joined beneath sessionDir; empty for an
// empty name; with an empty dir, ResolveClientPath of name.
std::string ResolveClientFilePath(const std::string& sessionDir, const std::string& dir,
                                  const std::string& name, PathStyle style);
// True when the normalised path (with trailing separator) lies in root (a
// directory with trailing separator); the root itself counts.
bool IsInsideDirectory(const std::string& path, const std::string& root, PathStyle style);

// ---- Path lists ---------------------------------------------------------------

// The directories of a search path (PATH) in order, split at the host's
// separator; empty items stay (they stand for the current directory).
std::vector<std::string> SplitSearchPath(const std::string& value);

// The list splitter: ";" and line breaks separate, line breaks before an item
// are skipped, empty items are dropped, and a double or single quote opens a
// stretch (closed by the same character) in which ";" does not separate; the
// quotes stay part of the item.
std::vector<std::string> SplitPathList(const std::string& text);

// The replacement steps applied to a path list before splitting: Windows keeps
// "X:\" intact (via the drive marker) and turns other ":" into ";", then "/"
// into "\"; POSIX turns every ":" into ";" and "\" into "/". Finally every
// "$(KORVID)" becomes installDir without its trailing separator.
std::string PreparePathList(const std::string& paths, const std::string& installDir,
                            PathStyle style);

// The list with `path` appended: the path alone for an empty list, the list
// unchanged for an empty path, else list + ";" + path (no second ";").
std::string AppendPath(const std::string& list, const std::string& path);
// The same, appending to `list` in place.
void AppendPathTo(std::string& list, const std::string& path);

}  // namespace korvid::util
