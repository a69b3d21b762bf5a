// TServerMethods: the remote interface of the server. The RPC layer creates one
// instance per client session and calls its public methods by the alias
// "TServerMethods." + method name (see ServerMethodsTable.cpp), one call at a
// time per session; different sessions run in parallel on their own threads.
//
// Error convention: a failing method stores a message and a code in FLastError
// and FLastErrNo and returns its failure value (false, "", null); nothing ever
// clears them; GetLastError returns them. The method table applies it
// (RemoteError.h): services throw methods::ERemoteError.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "methods/FileService.h"
#include "methods/ProcessRunner.h"
#include "methods/RemoteError.h"
#include "methods/ServerContext.h"
#include "methods/SessionPaths.h"
#include "rpc/MethodTable.h"
#include "rpc/RpcTypes.h"

namespace korvid {

using rpc::TCallback;
using rpc::TInStream;
using rpc::TJson;
using rpc::TOutStream;

class TServerMethods {
 public:
  explicit TServerMethods(const methods::TServerContext& context);
  // Removes the session from the client registry.
  virtual ~TServerMethods();
  TServerMethods(const TServerMethods&) = delete;
  TServerMethods& operator=(const TServerMethods&) = delete;

  // The alias table of every remote method, in declaration order.
  static const rpc::TMethodTable<TServerMethods>& MethodTable();

  // ---- Upload -----------------------------------------------------------
  bool PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate, int32_t TSTime,
               int64_t Size, TInStream* Stream, int32_t Flags);
  bool PutFileEx(const std::string& Dir, const std::string& Name, int32_t TSDate, int32_t TSTime,
                 int64_t Size, TInStream* Stream, int32_t Flags, TCallback* ListenerCallback);
  bool PutRemoteFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                     int32_t TSTime, int64_t Size, const std::string& Path);
  bool PutRemoteFileEx(const std::string& Dir, const std::string& Name, int32_t TSDate,
                       int32_t TSTime, int64_t Size, const std::string& Path,
                       TCallback* ListenerCallback);

  // ---- Download and queries ----------------------------------------------
  std::unique_ptr<TOutStream> GetFile(const std::string& Path, int32_t TSDate, int32_t TSTime,
                                      int64_t& Size, bool NeedTranslation);
  TJson ListFiles(const std::string& Dir, int32_t Attr, bool IncludesTimeStamp);
  TJson ListFilesEx(const std::string& Dir, int32_t Attr, const TJson& FilterList);

  // ---- Removal and cleaning ------------------------------------------------
  bool RemoveFile(const std::string& Path);
  bool RemoveFileEx(const std::string& Path, TCallback* ListenerCallback);
  bool RemoveFiles(const std::string& Dir, bool IncludeSubDir, const TJson& FilterList);
  bool RemoveFilesEx(const std::string& Dir, bool IncludeSubDir, const TJson& FilterList,
                     TCallback* ListenerCallback);
  bool CleanDir(const std::string& Dir, TInStream* Stream);
  bool CleanDirEx(const std::string& Dir, TInStream* Stream, TCallback* ListenerCallback);

  // ---- Queries -------------------------------------------------------------
  bool FileExists(std::string& Path, int32_t& TSDate, int32_t& TSTime, int64_t& Size, int32_t& Attr,
                  bool& NeedTranslation);
  bool FileExistsEx(const std::string& Dir, const std::string& Name, int32_t& TSDate,
                    int32_t& TSTime, int64_t& Size, int32_t Flags);

  // ---- Symbolic links ------------------------------------------------------
  TJson GetSymLinkInfo(const std::string& Path);
  bool GetSymLinkTargetPath(const std::string& Path, std::string& TargetPath);
  bool CreateSymLink(const std::string& Path, const std::string& LinkPath);

  // ---- Identification and paths ---------------------------------------------
  bool VerifyPlatform(const std::string& APlatform, std::string& ServerPlatform,
                      int32_t& ServerMajorVersion, int32_t& ServerMinorVersion,
                      std::string& ScratchDir);
  bool DirExists(const std::string& Directory);
  bool ExpandPath(const std::string& Path, std::string& NewPath);
  bool ExpandAllPaths(const std::string& Paths, std::string& NewPaths);

  // ---- Processes, environment, debug agent --------------------------------
  bool Run(const std::string& Dir, const std::string& Name, const std::string& Params,
           const std::string& WorkDir, const TJson& EnvList, const std::string& Launcher,
           const std::string& UserName, int32_t& Pid, std::string& CommandFile,
           TCallback* ListenerCallback);
  bool Debug(const std::string& UserName, bool Proc32, int32_t SocketId, int32_t ClientId,
             int32_t& Port, int32_t& Id);
  bool GetDebugWithPort();
  std::string GetEnv(const std::string& Name);
  TJson GetEnvEx();
  bool SetEnvEx(const std::string& Name, const std::string& Value);

  // ---- Session ----------------------------------------------------------------
  void SetName(const std::string& Name);
  bool SetSDKPath(const std::string& SDKPath, std::string& SDKPathEx);
  void SetAddress(const std::string& Address, TCallback* AuthenticationCallback);
  void SetSupportSymLink(bool SupportSymLink);
  std::string GetLastError(int32_t& ErrorCode);
  bool ClearResources();

  // ---- Apple-platform methods: inert on this server -------------------------
  TJson GetXcodeSDKs();
  TJson GetDevices(bool Device);
  TJson GetProvisionProfiles(const std::string& DeviceId, int32_t Kind);
  bool CodeSignApplication(const std::string& Path, const std::string& Identity,
                           const std::string& Entitlement, bool NotarizeApp);
  bool CreateDebugSymbolBundle(const std::string& Path, const std::string& DebugSymbolPath);
  bool CreateIPhoneArchiveFile(const std::string& Path, const std::string& ArchivePath,
                               const std::string& Identity, const std::string& ProfilePath,
                               int32_t Kind);
  bool CreateProductArchiveFile(const std::string& Path, const std::string& InstallPath,
                                const std::string& ArchivePath, const std::string& Identity);
  bool InstallIPhoneArchiveFile(const std::string& Path, const std::string& DeviceId);
  bool GetDeveloperID(const std::string& ProfilePathOrCertificate, bool IsCertificate,
                      std::string& DeveloperID);
  bool NotarizeApplication(const std::string& Path, const std::string& BundleId,
                           const std::string& UserName, const std::string& Password,
                           const std::string& AdditionalParams, TCallback* ListenerCallback,
                           std::string& UUID);
  bool GetNotarizationInfo(const std::string& UUID, const std::string& UserName,
                           const std::string& Password, int32_t Delay, int32_t& StatusCode,
                           std::string& LogFileURL);
  bool StapleApplication(const std::string& Path, const std::string& OutPath);
  bool CreateUniversalFile(const std::string& SourcePath1, const std::string& SourcePath2,
                           const std::string& UniversalPath, bool KeepSource);

  // ---- Debugger kernels -----------------------------------------------------
  bool GDBStart(const std::string& LauncherPath, int32_t PrepCommandId, int32_t KernelType,
                int32_t& Id, int64_t& EntryPoint, int64_t& Capabilities);
  bool GDBStop(int32_t Id);
  bool GDBInterrupt(int32_t Id, int32_t Pid);
  bool GDBLog(int32_t Id, const std::string& Value, bool IncludeCRLF);
  bool GDBTerminate(int32_t Id, int32_t Pid);
  bool GDBSendRequest(int32_t Id, const std::string& Request);
  bool GDBGetReply(int32_t Id, std::string& Reply);
  std::string GDBGetLastError(int32_t Id, bool ReadError, int32_t& ErrorCode);
  std::string GetIOSLauncher(const std::string& DeviceFamily, bool Debug);

  // ---- Not remote -------------------------------------------------------------
  bool IsAuthorized() const { return FAuthorizedUser; }
  const std::string& Name() const { return paths_.Name(); }
  const std::string& Address() const { return FAddress; }

  // Where failures are recorded for GetLastError.
  methods::TLastError LastError() { return methods::TLastError(FLastError, FLastErrNo); }
  // Runs `call`, a call of one of this session's methods, under the
  // last-error convention: the guard the method table puts around every
  // method that records its failures (ServerMethodsTable.cpp). The methods
  // themselves throw.
  template <class R, class F>
  R Recording(F&& call) {
    return methods::RunRecordingErrors<R>(LastError(), std::forward<F>(call));
  }

  // The session's file service, for extension methods on its paths.
  methods::TFileService& Files() { return files_; }

  // The session scratch directory, created at the first call (path rules).
  std::string GetSessionScratchDir();
  const methods::TServerContext& Context() const { return context_; }
  // A run of the program Name in Dir under the session's path rules, for
  // the process runner.
  methods::TRunRequest RunRequest(const std::string& Dir, const std::string& Name,
                                  const std::string& Params, const std::string& WorkDir,
                                  const TJson& EnvList, const std::string& Launcher);

 protected:
  // Records a failure in the last-error fields.
  void SetError(const std::string& message, int32_t code);

  // ---- Path resolution, for the process methods ----------------------------------
  std::string ResolvePath(const std::string& P) { return paths_.ResolvePath(P); }
  std::string ResolveDir(const std::string& D) { return paths_.ResolveDir(D); }
  std::string ResolveFilePath(const std::string& Dir, const std::string& Name) {
    return paths_.ResolveFilePath(Dir, Name);
  }
  std::string GetExtendedPath(const std::string& P) { return paths_.ExtendedPath(P); }

  methods::TServerContext context_;
  methods::TContextPathSettings pathSettings_;
  std::string FAddress;
  std::string FLastError;
  int32_t FLastErrNo = 0;
  bool FSupportSymLink = false;
  bool FAuthorizedUser = false;
  // The session name, its scratch directory and the path rules.
  methods::TSessionPaths paths_;
  // Uploads, downloads, queries, removal and links on those paths.
  methods::TFileService files_;
};

// True when the session may call `alias` now: it passed the challenge exchange,
// or the alias is one of the three open identification methods.
bool IsRequestAuthorized(const TServerMethods& session, const std::string& alias);

}  // namespace korvid
