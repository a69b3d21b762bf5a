// The file and path methods of TServerMethods: each hands its call to the
// session's file service or session paths (FileService.h, SessionPaths.h).
#include "methods/FileService.h"
#include "methods/ServerMethods.h"
#include "methods/SessionPaths.h"

namespace korvid {

// Every method here forwards its call to the session's file service files_ or its path object
// paths_, and returns that result unchanged. Each plain method passes a null listener to the same
// service call that its Ex twin makes with ListenerCallback, so the two differ only in whether
// progress is reported. ExpandPath and ExpandAllPaths always return true, with their output filled
// in by paths_.
bool TServerMethods::PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                             int32_t TSTime, int64_t Size, TInStream* Stream, int32_t Flags) {
  return files_.PutFile(Dir, Name, TSDate, TSTime, Size, Stream, Flags, nullptr);
}

// ListenerCallback goes straight to the service; passing a null one behaves the same as PutFile.
bool TServerMethods::PutFileEx(const std::string& Dir, const std::string& Name, int32_t TSDate,
                               int32_t TSTime, int64_t Size, TInStream* Stream, int32_t Flags,
                               TCallback* ListenerCallback) {
  return files_.PutFile(Dir, Name, TSDate, TSTime, Size, Stream, Flags, ListenerCallback);
}

bool TServerMethods::PutRemoteFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                                   int32_t TSTime, int64_t Size, const std::string& Path) {
  return files_.PutRemoteFile(Dir, Name, TSDate, TSTime, Size, Path, nullptr);
}

bool TServerMethods::PutRemoteFileEx(const std::string& Dir, const std::string& Name,
                                     int32_t TSDate, int32_t TSTime, int64_t Size,
                                     const std::string& Path, TCallback* ListenerCallback) {
  return files_.PutRemoteFile(Dir, Name, TSDate, TSTime, Size, Path, ListenerCallback);
}

// The Size out-parameter is not written here; the returned stream is the only result.
std::unique_ptr<TOutStream> TServerMethods::GetFile(const std::string& Path, int32_t TSDate,
                                                    int32_t TSTime, int64_t& /*Size*/,
                                                    bool NeedTranslation) {
  return files_.GetFile(Path, TSDate, TSTime, NeedTranslation);
}

TJson TServerMethods::ListFiles(const std::string& Dir, int32_t Attr, bool IncludesTimeStamp) {
  return files_.ListFiles(Dir, Attr, IncludesTimeStamp);
}

TJson TServerMethods::ListFilesEx(const std::string& Dir, int32_t Attr, const TJson& FilterList) {
  return files_.ListFilesEx(Dir, Attr, FilterList);
}

bool TServerMethods::RemoveFile(const std::string& Path) {
  return files_.RemoveFile(Path, nullptr);
}

bool TServerMethods::RemoveFileEx(const std::string& Path, TCallback* ListenerCallback) {
  return files_.RemoveFile(Path, ListenerCallback);
}

bool TServerMethods::RemoveFiles(const std::string& Dir, bool IncludeSubDir,
                                 const TJson& FilterList) {
  return files_.RemoveFiles(Dir, IncludeSubDir, FilterList, nullptr);
}

bool TServerMethods::RemoveFilesEx(const std::string& Dir, bool IncludeSubDir,
                                   const TJson& FilterList, TCallback* ListenerCallback) {
  return files_.RemoveFiles(Dir, IncludeSubDir, FilterList, ListenerCallback);
}

bool TServerMethods::CleanDir(const std::string& Dir, TInStream* Stream) {
  // Stream is not read here; it is handed on to the service together with the directory.
  return files_.CleanDir(Dir, Stream, nullptr);
}

bool TServerMethods::CleanDirEx(const std::string& Dir, TInStream* Stream,
                                TCallback* ListenerCallback) {
  return files_.CleanDir(Dir, Stream, ListenerCallback);
}

bool TServerMethods::FileExists(std::string& Path, int32_t& TSDate, int32_t& TSTime, int64_t& Size,
                                int32_t& Attr, bool& NeedTranslation) {
  // Path and the timestamp, size, attribute and translation values are passed by reference so that
  // the service can write them back to the caller.
  return files_.FileExists(Path, TSDate, TSTime, Size, Attr, NeedTranslation);
}

bool TServerMethods::FileExistsEx(const std::string& Dir, const std::string& Name, int32_t& TSDate,
                                  int32_t& TSTime, int64_t& Size, int32_t Flags) {
  return files_.FileExistsEx(Dir, Name, TSDate, TSTime, Size, Flags);
}

bool TServerMethods::DirExists(const std::string& Directory) {
  return files_.DirExists(Directory);
}

TJson TServerMethods::GetSymLinkInfo(const std::string& /*Path*/) {
  // Always returns a JSON null, whatever Path holds.
  return nullptr;  // link inspection is not offered
}

bool TServerMethods::GetSymLinkTargetPath(const std::string& Path, std::string& TargetPath) {
  return files_.GetSymLinkTargetPath(Path, TargetPath);
}

bool TServerMethods::CreateSymLink(const std::string& Path, const std::string& LinkPath) {
  return files_.CreateSymLink(Path, LinkPath);
}

bool TServerMethods::ExpandPath(const std::string& Path, std::string& NewPath) {
  // NewPath is overwritten with the expanded text, and the result is true even if the text did not
  // change.
  NewPath = paths_.ExpandPath(Path);
  return true;
}

bool TServerMethods::ExpandAllPaths(const std::string& Paths, std::string& NewPaths) {
  // paths_ writes NewPaths itself through the out-parameter; nothing is appended here.
  paths_.ExpandAllPaths(Paths, NewPaths);
  return true;
}

void TServerMethods::SetName(const std::string& Name) {
  paths_.SetName(Name);
}

std::string TServerMethods::GetSessionScratchDir() {
  return paths_.ScratchDir();
}

}  // namespace korvid
