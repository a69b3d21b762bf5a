// Uploads: a client stream or a file already on the server copied into the
// session's scratch tree and stamped with the client's time.
#include "methods/FileOperations.h"
#include "methods/FileService.h"
#include "methods/SessionPaths.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/OpenFile.h"
#include "platform/ReplaceFile.h"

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
                   int64_t Size, rpc::TInStream& source, rpc::TCallback* callback) {
  const std::optional<platform::TConfinement> confine = paths.Confinement();
  try {
    return WriteStreamToFile(target, TSDate, TSTime, Size, source, callback,
                             confine ? &*confine : nullptr);
  } catch (const platform::EOSError& e) {
    if (e.Kind() == platform::KOSErrorKind::OutsideRoot) throw paths.Refusal(kCopyOutside);
    throw;
  }
}

}  // namespace

bool TFileService::PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                           int32_t TSTime, int64_t Size, rpc::TInStream* Stream, int32_t Flags,
                           rpc::TCallback* ListenerCallback) {
  const std::string target = paths_.ResolveFilePath(Dir, Name);
  // Where the write is confined, it refuses a path that leads out before it
  // makes anything, in the same words: the check would walk the path twice.
  if (!platform::ConfinementEnforced()) paths_.CheckRestricted(target, kCopyOutside);
  TEmptySource empty;
  const bool copied = WriteConfined(paths_, target, TSDate, TSTime, Size, Stream ? *Stream : empty,
                                    ListenerCallback);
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
      struct TDeleteAfterRun {
        std::string Path;
        ~TDeleteAfterRun() { platform::DeleteFilePath(Path); }
      } deleteAfterRun{paths_.ExtendedPath(target)};
      result = runUploaded_(target);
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
  // The source is closed when the copy is over, whatever its outcome; a
  // failing close of a file only read loses nothing.
  TFileSource reader(OpenForReading(paths_.ExtendedPath(paths_.ResolvePath(Path))));
  WriteConfined(paths_, target, TSDate, TSTime, Size, reader, ListenerCallback);
  return true;
}

}  // namespace korvid::methods
