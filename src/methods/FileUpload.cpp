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

// WriteStreamToFile confined to the session in restricted mode: a link that
// leads out while the upload runs is refused as the check refuses it.
bool WriteConfined(TSessionPaths& paths, const std::string& target, int32_t TSDate, int32_t TSTime,
                   int64_t Size, rpc::TInStream& source, int32_t Flags, rpc::TCallback* callback) {
  const std::optional<platform::TConfinement> confine = paths.Confinement();
  try {
    return util::WriteStreamToFile(target, TSDate, TSTime, Size, source, Flags, callback,
                                   confine ? &*confine : nullptr);
  } catch (const platform::EOSError& e) {
    if (e.Kind() == platform::EOSErrorKind::OutsideRoot) throw paths.Refusal(kCopyOutside);
    throw;
  }
}

}  // namespace

bool TFileService::PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                           int32_t TSTime, int64_t Size, rpc::TInStream* Stream, int32_t Flags,
                           rpc::TCallback* ListenerCallback) {
  const std::string target = paths_.ResolveFilePath(Dir, Name);
  paths_.CheckRestricted(target, kCopyOutside);
  TEmptySource empty;
  const bool copied = WriteConfined(paths_, target, TSDate, TSTime, Size, Stream ? *Stream : empty,
                                    Flags, ListenerCallback);
  if (!copied) return true;
  bool result = true;
  switch (Flags) {
    case 2:
      // The stamp is on already: the new file got it before it took the
      // target's place (a second stamp by path could follow a link made
      // meanwhile).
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
    WriteConfined(paths_, target, TSDate, TSTime, Size, reader, 0, ListenerCallback);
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
