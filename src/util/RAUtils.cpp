#include "util/RAUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/FreePort.h"
#include "platform/OpenFile.h"
#include "platform/ReplaceFile.h"
#include "util/FileMask.h"

namespace korvid::util {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
}

// Constant-initialised: other modules convert times during their own start-up.
constexpr int64_t kEpochOfDateTime = DaysFromCivil(1899, 12, 30);

// True when a kept path lies beneath `dir` (a directory path without
// trailing separator); `keep` is sorted.
bool KeepsSomethingBeneath(const std::vector<std::string>& keep, const std::string& dir) {
  const std::string prefix = IncludeTrailingSeparator(dir, platform::NativePathStyle());
  auto it = std::lower_bound(keep.begin(), keep.end(), prefix);
  return it != keep.end() && StartsWith(*it, prefix);
}

std::string CannotCreateText(const std::string& path, const platform::EOSError& error) {
  return "Cannot create file \"" + path + "\". " + FileErrorText(error);
}

}  // namespace

std::string FileErrorText(const platform::EOSError& error) {
  if (error.Kind() == platform::EOSErrorKind::SharingConflict) {
    return "The process cannot access the file because it is being used by another process";
  }
  return error.SystemText();
}

void NotifyListener(rpc::TCallback* callback, bool& silenced, const rpc::TJson& message) {
  if (callback == nullptr || silenced) return;
  if (ReplyCode(callback->Execute(message)) == 4) silenced = true;
}

uint16_t GetFreePort() {
  return platform::ProbeFreeTcpPort();
}

void DateTimeToTS(TDateTime value, int32_t& date, int32_t& time) {
  int64_t ms = std::llround(value * kMsPerDay);
  date = static_cast<int32_t>(ms / kMsPerDay + kDateDelta);
  time = static_cast<int32_t>(ms % kMsPerDay);
}

TDateTime TSToDateTime(int32_t date, int32_t time) {
  if (time < 0 || date <= 0 || time >= kMsPerDay) {
    char text[96];
    std::snprintf(text, sizeof text, "'%d.%d' is not a valid timestamp", date, time);
    throw EConvertError(text);
  }
  return (static_cast<double>(static_cast<int64_t>(date) - kDateDelta) * kMsPerDay + time) /
         kMsPerDay;
}

TDateTime CivilToDateTime(const platform::TCivilTime& t) {
  int64_t days = DaysFromCivil(t.Year, t.Month, t.Day) - kEpochOfDateTime;
  int64_t ms =
      ((static_cast<int64_t>(t.Hour) * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Millisecond;
  return (static_cast<double>(days) * kMsPerDay + static_cast<double>(ms)) / kMsPerDay;
}

platform::TCivilTime DateTimeToCivil(TDateTime value) {
  int64_t ms = std::llround(value * kMsPerDay);
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  platform::TCivilTime t;
  CivilFromDays(days + kEpochOfDateTime, t.Year, t.Month, t.Day);
  t.Millisecond = static_cast<int32_t>(rest % 1000);
  rest /= 1000;
  t.Second = static_cast<int32_t>(rest % 60);
  rest /= 60;
  t.Minute = static_cast<int32_t>(rest % 60);
  t.Hour = static_cast<int32_t>(rest / 60);
  return t;
}

TDateTime UtcToLocalDateTime(const platform::TUtcTime& utc) {
  return CivilToDateTime(platform::UtcToLocal(utc));
}

platform::TUtcTime LocalDateTimeToUtc(TDateTime value) {
  return platform::LocalToUtc(DateTimeToCivil(value));
}

TDateTime NowLocal() {
  return UtcToLocalDateTime(platform::NowUtc());
}

std::string ExtendedPath(const std::string& path) {
  return util::ExtendedPath(path, platform::NativePathStyle());
}

std::vector<TListEntry> ListDirectory(const std::string& dir, bool includeSubDirs,
                                      const rpc::TJson& filter) {
  std::optional<TFileMask> mask;
  if (filter.is_array() && !filter.empty()) {
    const rpc::TJson& first = filter[0];
    mask.emplace(first.is_string() ? first.get<std::string>() : first.dump());
  }
  std::vector<TListEntry> out;
  for (const platform::TDirEntry& e : platform::ListDirectoryIfExists(ExtendedPath(dir))) {
    const bool link = (e.Info.Attr & platform::kAttrReparsePoint) != 0;
    if (e.Info.IsDirectory()) {
      if (includeSubDirs) out.push_back(TListEntry{e.Name, true, link});
    } else if (!mask || mask->Matches(e.Name)) {
      out.push_back(TListEntry{e.Name, false, link});
    }
  }
  return out;
}

void SetLastWriteTime(const std::string& path, TDateTime value) {
  if (!platform::FileExists(path)) {
    throw std::runtime_error("The specified file was not found: " + path);
  }
  try {
    platform::TUtcTime utc = LocalDateTimeToUtc(value);
    platform::SetFileMTime(path, utc.Sec, utc.Nsec);
  } catch (const platform::EOSError&) {
    // The change itself failing is not reported.
  }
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
  if (!TryStrToInt(text, code)) throw EConvertError("'" + text + "' is not a valid integer value");
  return code;
}

namespace {

// Progress is reported per block of this size while a listener watches.
constexpr int64_t kProgressBlock = 16384;
// With nobody watching, the copy reads at least this much before a write.
constexpr int64_t kBulkBlock = 1 << 20;

int64_t ReadSource(rpc::TInStream& source, char* buf, int64_t count, bool& clientGone) {
  try {
    return source.Read(buf, count);
  } catch (const rpc::ERpcError&) {
    clientGone = true;
    throw;
  }
}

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
int64_t FillBulk(rpc::TInStream& source, char* buf, int64_t cap, int64_t total, int64_t size,
                 bool& clientGone) {
  int64_t room = cap;
  if (size > total && (size - total) % kProgressBlock == 0) room = std::min(room, size - total);
  const int64_t want = std::min(room, kBulkBlock);
  int64_t used = 0;
  while (used < want) {
    int64_t n = ReadSource(source, buf + used, room - used, clientGone);
    if (n <= 0) break;
    used += n;
  }
  return used;
}

void WriteBlock(platform::TFileReplacement& file, const char* data, int64_t n) {
  try {
    file.Write(data, n);
  } catch (const platform::EOSError&) {
    throw std::runtime_error("Stream write error");
  }
}

}  // namespace

bool WriteStreamToFile(const std::string& target, int32_t TSDate, int32_t TSTime, int64_t Size,
                       rpc::TInStream& source, int32_t /*Flags*/, rpc::TCallback* callback,
                       const platform::TConfinement* confine) {
  bool result = false;
  int32_t status = Size != 0 ? 3 : 1;
  const std::string dir = DirectoryPart(target, platform::NativePathStyle());
  const std::string extDir = ExtendedPath(dir);
  // A confined replacement makes its directories itself, beneath its root.
  if (confine == nullptr && !extDir.empty() && !platform::DirectoryExists(extDir)) {
    platform::CreateDirectories(extDir);
  }

  // The bytes go to a temporary file beside the target, which takes the
  // target's place only at the end: until then the old file stays as it was.
  const std::string extTarget = ExtendedPath(target);
  platform::TFileReplacement file;
  try {
    file = platform::TFileReplacement::Begin(extTarget, confine);
  } catch (const platform::EOSError& e) {
    if (e.Kind() == platform::EOSErrorKind::OutsideRoot) throw;
    throw std::runtime_error(CannotCreateText(extTarget, e));
  }

  // Not zero-filled: every byte used is read into it first.
  const int64_t bulkSize = BulkBufferSize(Size);
  std::unique_ptr<char[]> buffer(
      new char[static_cast<size_t>(callback ? kProgressBlock : bulkSize)]);
  int64_t bufferSize = callback ? kProgressBlock : bulkSize;
  unsigned char header[4];
  int64_t headerLen = 0;
  bool clientGone = false;  // the connection failed under us: keep nothing
  std::exception_ptr error;
  try {
    auto call = [&](const rpc::TJson& message) {
      try {
        return callback->Execute(message);
      } catch (const rpc::ECallbackError&) {
        throw;  // the listener failed, the client is still there
      } catch (const rpc::ERpcError&) {
        clientGone = true;
        throw;
      }
    };
    if (callback) call(rpc::TJson(dir));
    bool silenced = false;
    int64_t total = 0;
    for (;;) {
      const bool watched = callback && !silenced;
      int64_t n;
      if (watched) {
        n = ReadSource(source, buffer.get(), kProgressBlock, clientGone);
      } else {
        if (bufferSize < bulkSize) {
          buffer.reset(new char[static_cast<size_t>(bulkSize)]);
          bufferSize = bulkSize;
        }
        n = FillBulk(source, buffer.get(), bufferSize, total, Size, clientGone);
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
          status = ReplyCode(call(rpc::TJson(std::to_string(total))));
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
  } catch (...) {
    error = std::current_exception();
  }

  buffer.reset();
  if (clientGone || status == 3) {
    // A lost connection or a cancel: the target stays as it was.
    file.Discard();
    if (error) std::rethrow_exception(error);
    return false;
  }
  try {
    file.SetMode(platform::DeployedFileMode(platform::LooksLikeProgram(header, headerLen)));
  } catch (const platform::EOSError&) {
    // The new file keeps the mode it was made with.
  }
  // The stamp goes on before the file takes the target's place; an invalid
  // pair leaves the completely written file unstamped.
  try {
    const platform::TUtcTime utc = LocalDateTimeToUtc(TSToDateTime(TSDate, TSTime));
    try {
      file.SetMTime(utc.Sec, utc.Nsec);
    } catch (const platform::EOSError&) {
      // The change itself failing is not reported.
    }
    result = true;
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  try {
    file.Commit();
  } catch (const platform::EOSError& e) {
    result = false;
    if (!error) error = std::make_exception_ptr(std::runtime_error(CannotCreateText(extTarget, e)));
  }
  if (error) std::rethrow_exception(error);
  return result;
}

bool CleanDirectory(const std::string& dirIn, const std::vector<std::string>& keep,
                    rpc::TCallback* callback, bool& isEmpty, bool removeSelf) {
  isEmpty = false;
  bool notifyStop = false;
  size_t removed = 0;
  const std::string dir = IncludeTrailingSeparator(dirIn, platform::NativePathStyle());
  std::vector<TListEntry> entries = ListDirectory(dir, true, nullptr);
  for (const TListEntry& e : entries) {
    const std::string path = dir + e.Name;
    if (std::binary_search(keep.begin(), keep.end(), path)) continue;
    if (e.IsDirectory && e.IsLink) {
      if (KeepsSomethingBeneath(keep, path)) continue;
      if (!platform::DeleteFilePath(ExtendedPath(path))) {
        throw TRAException("Unable to delete directory: " + path, 18);
      }
      ++removed;
      NotifyListener(callback, notifyStop, rpc::TJson::array({false, path, ""}));
    } else if (e.IsDirectory) {
      CleanDirectory(path, keep, callback, isEmpty, false);
      if (!isEmpty) continue;
      if (!platform::RemoveEmptyDirectory(ExtendedPath(path))) {
        throw TRAException("Unable to delete directory: " + path, 18);
      }
      ++removed;
      NotifyListener(callback, notifyStop, rpc::TJson::array({false, path, ""}));
    } else {
      if (!platform::DeleteFilePath(ExtendedPath(path))) {
        throw TRAException("Unable to delete file: " + path, 17);
      }
      ++removed;
      NotifyListener(callback, notifyStop, rpc::TJson::array({false, dir, e.Name}));
    }
  }
  isEmpty = removed == entries.size();
  if (removeSelf && isEmpty) {
    // A directory reached through a link: the link goes, as an entry would.
    const std::string self = ExcludeTrailingSeparator(dir, platform::NativePathStyle());
    const bool removedSelf = platform::IsSymLink(ExtendedPath(self))
                                 ? platform::DeleteFilePath(ExtendedPath(self))
                                 : platform::RemoveEmptyDirectory(ExtendedPath(dir));
    if (!removedSelf) {
      throw TRAException("Unable to delete directory: " + dir, 18);
    }
    if (callback && !notifyStop) callback->Execute(rpc::TJson::array({false, dir, ""}));
  }
  return true;
}

}  // namespace korvid::util
