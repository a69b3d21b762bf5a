// The flat JSON layouts of the listing methods, decoded; remote path joining.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/KorvidClient.h"
#include "client/TimeStamp.h"

namespace korvid::client {

inline constexpr int32_t kAttrHidden = 2;
inline constexpr int32_t kAttrDirectory = 16;
inline constexpr int32_t kAttrReparsePoint = 1024;
inline constexpr int32_t kAttrAll = 511;
inline constexpr int32_t kErrDirectoryNotFound = 5;

struct TRemoteEntry {
  std::string Name;
  int32_t Attr = 0;
  TTimeStamp Stamp;
  int64_t Size = 0;
  bool IsDir() const { return (Attr & kAttrDirectory) != 0; }
};

struct TRemoteListing {
  std::string Dir;  // the resolved directory, as the server reports it
  std::vector<TRemoteEntry> Entries;
};

// Decodes the ListFilesEx layout (leading directory, then 6 elements per
// entry) and the ListFiles layout (2 or 5 per entry). Throws
// std::invalid_argument for an array that does not follow it.
TRemoteListing ParseListFilesEx(const TJson& array);
TRemoteListing ParseListFiles(const TJson& array, bool withTimeStamps);
// The answer of Files.ListTree: the directory, then path (below it, "/"-
// separated), attributes, date, time and size per entry.
TRemoteListing ParseListTree(const TJson& array);
// Decodes the GetEnvEx layout: names and values alternating.
std::vector<std::pair<std::string, std::string>> ParseEnvPairs(const TJson& array);

// `rel` beneath the remote directory `dir` ("" is the session scratch
// directory), joined with "/".
std::string RemoteChild(const std::string& dir, const std::string& rel);

struct TRemoteTreeEntry {
  std::string RelPath;  // "/"-separated, relative to the listed root
  bool IsDir = false;
  int64_t Size = 0;
  TTimeStamp Stamp;
  bool IsLink = false;  // a link to a directory (links to files list as files)
};

}  // namespace korvid::client
