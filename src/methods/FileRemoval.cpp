// Removal: single files, filtered trees with their emptied ancestors, and the
// clean that keeps only what the client still deploys.
#include <algorithm>

#include "methods/FileOperations.h"
#include "methods/FileService.h"
#include "methods/SessionPaths.h"
#include "platform/Files.h"
#include "util/PathStyle.h"
#include "util/TextCodec.h"

namespace korvid::methods {

namespace {

// The same refusal text is handed to the restricted-mode checks of RemoveFile, RemoveFiles and
// CleanDir.
const char* const kDeleteOutside =
    "Deleting file(s) in directory outside '%s' is not allowed; KorvidServer is running in "
    "restricted mode";

// A keep list larger than this is refused rather than held in memory.
constexpr size_t kMaxKeepListBytes = 64u << 20;

// The lines of a keep list: a byte-order mark selects UTF-8 or UTF-16,
// otherwise UTF-8 with a Windows-1252 fall-back; CR LF, LF or CR end a line.
std::vector<std::string> ReadKeepLines(rpc::TInStream* stream) {
  std::string bytes;
  // A null stream reads nothing, so the keep list then comes from empty text.
  if (stream) {
    char buf[65536];
    for (;;) {
      int64_t n = stream->Read(buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      // The size is checked after each append, so the list is refused on the first read that
      // pushes it past 64 MiB, even by one byte.
      if (bytes.size() > kMaxKeepListBytes) {
        throw std::runtime_error("The keep list is larger than 64 MiB");
      }
    }
  }
  return util::SplitLines(util::DecodeTextFile(bytes));
}

}  // namespace

bool TFileService::RemoveFile(const std::string& Path, rpc::TCallback* ListenerCallback) {
  const std::string path = paths_.ResolvePath(Path);
  paths_.CheckRestrictedEntry(path, kDeleteOutside);
  // Only a delete that succeeded is reported, as [false, directory, name]; the answer below is
  // true either way.
  if (platform::DeleteFilePath(paths_.ExtendedPath(path)) && ListenerCallback) {
    ListenerCallback->Execute(
        rpc::TJson::array({false, util::DirectoryPart(path, platform::NativePathStyle()),
                           util::FileNamePart(path, platform::NativePathStyle())}));
  }
  return true;
}

bool TFileService::RemoveFiles(const std::string& Dir, bool IncludeSubDir,
                               const rpc::TJson& FilterList, rpc::TCallback* ListenerCallback) {
  const std::string dir = paths_.ResolveDir(Dir);
  paths_.CheckRestricted(dir, kDeleteOutside);
  // RemoveParents is true here, so directories emptied by this removal and their emptied ancestors
  // go too.
  return RemoveTree(dir, IncludeSubDir, ListenerCallback, FilterList, true);
}

bool TFileService::ListDirectoryChecked(const std::string& Dir, bool IncludeSubDirs,
                                        const rpc::TJson& Filter,
                                        std::vector<TListEntry>& Entries) {
  // Listing errors are handled by RunRecordingErrors with lastError_, as in RemoveTree, instead of
  // leaving this call directly.
  return RunRecordingErrors<bool>(lastError_, [&] {
    Entries = ListDirectory(Dir, IncludeSubDirs, Filter);
    return true;
  });
}

bool TFileService::RemoveTree(const std::string& DirIn, bool IncludeSubDir,
                              rpc::TCallback* Callback, const rpc::TJson& Filter,
                              bool RemoveParents) {
  bool result = true;
  bool askStop = false;
  bool notifyStop = false;
  const std::string dir = util::IncludeTrailingSeparator(DirIn, platform::NativePathStyle());
  // A failure is recorded; the removal of parents is then left out.
  result = RunRecordingErrors<bool>(lastError_, [&] {
    std::vector<TListEntry> entries;
    if (ListDirectoryChecked(dir, IncludeSubDir, Filter, entries)) {
      for (const TListEntry& e : entries) {
        // Without a listener, or after it answered 4, every entry is removed unasked.
        int32_t code = 1;
        if (Callback && !askStop) {
          code =
              ReplyCode(Callback->Execute(rpc::TJson::array({true, dir, e.Name, e.IsDirectory})));
          if (code == 4) {
            askStop = true;
            code = 1;
          }
        }
        // Reply 3 ends the whole pass; any code other than 1 (say 2) skips just this entry.
        if (code == 3) break;
        if (code != 1) continue;
        const std::string path = dir + e.Name;
        if (e.IsDirectory && e.IsLink) {
          // A link to a directory goes as a link: its target is not ours to empty.
          if (platform::DeleteFilePath(paths_.ExtendedPath(path))) {
            NotifyListener(Callback, notifyStop, rpc::TJson::array({false, path, ""}));
          }
        } else if (e.IsDirectory) {
          // Each subdirectory is removed with RemoveParents false, and result takes the value of
          // the most recent one.
          result = RemoveTree(path, IncludeSubDir, Callback, Filter, false);
          // The directory goes only if the pass left it empty; one still holding filtered-out
          // files stays without error.
          if (platform::RemoveEmptyDirectory(paths_.ExtendedPath(path))) {
            NotifyListener(Callback, notifyStop, rpc::TJson::array({false, path, ""}));
          }
        } else if (platform::DeleteFilePath(paths_.ExtendedPath(path))) {
          NotifyListener(Callback, notifyStop, rpc::TJson::array({false, dir, e.Name}));
        }
      }
    }
    return result;
  });

  // Parents are tried only when the whole pass succeeded.
  if (RemoveParents && result) result = RemoveEmptyParents(dir, Callback, notifyStop);
  return result;
}

// Dir and its ancestors below the session directory, as long as they are
// empty; never the session directory itself.
bool TFileService::RemoveEmptyParents(const std::string& Dir, rpc::TCallback* Callback,
                                      bool& NotifyStop) {
  return RunRecordingErrors<bool>(lastError_, [&] {
    const std::string root = paths_.ScratchDir();
    std::string d = util::ExcludeTrailingSeparator(Dir, platform::NativePathStyle());
    // The walk climbs while the path still starts with the scratch directory, one directory level
    // per turn.
    while (util::StartsWith(d, root)) {
      const std::string ext = paths_.ExtendedPath(d);
      // A directory that could not be removed but no longer exists is passed over and the climb
      // goes on; an existing one that would not go ends it.
      if (platform::RemoveEmptyDirectory(ext)) {
        NotifyListener(Callback, NotifyStop, rpc::TJson::array({false, d, ""}));
      } else if (platform::DirectoryExists(ext)) {
        break;
      }
      d = util::ExcludeTrailingSeparator(util::DirectoryPart(d, platform::NativePathStyle()),
                                         platform::NativePathStyle());
    }
    return true;
  });
}

bool TFileService::CleanDir(const std::string& Dir, rpc::TInStream* Stream,
                            rpc::TCallback* ListenerCallback) {
  // The client's own spelling of Dir is kept unresolved so that keep lines written with it can be
  // cut to a relative part: with Dir "work" and a line "work/a.txt" in native separators, the line
  // becomes "a.txt" and is kept as ResolvePath(dir + "a.txt").
  std::string prefix = util::ToNativeSeparators(Dir, platform::NativePathStyle());
  const std::string dir = paths_.ResolveDir(Dir);
  // A missing directory counts as cleaned, before any restricted-mode check.
  if (!platform::DirectoryExists(paths_.ExtendedPath(dir))) return true;
  paths_.CheckRestricted(dir, kDeleteOutside);
  prefix = util::IncludeTrailingSeparator(prefix, platform::NativePathStyle());
  std::vector<std::string> keep;
  for (std::string line : ReadKeepLines(Stream)) {
    line = util::ToNativeSeparators(line, platform::NativePathStyle());
    if (util::StartsWith(line, prefix)) line = line.substr(prefix.size());
    keep.push_back(paths_.ResolvePath(dir + line));
  }
  // CleanDirectory finds kept paths by binary search and lower_bound, so the list must be sorted.
  std::sort(keep.begin(), keep.end());
  bool isEmpty = false;
  // removeSelf is true, so an emptied dir is removed as well.
  CleanDirectory(dir, keep, ListenerCallback, isEmpty, true);
  return true;
}

}  // namespace korvid::methods
