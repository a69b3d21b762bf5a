// Placeholder bodies of the file methods until the file service lands.
#include "methods/ServerMethods.h"

namespace korvid {

#define KORVID_TODO(name) SetError(std::string(name) + " is not available yet", kErrOther)

bool TServerMethods::PutFile(const std::string&, const std::string&, int32_t, int32_t, int64_t,
                             TInStream*, int32_t) {
  KORVID_TODO("PutFile");
  return false;
}
bool TServerMethods::PutFileEx(const std::string&, const std::string&, int32_t, int32_t, int64_t,
                               TInStream*, int32_t, TCallback*) {
  KORVID_TODO("PutFileEx");
  return false;
}
bool TServerMethods::PutRemoteFile(const std::string&, const std::string&, int32_t, int32_t,
                                   int64_t, const std::string&) {
  KORVID_TODO("PutRemoteFile");
  return false;
}
bool TServerMethods::PutRemoteFileEx(const std::string&, const std::string&, int32_t, int32_t,
                                     int64_t, const std::string&, TCallback*) {
  KORVID_TODO("PutRemoteFileEx");
  return false;
}
std::unique_ptr<TOutStream> TServerMethods::GetFile(const std::string&, int32_t, int32_t,
                                                    int64_t&, bool) {
  KORVID_TODO("GetFile");
  return nullptr;
}
TJson TServerMethods::ListFiles(const std::string&, int32_t, bool) {
  KORVID_TODO("ListFiles");
  return nullptr;
}
TJson TServerMethods::ListFilesEx(const std::string&, int32_t, const TJson&) {
  KORVID_TODO("ListFilesEx");
  return nullptr;
}
bool TServerMethods::RemoveFile(const std::string&) {
  KORVID_TODO("RemoveFile");
  return false;
}
bool TServerMethods::RemoveFileEx(const std::string&, TCallback*) {
  KORVID_TODO("RemoveFileEx");
  return false;
}
bool TServerMethods::RemoveFiles(const std::string&, bool, const TJson&) {
  KORVID_TODO("RemoveFiles");
  return false;
}
bool TServerMethods::RemoveFilesEx(const std::string&, bool, const TJson&, TCallback*) {
  KORVID_TODO("RemoveFilesEx");
  return false;
}
bool TServerMethods::CleanDir(const std::string&, TInStream*) {
  KORVID_TODO("CleanDir");
  return false;
}
bool TServerMethods::CleanDirEx(const std::string&, TInStream*, TCallback*) {
  KORVID_TODO("CleanDirEx");
  return false;
}
bool TServerMethods::FileExists(std::string&, int32_t&, int32_t&, int64_t&, int32_t&, bool&) {
  KORVID_TODO("FileExists");
  return false;
}
bool TServerMethods::FileExistsEx(const std::string&, const std::string&, int32_t&, int32_t&,
                                  int64_t&, int32_t) {
  KORVID_TODO("FileExistsEx");
  return false;
}
TJson TServerMethods::GetSymLinkInfo(const std::string&) {
  KORVID_TODO("GetSymLinkInfo");
  return nullptr;
}
bool TServerMethods::GetSymLinkTargetPath(const std::string&, std::string&) {
  KORVID_TODO("GetSymLinkTargetPath");
  return false;
}
bool TServerMethods::CreateSymLink(const std::string&, const std::string&) {
  KORVID_TODO("CreateSymLink");
  return false;
}
bool TServerMethods::DirExists(const std::string&) {
  KORVID_TODO("DirExists");
  return false;
}
bool TServerMethods::ExpandPath(const std::string&, std::string&) {
  KORVID_TODO("ExpandPath");
  return false;
}
bool TServerMethods::ExpandAllPaths(const std::string&, std::string&) {
  KORVID_TODO("ExpandAllPaths");
  return false;
}

}  // namespace korvid
