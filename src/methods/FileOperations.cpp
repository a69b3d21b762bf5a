#include "methods/FileOperations.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "methods/RemoteError.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/OpenFile.h"
#include "util/FileMask.h"
#include "util/OSFailure.h"
#include "util/PathStyle.h"
#include "util/RAConstants.h"
#include "util/RAUtils.h"

namespace korvid::methods {

namespace {

// True when a kept path lies beneath `dir` (a directory path without
// trailing separator); `keep` is sorted.
bool KeepsSomethingBeneath(const std::vector<std::string>& keep, const std::string& dir) {
  const std::string prefix = util::IncludeTrailingSeparator(dir, platform::NativePathStyle());
  auto it = std::lower_bound(keep.begin(), keep.end(), prefix);
  return it != keep.end() && util::StartsWith(*it, prefix);
}

std::string CannotCreateText(const std::string& path, const platform::EOSError& error) {
  return "Cannot create file \"" + path + "\". " + util::FileErrorText(error);
}

// Progress is reported per block of this size while a listener watches.
constexpr int64_t kProgressBlock = 16384;
// With nobody watching, the copy reads at least this much before a write.
constexpr int64_t kBulkBlock = 1 << 20;

// The bulk buffer for a file of `size` bytes: room for a whole data frame
// and more (2 * kBulkBlock); a file of at most one progress block, whose
// frames are never larger, makes do with two blocks.
int64_t BulkBufferSize(int64_t size) {
  if (size <= 0 || size > kProgressBlock) return 2 * kBulkBlock;
  return 2 * kProgressBlock;
}

// Fills `buf` (`cap` bytes) with at least kBulkBlock bytes (or `cap`) unless
// the stream ends first. With the full 2 * kBulkBlock every read has room for
// a whole data frame, so stream bytes go from the connection into this buffer
// without another copy. A stream that hands out whole progress blocks ends
// where a block-by-block copy would: exactly at `size` when `size` lies on a
// block boundary from `total`.
int64_t FillBulk(rpc::TInStream& source, char* buf, int64_t cap, int64_t total, int64_t size) {
  int64_t room = cap;
  if (size > total && (size - total) % kProgressBlock == 0) room = std::min(room, size - total);
  const int64_t want = std::min(room, kBulkBlock);
  int64_t used = 0;
  while (used < want) {
    int64_t n = source.Read(buf + used, room - used);
    if (n <= 0) break;
    used += n;
  }
  return used;
}

void WriteBlock(platform::TFileReplacement& file, const char* data, int64_t n) {
  if (util::OSFailure([&] { file.Write(data, n); })) {
    throw std::runtime_error("Stream write error");
  }
}

}  // namespace

std::vector<TListEntry> ListDirectory(const std::string& dir, bool includeSubDirs,
                                      const rpc::TJson& filter) {
  std::optional<util::TFileMask> mask;
  if (filter.is_array() && !filter.empty()) {
    const rpc::TJson& first = filter[0];
    mask.emplace(first.is_string() ? first.get<std::string>() : first.dump());
  }
  std::vector<TListEntry> out;
  for (const platform::TDirEntry& e : platform::ListDirectoryIfExists(util::ExtendedPath(dir))) {
    const bool link = (e.Info.Attr & platform::kAttrReparsePoint) != 0;
    if (e.Info.IsDirectory()) {
      if (includeSubDirs) out.push_back(TListEntry{e.Name, true, link});
    } else if (!mask || mask->Matches(e.Name)) {
      out.push_back(TListEntry{e.Name, false, link});
    }
  }
  return out;
}

platform::TFile OpenForReading(const std::string& extPath) {
  platform::TFile file;
  if (std::optional<platform::EOSError> failed =
          util::OSFailure([&] { file = platform::TFile::Open(extPath, {.SharingLocks = true}); })) {
    throw std::runtime_error("Cannot open file \"" + extPath + "\". " +
                             util::FileErrorText(*failed));
  }
  return file;
}

int32_t ReplyCode(const std::optional<rpc::TJson>& reply) {
  std::string text;
  if (reply) {
    if (reply->is_string()) {
      text = reply->get<std::string>();
    } else if (!reply->is_null()) {
      text = reply->dump();
    }
  }
  int32_t code;
  if (!util::TryStrToInt(text, code)) {
    throw util::EConvertError("'" + text + "' is not a valid integer value");
  }
  return code;
}

void NotifyListener(rpc::TCallback* callback, bool& silenced, const rpc::TJson& message) {
  if (callback == nullptr || silenced) return;
  if (ReplyCode(callback->Execute(message)) == 4) silenced = true;
}

bool WriteStreamToFile(const std::string& target, int32_t TSDate, int32_t TSTime, int64_t Size,
                       rpc::TInStream& source, rpc::TCallback* callback,
                       const platform::TConfinement* confine) {
  bool result = false;
  int32_t status = Size != 0 ? 3 : 1;
  const std::string dir = util::DirectoryPart(target, platform::NativePathStyle());
  const std::string extDir = util::ExtendedPath(dir);
  // A confined replacement makes its directories itself, beneath its root.
  if (confine == nullptr && !extDir.empty() && !platform::DirectoryExists(extDir)) {
    platform::CreateDirectories(extDir);
  }

  // The bytes go to a temporary file beside the target, which takes the
  // target's place only at the end: until then the old file stays as it was.
  const std::string extTarget = util::ExtendedPath(target);
  platform::TFileReplacement file;
  if (std::optional<platform::EOSError> failed =
          util::OSFailure([&] { file = platform::TFileReplacement::Begin(extTarget, confine); })) {
    if (failed->Kind() == platform::KOSErrorKind::OutsideRoot) throw *failed;
    throw std::runtime_error(CannotCreateText(extTarget, *failed));
  }

  // Not zero-filled: every byte used is read into it first.
  const int64_t bulkSize = BulkBufferSize(Size);
  std::unique_ptr<char[]> buffer(
      new char[static_cast<size_t>(callback ? kProgressBlock : bulkSize)]);
  int64_t bufferSize = callback ? kProgressBlock : bulkSize;
  unsigned char header[4];
  int64_t headerLen = 0;
  bool discard = false;  // the connection failed or the source was cut: keep nothing
  std::exception_ptr error;
  try {
    if (callback) callback->Execute(rpc::TJson(dir));
    bool silenced = false;
    int64_t total = 0;
    for (;;) {
      const bool watched = callback && !silenced;
      int64_t n;
      if (watched) {
        n = source.Read(buffer.get(), kProgressBlock);
      } else {
        if (bufferSize < bulkSize) {
          buffer.reset(new char[static_cast<size_t>(bulkSize)]);
          bufferSize = bulkSize;
        }
        n = FillBulk(source, buffer.get(), bufferSize, total, Size);
      }
      if (n > 0) {
        // The first block on its own: a file whose first block could not be
        // written is not kept.
        int64_t first = status == 3 ? std::min(n, kProgressBlock) : 0;
        if (first) WriteBlock(file, buffer.get(), first);
        status = 1;
        if (n > first) WriteBlock(file, buffer.get() + first, n - first);
        for (int64_t i = 0; headerLen < 4 && i < n; ++i) {
          header[headerLen++] = static_cast<unsigned char>(buffer[static_cast<size_t>(i)]);
        }
        total += n;
        if (watched) {
          status = ReplyCode(callback->Execute(rpc::TJson(std::to_string(total))));
          if (status == 4) {
            silenced = true;
            status = 1;
          } else if (status != 1) {
            break;
          }
        }
      }
      if (n == 0 || total == Size) break;
    }
  } catch (const rpc::ERpcError& e) {
    // Only the stream and the callback raise these. A listener that failed
    // (ECallbackError) leaves the client still there; anything else means
    // the connection is gone.
    discard = dynamic_cast<const rpc::ECallbackError*>(&e) == nullptr;
    error = std::current_exception();
  } catch (const ECutContent&) {
    discard = true;
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }

  buffer.reset();
  if (discard || status == 3) {
    // A lost connection, a cut source or a cancel: the target stays as it was.
    file.Discard();
    if (error) std::rethrow_exception(error);
    return false;
  }
  // A failed change of mode leaves the new file with the mode it was made with.
  util::OSFailure([&] {
    file.SetMode(platform::DeployedFileMode(platform::LooksLikeProgram(header, headerLen)));
  });
  // The stamp goes on before the file takes the target's place; an invalid
  // pair leaves the completely written file unstamped.
  if (const std::optional<util::TDateTime> stamp = util::TryTSToDateTime(TSDate, TSTime)) {
    const platform::TUtcTime utc = util::LocalDateTimeToUtc(*stamp);
    // The change itself failing is not reported.
    util::OSFailure([&] { file.SetMTime(utc.Sec, utc.Nsec); });
    result = true;
  } else if (!error) {
    error =
        std::make_exception_ptr(util::EConvertError(util::InvalidTimeStampText(TSDate, TSTime)));
  }
  if (std::optional<platform::EOSError> failed = util::OSFailure([&] { file.Commit(); })) {
    result = false;
    if (!error) {
      error = std::make_exception_ptr(std::runtime_error(CannotCreateText(extTarget, *failed)));
    }
  }
  if (error) std::rethrow_exception(error);
  return result;
}

void CleanDirectory(const std::string& dirIn, const std::vector<std::string>& keep,
                    rpc::TCallback* callback, bool& isEmpty, bool removeSelf) {
  isEmpty = false;
  bool notifyStop = false;
  size_t removed = 0;
  const std::string dir = util::IncludeTrailingSeparator(dirIn, platform::NativePathStyle());
  std::vector<TListEntry> entries = ListDirectory(dir, true, nullptr);
  for (const TListEntry& e : entries) {
    const std::string path = dir + e.Name;
    if (std::binary_search(keep.begin(), keep.end(), path)) continue;
    if (e.IsDirectory && e.IsLink) {
      if (KeepsSomethingBeneath(keep, path)) continue;
      if (!platform::DeleteFilePath(util::ExtendedPath(path))) {
        throw ERemoteError(kErrDirNotDeleted, "Unable to delete directory: " + path);
      }
      ++removed;
      NotifyListener(callback, notifyStop, rpc::TJson::array({false, path, ""}));
    } else if (e.IsDirectory) {
      CleanDirectory(path, keep, callback, isEmpty, false);
      if (!isEmpty) continue;
      if (!platform::RemoveEmptyDirectory(util::ExtendedPath(path))) {
        throw ERemoteError(kErrDirNotDeleted, "Unable to delete directory: " + path);
      }
      ++removed;
      NotifyListener(callback, notifyStop, rpc::TJson::array({false, path, ""}));
    } else {
      if (!platform::DeleteFilePath(util::ExtendedPath(path))) {
        throw ERemoteError(kErrFileNotDeleted, "Unable to delete file: " + path);
      }
      ++removed;
      NotifyListener(callback, notifyStop, rpc::TJson::array({false, dir, e.Name}));
    }
  }
  isEmpty = removed == entries.size();
  if (removeSelf && isEmpty) {
    // A directory reached through a link: the link goes, as an entry would.
    const std::string self = util::ExcludeTrailingSeparator(dir, platform::NativePathStyle());
    const bool removedSelf = platform::IsSymLink(util::ExtendedPath(self))
                                 ? platform::DeleteFilePath(util::ExtendedPath(self))
                                 : platform::RemoveEmptyDirectory(util::ExtendedPath(dir));
    if (!removedSelf) {
      throw ERemoteError(kErrDirNotDeleted, "Unable to delete directory: " + dir);
    }
    if (callback && !notifyStop) callback->Execute(rpc::TJson::array({false, dir, ""}));
  }
}

}  // namespace korvid::methods
