// The alias table of TServerMethods: every remote method in declaration order
// with its parameter names. Admin.ListMethods reports this table as it stands.
#include "methods/ServerMethods.h"

namespace korvid {

namespace {

rpc::TMethodTable<TServerMethods> BuildTable() {
  using S = TServerMethods;
  rpc::TMethodTable<S> t;
  auto add = [&t](const char* name, auto fn, std::vector<std::string> params) {
    t.Add(std::string("TServerMethods.") + name, fn, std::move(params));
  };
  add("PutFile", &S::PutFile, {"Dir", "Name", "TSDate", "TSTime", "Size", "Stream", "Flags"});
  add("PutFileEx", &S::PutFileEx,
      {"Dir", "Name", "TSDate", "TSTime", "Size", "Stream", "Flags", "ListenerCallback"});
  add("PutRemoteFile", &S::PutRemoteFile, {"Dir", "Name", "TSDate", "TSTime", "Size", "Path"});
  add("PutRemoteFileEx", &S::PutRemoteFileEx,
      {"Dir", "Name", "TSDate", "TSTime", "Size", "Path", "ListenerCallback"});
  add("GetFile", &S::GetFile, {"Path", "TSDate", "TSTime", "var Size", "NeedTranslation"});
  add("ListFiles", &S::ListFiles, {"Dir", "Attr", "IncludesTimeStamp"});
  add("ListFilesEx", &S::ListFilesEx, {"Dir", "Attr", "FilterList"});
  add("RemoveFile", &S::RemoveFile, {"Path"});
  add("RemoveFileEx", &S::RemoveFileEx, {"Path", "ListenerCallback"});
  add("RemoveFiles", &S::RemoveFiles, {"Dir", "IncludeSubDir", "FilterList"});
  add("RemoveFilesEx", &S::RemoveFilesEx,
      {"Dir", "IncludeSubDir", "FilterList", "ListenerCallback"});
  add("CleanDir", &S::CleanDir, {"Dir", "Stream"});
  add("CleanDirEx", &S::CleanDirEx, {"Dir", "Stream", "ListenerCallback"});
  add("FileExists", &S::FileExists,
      {"var Path", "out TSDate", "out TSTime", "out Size", "out Attr", "out NeedTranslation"});
  add("FileExistsEx", &S::FileExistsEx,
      {"Dir", "Name", "out TSDate", "out TSTime", "out Size", "Flags"});
  add("GetSymLinkInfo", &S::GetSymLinkInfo, {"Path"});
  add("GetSymLinkTargetPath", &S::GetSymLinkTargetPath, {"Path", "out TargetPath"});
  add("CreateSymLink", &S::CreateSymLink, {"Path", "LinkPath"});
  add("VerifyPlatform", &S::VerifyPlatform,
      {"APlatform", "out ServerPlatform", "out ServerMajorVersion", "out ServerMinorVersion",
       "out ScratchDir"});
  add("DirExists", &S::DirExists, {"Directory"});
  add("ExpandPath", &S::ExpandPath, {"Path", "out NewPath"});
  add("ExpandAllPaths", &S::ExpandAllPaths, {"Paths", "out NewPaths"});
  add("Run", &S::Run,
      {"Dir", "Name", "Params", "WorkDir", "EnvList", "Launcher", "UserName", "out Pid",
       "out CommandFile", "ListenerCallback"});
  add("Debug", &S::Debug, {"UserName", "Proc32", "SocketId", "ClientId", "out Port", "out Id"});
  add("GetDebugWithPort", &S::GetDebugWithPort, {});
  add("GetEnv", &S::GetEnv, {"Name"});
  add("GetEnvEx", &S::GetEnvEx, {});
  add("SetEnvEx", &S::SetEnvEx, {"Name", "Value"});
  add("SetName", &S::SetName, {"Name"});
  add("SetSDKPath", &S::SetSDKPath, {"SDKPath", "var SDKPathEx"});
  add("SetAddress", &S::SetAddress, {"Address", "AuthenticationCallback"});
  add("SetSupportSymLink", &S::SetSupportSymLink, {"SupportSymLink"});
  add("GetLastError", &S::GetLastError, {"out ErrorCode"});
  add("ClearResources", &S::ClearResources, {});
  add("GetXcodeSDKs", &S::GetXcodeSDKs, {});
  add("GetDevices", &S::GetDevices, {"Device"});
  add("GetProvisionProfiles", &S::GetProvisionProfiles, {"DeviceId", "Kind"});
  add("CodeSignApplication", &S::CodeSignApplication,
      {"Path", "Identity", "Entitlement", "NotarizeApp"});
  add("CreateDebugSymbolBundle", &S::CreateDebugSymbolBundle, {"Path", "DebugSymbolPath"});
  add("CreateIPhoneArchiveFile", &S::CreateIPhoneArchiveFile,
      {"Path", "ArchivePath", "Identity", "ProfilePath", "Kind"});
  add("CreateProductArchiveFile", &S::CreateProductArchiveFile,
      {"Path", "InstallPath", "ArchivePath", "Identity"});
  add("InstallIPhoneArchiveFile", &S::InstallIPhoneArchiveFile, {"Path", "DeviceId"});
  add("GetDeveloperID", &S::GetDeveloperID,
      {"ProfilePathOrCertificate", "IsCertificate", "out DeveloperID"});
  add("NotarizeApplication", &S::NotarizeApplication,
      {"Path", "BundleId", "UserName", "Password", "AdditionalParams", "ListenerCallback",
       "out UUID"});
  add("GetNotarizationInfo", &S::GetNotarizationInfo,
      {"UUID", "UserName", "Password", "Delay", "out StatusCode", "out LogFileURL"});
  add("StapleApplication", &S::StapleApplication, {"Path", "OutPath"});
  add("CreateUniversalFile", &S::CreateUniversalFile,
      {"SourcePath1", "SourcePath2", "UniversalPath", "KeepSource"});
  add("GDBStart", &S::GDBStart,
      {"LauncherPath", "PrepCommandId", "KernelType", "out Id", "out EntryPoint",
       "out Capabilities"});
  add("GDBStop", &S::GDBStop, {"Id"});
  add("GDBInterrupt", &S::GDBInterrupt, {"Id", "Pid"});
  add("GDBLog", &S::GDBLog, {"Id", "Value", "IncludeCRLF"});
  add("GDBTerminate", &S::GDBTerminate, {"Id", "Pid"});
  add("GDBSendRequest", &S::GDBSendRequest, {"Id", "Request"});
  add("GDBGetReply", &S::GDBGetReply, {"Id", "out Reply"});
  add("GDBGetLastError", &S::GDBGetLastError, {"Id", "ReadError", "out ErrorCode"});
  add("GetIOSLauncher", &S::GetIOSLauncher, {"DeviceFamily", "Debug"});
  return t;
}

}  // namespace

const rpc::TMethodTable<TServerMethods>& TServerMethods::MethodTable() {
  static const rpc::TMethodTable<TServerMethods> table = BuildTable();
  return table;
}

}  // namespace korvid
