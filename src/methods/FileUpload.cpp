// Uploads: a client stream or a file already on the server copied into the
// session's scratch tree and stamped with the client's time.
#include <exception>

#include "methods/FileService.h"
#include "methods/SessionPaths.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/OpenFile.h"
#include "util/RAUtils.h"

namespace korvid::methods {

namespace {

const char* const kCopyOutside =
    "Copying file(s) to directory outside '%s' is not allowed; KorvidServer is running in "
    "restricted mode";

// A file on the server read as an upload source.
class TFileSource : public rpc::TInStream {
 public:
  explicit TFileSource(platform::TFile file) : file_(std::move(file)) {}
  int64_t Read(void* buf, int64_t count) override { return file_.Read(buf, count); }
  void Close() { file_.Close(); }

 private:
  platform::TFile file_;
};

// An absent stream reads as empty.
class TEmptySource : public rpc::TInStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
};

}  // namespace

bool TFileService::PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                           int32_t TSTime, int64_t Size, rpc::TInStream* Stream, int32_t Flags,
                           rpc::TCallback* ListenerCallback) {
  const std::string target = paths_.ResolveFilePath(Dir, Name);
  paths_.CheckRestricted(target, kCopyOutside);
  TEmptySource empty;
  const bool copied = util::WriteStreamToFile(target, TSDate, TSTime, Size,
                                              Stream ? *Stream : empty, Flags, ListenerCallback);
  if (!copied) return true;
  bool result = true;
  switch (Flags) {
    case 2:
      util::SetLastWriteTime(paths_.ExtendedPath(target), util::TSToDateTime(TSDate, TSTime));
      break;
    case 3:
    case 5: {
      // The uploaded program runs, and is deleted whatever its outcome.
      std::exception_ptr error;
      try {
        result = runUploaded_(target);
      } catch (...) {
        error = std::current_exception();
      }
      platform::DeleteFilePath(paths_.ExtendedPath(target));
      if (error) std::rethrow_exception(error);
      break;
    }
    default:
      break;
  }
  return result;
}

bool TFileService::PutRemoteFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                                 int32_t TSTime, int64_t Size, const std::string& Path,
                                 rpc::TCallback* ListenerCallback) {
  const std::string target = paths_.ResolveFilePath(Dir, Name);
  paths_.CheckRestricted(target, kCopyOutside);
  const std::string source = paths_.ExtendedPath(paths_.ResolvePath(Path));
  platform::TFile file;
  try {
    file = platform::TFile::Open(source, {.SharingLocks = true});
  } catch (const platform::EOSError& e) {
    throw std::runtime_error("Cannot open file \"" + source + "\". " + util::FileErrorText(e));
  }
  TFileSource reader(std::move(file));
  try {
    util::WriteStreamToFile(target, TSDate, TSTime, Size, reader, 0, ListenerCallback);
  } catch (...) {
    try {
      reader.Close();
    } catch (...) {
    }
    throw;
  }
  try {
    reader.Close();
  } catch (...) {
  }
  return true;
}

}  // namespace korvid::methods
