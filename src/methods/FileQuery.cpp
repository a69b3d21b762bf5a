// The read side of the file service: downloads, existence tests, listings.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>

#include "methods/FileOperations.h"
#include "methods/FileService.h"
#include "methods/SessionPaths.h"
#include "platform/Files.h"
#include "platform/OpenFile.h"
#include "platform/ReplaceFile.h"
#include "rpc/JsonText.h"
#include "util/FileMask.h"
#include "util/PathStyle.h"
#include "util/RAConstants.h"
#include "util/RAUtils.h"

namespace korvid::methods {

namespace {

// Taken once when the module is initialised: the time reported for files that
// are not found.
const util::TDateTime gServerStartTime = util::NowLocal();

// A downloaded file. It holds a shared lock while open, so an upload that
// would replace it fails meanwhile.
class TFileDownload : public rpc::TOutStream {
 public:
  explicit TFileDownload(platform::TFile file) : file_(std::move(file)) {}
  int64_t Read(void* buf, int64_t count) override { return file_.Read(buf, count); }

 private:
  platform::TFile file_;
};

// The most bytes an entry of a tree listing takes in the answer's JSON
// text: its path as a JSON text, four numbers and the brackets and commas
// around them.
size_t TreeEntryBytes(const std::string& path) {
  return rpc::JsonTextBound(path) + 62;
}

// A number as written from a double-precision value: up to 15 significant
// digits, exponent form for larger values.
rpc::TJson DoubleNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return rpc::TJson::parse(text);
}

void AppendTimeStamp(rpc::TJson& out, const platform::TFileInfo& info) {
  int32_t date = 0, time = 0;
  util::DateTimeToTS(util::UtcToLocalDateTime({info.MTimeSec, info.MTimeNsec}), date, time);
  out.push_back(date);
  out.push_back(time);
}

// The listing attribute filter: hidden, system and directory entries only
// when Attr holds each of those bits the entry has.
bool PassesAttrFilter(uint32_t entryAttr, int32_t Attr) {
  const uint32_t special = platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;
  return (entryAttr & special & ~static_cast<uint32_t>(Attr)) == 0;
}

// The directory search of both listings. Empty when it finds nothing; an
// existing directory always holds "." which a search admitting directories
// finds, so such a search of an empty directory still counts as a find.
bool SearchDirectory(const std::string& extDir, int32_t Attr,
                     std::vector<platform::TDirEntry>& found) {
  found.clear();
  for (platform::TDirEntry& e : platform::ListDirectoryIfExists(extDir)) {
    // An upload in progress (or one a stopped server left) is nobody's file.
    if (platform::IsReplacementName(e.Name)) continue;
    if (PassesAttrFilter(e.Info.Attr, Attr)) found.push_back(std::move(e));
  }
  if (!found.empty()) return true;
  return (Attr & platform::kAttrDirectory) != 0 && platform::DirectoryExists(extDir);
}

}  // namespace

bool TFileService::GetFileInfo(const std::string& Path, double& Time, int64_t& Size,
                               int32_t& Attr) {
  Attr = 0;
  try {
    platform::TFileInfo info;
    if (platform::GetFileInfo(paths_.ExtendedPath(Path), info)) {
      Attr = static_cast<int32_t>(info.Attr);
      Size = info.Size;
      Time = util::UtcToLocalDateTime({info.MTimeSec, info.MTimeNsec});
      return true;
    }
  } catch (...) {
  }
  Size = -1;
  Time = gServerStartTime;
  return false;
}

std::unique_ptr<rpc::TOutStream> TFileService::GetFile(const std::string& Path, int32_t TSDate,
                                                       int32_t TSTime, bool NeedTranslation) {
  const std::string path = paths_.ResolvePath(Path);
  if (NeedTranslation) {
    util::TSToDateTime(TSDate, TSTime);
    throw ERemoteError::TextOnly("Unable to preprocess file '" + path +
                                 "' (Linux or Mac platform only)");
  }
  return std::make_unique<TFileDownload>(OpenForReading(paths_.ExtendedPath(path)));
}

bool TFileService::FileExists(std::string& Path, int32_t& TSDate, int32_t& TSTime, int64_t& Size,
                              int32_t& Attr, bool& NeedTranslation) {
  NeedTranslation = false;
  Size = -1;
  double time = gServerStartTime;
  bool result = false;
  Path = paths_.ResolvePath(Path);
  if (platform::FileExists(paths_.ExtendedPath(Path))) {
    int32_t attr = 0;
    result = GetFileInfo(Path, time, Size, attr);
    Attr = attr;
  }
  util::DateTimeToTS(time, TSDate, TSTime);
  return result;
}

bool TFileService::FileExistsEx(const std::string& Dir, const std::string& Name, int32_t& TSDate,
                                int32_t& TSTime, int64_t& Size, int32_t Flags) {
  Size = -1;
  double time = gServerStartTime;
  bool result = false;
  const std::string path = paths_.ResolveFilePath(Dir, Name);
  if (platform::FileExists(paths_.ExtendedPath(path))) {
    int32_t attr = 0;
    GetFileInfo(path, time, Size, attr);
    if (Flags & 2) Size = util::GetRANumber(path);
    result = true;
  } else if (Flags & 2) {
    // The first numbered variant of the base name stands for it.
    const std::string base = util::StripRASuffix(path);
    const std::string dir = util::DirectoryPart(base, platform::NativePathStyle());
    const std::string prefix =
        util::FileNamePart(base, platform::NativePathStyle()) + util::kRASuffix;
    for (const platform::TDirEntry& e : platform::ListDirectoryIfExists(paths_.ExtendedPath(dir))) {
      if (!util::StartsWith(e.Name, prefix)) continue;
      Size = util::GetRANumber(e.Name);
      time = util::UtcToLocalDateTime({e.Info.MTimeSec, e.Info.MTimeNsec});
      result = true;
      break;
    }
  }
  util::DateTimeToTS(time, TSDate, TSTime);
  return result;
}

bool TFileService::DirExists(const std::string& Directory) {
  return platform::DirectoryExists(paths_.ExtendedPath(paths_.ResolveDir(Directory)));
}

rpc::TJson TFileService::ListFiles(const std::string& Dir, int32_t Attr, bool IncludesTimeStamp) {
  rpc::TJson out = rpc::TJson::array();
  const std::string dir = paths_.ResolveDir(Dir);
  std::vector<platform::TDirEntry> entries;
  if (!SearchDirectory(paths_.ExtendedPath(dir), Attr, entries)) return out;
  out.push_back(dir);
  for (const platform::TDirEntry& e : entries) {
    std::string name = e.Name;
    double size = static_cast<double>(e.Info.Size);
    if (!e.Info.IsDirectory()) {
      if (Attr == platform::kAttrDirectory) continue;
      std::string base;
      int64_t number = 0;
      if (util::SplitRAName(e.Name, base, number)) {
        name = base;
        size = static_cast<double>(number);
      }
    }
    out.push_back(name);
    out.push_back(e.Info.Attr);
    if (IncludesTimeStamp) {
      AppendTimeStamp(out, e.Info);
      out.push_back(DoubleNumber(size));
    }
  }
  return out;
}

rpc::TJson TFileService::ListFilesEx(const std::string& Dir, int32_t Attr,
                                     const rpc::TJson& FilterList) {
  rpc::TJson out = rpc::TJson::array();
  const std::string dir = paths_.ResolveDir(Dir);
  const std::string ext = paths_.ExtendedPath(dir);
  if (!platform::DirectoryExists(ext)) {
    throw ERemoteError(kErrDirNotFound, "Directory does not exist: " + dir);
  }
  std::vector<platform::TDirEntry> entries;
  if (!SearchDirectory(ext, Attr, entries)) return out;
  std::optional<std::string> maskText;
  if (FilterList.is_array() && !FilterList.empty()) {
    maskText = FilterList[0].is_string() ? FilterList[0].get<std::string>() : FilterList[0].dump();
  }
  std::optional<util::TFileMask> mask;
  out.push_back(dir);
  for (const platform::TDirEntry& e : entries) {
    uint32_t attr = e.Info.Attr;
    if (!e.Info.IsDirectory()) {
      if (Attr == platform::kAttrDirectory) continue;
      if (maskText) {
        if (!mask) mask.emplace(*maskText);
        if (!mask->Matches(e.Name)) continue;
      }
      attr &= ~static_cast<uint32_t>(platform::kAttrReparsePoint);
    }
    out.push_back(e.Name);
    out.push_back(attr);
    AppendTimeStamp(out, e.Info);
    out.push_back(DoubleNumber(static_cast<double>(e.Info.Size)));
    out.push_back("f");
  }
  return out;
}

rpc::TJson TFileService::ListTree(const std::string& Dir) {
  return ListTreeWithin(Dir, {});
}

rpc::TJson TFileService::ListTreeWithin(const std::string& Dir, const TTreeLimits& limits) {
  const std::string dir = paths_.ResolveDir(Dir);
  const std::string ext = paths_.ExtendedPath(dir);
  if (!platform::DirectoryExists(ext)) return nullptr;
  rpc::TJson out = rpc::TJson::array();
  auto& items = *out.get_ptr<rpc::TJson::array_t*>();
  items.emplace_back(dir);
  // Directories still to list: the path below Dir ("/"-separated) and the
  // system's path. Links to directories are reported, not followed, so
  // that a loop of links ends.
  std::deque<std::pair<std::string, std::string>> pending{{"", ext}};
  size_t entries = 0;
  size_t bytes = TreeEntryBytes(dir);
  while (!pending.empty()) {
    auto [rel, native] = std::move(pending.front());
    pending.pop_front();
    // One that went away since it was seen is left out, as are uploads in
    // progress, which are nobody's files yet.
    for (const platform::TDirEntry& e : platform::ListDirectoryIfExists(native)) {
      if (platform::IsReplacementName(e.Name)) continue;
      if (++entries > limits.Entries) {
        throw std::runtime_error("Files.ListTree: more than " + std::to_string(limits.Entries) +
                                 " entries beneath " + dir);
      }
      std::string path = rel.empty() ? e.Name : rel + "/" + e.Name;
      bytes += TreeEntryBytes(path);
      if (bytes > limits.Bytes) {
        throw std::runtime_error("Files.ListTree: more than " + std::to_string(limits.Bytes) +
                                 " bytes of listing beneath " + dir);
      }
      uint32_t attr = e.Info.Attr;
      if (!e.Info.IsDirectory()) attr &= ~static_cast<uint32_t>(platform::kAttrReparsePoint);
      if (e.Info.IsDirectory() && !e.Info.IsLink) {
        pending.emplace_back(path, util::JoinPath(native, e.Name, platform::NativePathStyle()));
      }
      items.emplace_back(std::move(path));
      items.emplace_back(attr);
      AppendTimeStamp(out, e.Info);
      items.emplace_back(e.Info.Size);
    }
  }
  return out;
}

}  // namespace korvid::methods
