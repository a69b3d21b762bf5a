// The alias table of TServerMethods: every remote method in declaration order
// with its parameter names. Admin.ListMethods reports this table as it stands.
//
// Most methods follow the last-error convention: the table catches what they
// throw, records it for GetLastError and answers the method's failure value.
// The others catch nothing (path expansion, identification, the inert
// methods): an error travels to the client as a failed call and the recorded
// error stays as it was.
#include "methods/ServerMethods.h"

namespace korvid {

namespace {

// Runs a method under the last-error convention of its session.
struct TRecordingErrors {
  // The policy type handed to TMethodTable::Add for recording methods: R is the method's result
  // type and `call` the bound method, and all catching and recording is left to the session's
  // Recording, so each session keeps its own recorded error.
  template <class R, class F>
  static R Run(TServerMethods& session, F&& call) {
    return session.Recording<R>(std::forward<F>(call));
  }
};

// Builds a fresh table on each call; MethodTable calls it once and keeps the result.
rpc::TMethodTable<TServerMethods> BuildTable() {
  using S = TServerMethods;
  rpc::TMethodTable<S> t;
  // Every alias is the method name with "TServerMethods." in front, so "PutFile" is listed as
  // "TServerMethods.PutFile"; the lambda captures `t` by reference and is only used inside this
  // function, while `t` is alive.
  auto recording = [&t](const char* name, auto fn, std::vector<std::string> params) {
    t.Add<TRecordingErrors>(std::string("TServerMethods.") + name, fn, std::move(params));
  };
  // Add without a policy type: whatever the method throws is not caught here and reaches the
  // client as a failed call.
  auto raising = [&t](const char* name, auto fn, std::vector<std::string> params) {
    t.Add(std::string("TServerMethods.") + name, fn, std::move(params));
  };
  // The table keeps the order of these calls, so moving a line moves the method in what
  // Admin.ListMethods reports; parameter names must match the method's parameters in number and
  // order.
  recording("PutFile", &S::PutFile, {"Dir", "Name", "TSDate", "TSTime", "Size", "Stream", "Flags"});
  recording("PutFileEx", &S::PutFileEx,
            {"Dir", "Name", "TSDate", "TSTime", "Size", "Stream", "Flags", "ListenerCallback"});
  recording("PutRemoteFile", &S::PutRemoteFile,
            {"Dir", "Name", "TSDate", "TSTime", "Size", "Path"});
  recording("PutRemoteFileEx", &S::PutRemoteFileEx,
            {"Dir", "Name", "TSDate", "TSTime", "Size", "Path", "ListenerCallback"});
  // The "var " and "out " prefixes are part of the parameter name texts as stored, and are
  // reported exactly as written here.
  recording("GetFile", &S::GetFile, {"Path", "TSDate", "TSTime", "var Size", "NeedTranslation"});
  recording("ListFiles", &S::ListFiles, {"Dir", "Attr", "IncludesTimeStamp"});
  recording("ListFilesEx", &S::ListFilesEx, {"Dir", "Attr", "FilterList"});
  recording("RemoveFile", &S::RemoveFile, {"Path"});
  recording("RemoveFileEx", &S::RemoveFileEx, {"Path", "ListenerCallback"});
  recording("RemoveFiles", &S::RemoveFiles, {"Dir", "IncludeSubDir", "FilterList"});
  recording("RemoveFilesEx", &S::RemoveFilesEx,
            {"Dir", "IncludeSubDir", "FilterList", "ListenerCallback"});
  recording("CleanDir", &S::CleanDir, {"Dir", "Stream"});
  recording("CleanDirEx", &S::CleanDirEx, {"Dir", "Stream", "ListenerCallback"});
  recording(
      "FileExists", &S::FileExists,
      {"var Path", "out TSDate", "out TSTime", "out Size", "out Attr", "out NeedTranslation"});
  recording("FileExistsEx", &S::FileExistsEx,
            {"Dir", "Name", "out TSDate", "out TSTime", "out Size", "Flags"});
  recording("GetSymLinkInfo", &S::GetSymLinkInfo, {"Path"});
  recording("GetSymLinkTargetPath", &S::GetSymLinkTargetPath, {"Path", "out TargetPath"});
  recording("CreateSymLink", &S::CreateSymLink, {"Path", "LinkPath"});
  // First of the raising methods; a failure here leaves the error recorded by an earlier recording
  // method in place for GetLastError.
  raising("VerifyPlatform", &S::VerifyPlatform,
          {"APlatform", "out ServerPlatform", "out ServerMajorVersion", "out ServerMinorVersion",
           "out ScratchDir"});
  raising("DirExists", &S::DirExists, {"Directory"});
  raising("ExpandPath", &S::ExpandPath, {"Path", "out NewPath"});
  // ExpandPath raises while ExpandAllPaths records: a bad item in the list becomes the recorded
  // error and the method's failure value instead of a failed call.
  recording("ExpandAllPaths", &S::ExpandAllPaths, {"Paths", "out NewPaths"});
  recording("Run", &S::Run,
            {"Dir", "Name", "Params", "WorkDir", "EnvList", "Launcher", "UserName", "out Pid",
             "out CommandFile", "ListenerCallback"});
  recording("Debug", &S::Debug,
            {"UserName", "Proc32", "SocketId", "ClientId", "out Port", "out Id"});
  // An empty list: the method takes no parameters.
  raising("GetDebugWithPort", &S::GetDebugWithPort, {});
  recording("GetEnv", &S::GetEnv, {"Name"});
  recording("GetEnvEx", &S::GetEnvEx, {});
  recording("SetEnvEx", &S::SetEnvEx, {"Name", "Value"});
  raising("SetName", &S::SetName, {"Name"});
  recording("SetSDKPath", &S::SetSDKPath, {"SDKPath", "var SDKPathEx"});
  raising("SetAddress", &S::SetAddress, {"Address", "AuthenticationCallback"});
  raising("SetSupportSymLink", &S::SetSupportSymLink, {"SupportSymLink"});
  // GetLastError is itself raising, so reading the recorded error never replaces it with a new
  // one.
  raising("GetLastError", &S::GetLastError, {"out ErrorCode"});
  raising("ClearResources", &S::ClearResources, {});
  raising("GetXcodeSDKs", &S::GetXcodeSDKs, {});
  raising("GetDevices", &S::GetDevices, {"Device"});
  raising("GetProvisionProfiles", &S::GetProvisionProfiles, {"DeviceId", "Kind"});
  raising("CodeSignApplication", &S::CodeSignApplication,
          {"Path", "Identity", "Entitlement", "NotarizeApp"});
  raising("CreateDebugSymbolBundle", &S::CreateDebugSymbolBundle, {"Path", "DebugSymbolPath"});
  raising("CreateIPhoneArchiveFile", &S::CreateIPhoneArchiveFile,
          {"Path", "ArchivePath", "Identity", "ProfilePath", "Kind"});
  raising("CreateProductArchiveFile", &S::CreateProductArchiveFile,
          {"Path", "InstallPath", "ArchivePath", "Identity"});
  raising("InstallIPhoneArchiveFile", &S::InstallIPhoneArchiveFile, {"Path", "DeviceId"});
  raising("GetDeveloperID", &S::GetDeveloperID,
          {"ProfilePathOrCertificate", "IsCertificate", "out DeveloperID"});
  raising("NotarizeApplication", &S::NotarizeApplication,
          {"Path", "BundleId", "UserName", "Password", "AdditionalParams", "ListenerCallback",
           "out UUID"});
  raising("GetNotarizationInfo", &S::GetNotarizationInfo,
          {"UUID", "UserName", "Password", "Delay", "out StatusCode", "out LogFileURL"});
  raising("StapleApplication", &S::StapleApplication, {"Path", "OutPath"});
  raising("CreateUniversalFile", &S::CreateUniversalFile,
          {"SourcePath1", "SourcePath2", "UniversalPath", "KeepSource"});
  recording("GDBStart", &S::GDBStart,
            {"LauncherPath", "PrepCommandId", "KernelType", "out Id", "out EntryPoint",
             "out Capabilities"});
  recording("GDBStop", &S::GDBStop, {"Id"});
  recording("GDBInterrupt", &S::GDBInterrupt, {"Id", "Pid"});
  recording("GDBLog", &S::GDBLog, {"Id", "Value", "IncludeCRLF"});
  recording("GDBTerminate", &S::GDBTerminate, {"Id", "Pid"});
  recording("GDBSendRequest", &S::GDBSendRequest, {"Id", "Request"});
  recording("GDBGetReply", &S::GDBGetReply, {"Id", "out Reply"});
  // Raising like GetLastError, so asking for a debugger session's error leaves the session's
  // recorded error untouched.
  raising("GDBGetLastError", &S::GDBGetLastError, {"Id", "ReadError", "out ErrorCode"});
  raising("GetIOSLauncher", &S::GetIOSLauncher, {"DeviceFamily", "Debug"});
  return t;
}

}  // namespace

const rpc::TMethodTable<TServerMethods>& TServerMethods::MethodTable() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // initialisation safe when several threads call at once; afterwards every session shares the
  // same const table.
  static const rpc::TMethodTable<TServerMethods> table = BuildTable();
  return table;
}

}  // namespace korvid
