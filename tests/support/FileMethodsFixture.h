// The file service and session paths of one session (session "alice") over a
// temporary scratch directory, for calling the file methods directly with
// fake streams and callbacks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <type_traits>

#include "methods/FileService.h"
#include "methods/ProcessRunner.h"
#include "methods/ServerMethods.h"
#include "methods/SessionPaths.h"
#include "server/ServerConfiguration.h"
#include "support/FakeRpc.h"
#include "support/SessionContext.h"
#include "support/TestFiles.h"
#include "util/PathStyle.h"

namespace korvid::test {

namespace fs = std::filesystem;
using J = TJson;

// Path settings a test sets as it likes.
class TTestPathSettings : public methods::TPathSettings {
 public:
  // Each override returns the matching public field, so a test steers TSessionPaths by assigning
  // base, install and restricted; Configure fills all three.
  std::string BaseScratchDir() const override { return base; }
  std::string InstallDir() const override { return install; }
  bool Restricted() const override { return restricted; }

  std::string base;
  std::string install;
  bool restricted = true;
};

// Runs an uploaded program as the server does; a failure is recorded in
// `last`.
class TUploadRunner {
 public:
  // The configuration is built once per process, from a password argument only, and shared by
  // every upload run; a throw from the run is recorded in `last` rather than propagated, and a run
  // that returns after waiting for exit answers true.
  bool RunWaited(const std::string& path, methods::TLastError last) {
    static const std::unique_ptr<TServerConfiguration> settings =
        MakeConfiguration({"-password=x"});
    return methods::RunRecordingErrors<bool>(last, [&] {
      methods::TRunRequest request;
      request.Program = path;
      request.WaitForExit = true;
      methods::TProcessRunner(*settings).Run(request);
      return true;
    });
  }
};

// The file and path methods of one session over its TFileService and
// TSessionPaths, called as the method table calls them: what a recording
// method throws is recorded for GetLastError and the call answers the
// method's failure value; the path-expansion and existence methods raise.
class TTestMethods {
 public:
  // Members are constructed in declaration order, so text_, code_, runner_ and paths_ exist before
  // files_ receives paths_, a TLastError over text_ and code_, and an upload callback that hands
  // the path to runner_ with a fresh LastError().
  explicit TTestMethods(const methods::TPathSettings& settings)
      : paths_(settings),
        files_(paths_, methods::TLastError(text_, code_),
               [this](const std::string& path) { return runner_.RunWaited(path, LastError()); }) {}

  void SetName(const std::string& Name) { paths_.SetName(Name); }
  const std::string& Name() const { return paths_.Name(); }
  std::string GetSessionScratchDir() { return paths_.ScratchDir(); }
  std::string ResolvePath(const std::string& P) { return paths_.ResolvePath(P); }
  std::string ResolveDir(const std::string& D) { return paths_.ResolveDir(D); }
  std::string ResolveFilePath(const std::string& Dir, const std::string& Name) {
    return paths_.ResolveFilePath(Dir, Name);
  }
  std::string GetExtendedPath(const std::string& P) { return paths_.ExtendedPath(P); }
  // Reads the one error slot that every recording call and the upload runner write; the code goes
  // out through ErrorCode and the text is the result.
  std::string GetLastError(int32_t& ErrorCode) {
    ErrorCode = code_;
    return text_;
  }
  // A new TLastError over the same two fields on each call, so all the recorded failures land in
  // one place.
  methods::TLastError LastError() { return methods::TLastError(text_, code_); }

  // True when restricted mode lets the operation on Path proceed; a refusal
  // is recorded.
  bool CheckRestricted(const std::string& Path, const std::string& Format) {
    // paths_.CheckRestricted answers nothing, so a refusal can only arrive as a throw; Recording
    // turns it into false with the refusal recorded.
    return Recording([&] {
      paths_.CheckRestricted(Path, Format);
      return true;
    });
  }
  // Not wrapped: an exception from ExpandPath reaches the caller, and NewPath keeps its old value
  // because the assignment never happens.
  bool ExpandPath(const std::string& Path, std::string& NewPath) {
    NewPath = paths_.ExpandPath(Path);
    return true;
  }
  // ExpandAllPaths writes NewPaths itself; a throw answers false and is recorded.
  bool ExpandAllPaths(const std::string& Paths, std::string& NewPaths) {
    return Recording([&] {
      paths_.ExpandAllPaths(Paths, NewPaths);
      return true;
    });
  }
  // Called without Recording, so an exception propagates, as the class comment says of the
  // existence methods.
  bool DirExists(const std::string& Directory) { return files_.DirExists(Directory); }

  // The plain forms pass a null listener to their Ex forms, so each operation has a single
  // recording path.
  bool PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate, int32_t TSTime,
               int64_t Size, TInStream* Stream, int32_t Flags) {
    return PutFileEx(Dir, Name, TSDate, TSTime, Size, Stream, Flags, nullptr);
  }
  bool PutFileEx(const std::string& Dir, const std::string& Name, int32_t TSDate, int32_t TSTime,
                 int64_t Size, TInStream* Stream, int32_t Flags, TCallback* Listener) {
    return Recording(
        [&] { return files_.PutFile(Dir, Name, TSDate, TSTime, Size, Stream, Flags, Listener); });
  }
  bool PutRemoteFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                     int32_t TSTime, int64_t Size, const std::string& Path) {
    return PutRemoteFileEx(Dir, Name, TSDate, TSTime, Size, Path, nullptr);
  }
  bool PutRemoteFileEx(const std::string& Dir, const std::string& Name, int32_t TSDate,
                       int32_t TSTime, int64_t Size, const std::string& Path, TCallback* Listener) {
    return Recording(
        [&] { return files_.PutRemoteFile(Dir, Name, TSDate, TSTime, Size, Path, Listener); });
  }
  // Size is accepted for the method-table signature but neither read nor written, since
  // files_.GetFile takes no size.
  std::unique_ptr<TOutStream> GetFile(const std::string& Path, int32_t TSDate, int32_t TSTime,
                                      int64_t& /*Size*/, bool NeedTranslation) {
    return Recording([&] { return files_.GetFile(Path, TSDate, TSTime, NeedTranslation); });
  }
  TJson ListFiles(const std::string& Dir, int32_t Attr, bool IncludesTimeStamp) {
    return Recording([&] { return files_.ListFiles(Dir, Attr, IncludesTimeStamp); });
  }
  TJson ListFilesEx(const std::string& Dir, int32_t Attr, const TJson& FilterList) {
    return Recording([&] { return files_.ListFilesEx(Dir, Attr, FilterList); });
  }
  bool RemoveFile(const std::string& Path) { return RemoveFileEx(Path, nullptr); }
  bool RemoveFileEx(const std::string& Path, TCallback* Listener) {
    return Recording([&] { return files_.RemoveFile(Path, Listener); });
  }
  bool RemoveFiles(const std::string& Dir, bool IncludeSubDir, const TJson& FilterList) {
    return RemoveFilesEx(Dir, IncludeSubDir, FilterList, nullptr);
  }
  bool RemoveFilesEx(const std::string& Dir, bool IncludeSubDir, const TJson& FilterList,
                     TCallback* Listener) {
    return Recording([&] { return files_.RemoveFiles(Dir, IncludeSubDir, FilterList, Listener); });
  }
  bool CleanDir(const std::string& Dir, TInStream* Stream) {
    return CleanDirEx(Dir, Stream, nullptr);
  }
  bool CleanDirEx(const std::string& Dir, TInStream* Stream, TCallback* Listener) {
    return Recording([&] { return files_.CleanDir(Dir, Stream, Listener); });
  }
  // Path is a non-const reference, so the service may rewrite it; the other references carry the
  // results and keep the caller's values when nothing is written.
  bool FileExists(std::string& Path, int32_t& TSDate, int32_t& TSTime, int64_t& Size, int32_t& Attr,
                  bool& NeedTranslation) {
    return Recording(
        [&] { return files_.FileExists(Path, TSDate, TSTime, Size, Attr, NeedTranslation); });
  }
  bool FileExistsEx(const std::string& Dir, const std::string& Name, int32_t& TSDate,
                    int32_t& TSTime, int64_t& Size, int32_t Flags) {
    return Recording([&] { return files_.FileExistsEx(Dir, Name, TSDate, TSTime, Size, Flags); });
  }
  bool GetSymLinkTargetPath(const std::string& Path, std::string& TargetPath) {
    return Recording([&] { return files_.GetSymLinkTargetPath(Path, TargetPath); });
  }
  bool CreateSymLink(const std::string& Path, const std::string& LinkPath) {
    return Recording([&] { return files_.CreateSymLink(Path, LinkPath); });
  }
  // An extension method: failures are thrown, not recorded.
  TJson PutBatch(const std::string& Dir, TInStream* Stream) { return files_.PutBatch(Dir, Stream); }
  // Like PutBatch, the tree listings skip Recording: failures reach the caller as exceptions.
  TJson ListTree(const std::string& Dir) { return files_.ListTree(Dir); }
  TJson ListTreeWithin(const std::string& Dir, const methods::TFileService::TTreeLimits& limits) {
    return files_.ListTreeWithin(Dir, limits);
  }

 private:
  // R is whatever the lambda returns (bool, TJson or std::unique_ptr<TOutStream>), and
  // RunRecordingErrors<R> answers that type's failure value after recording a throw.
  template <class F, class R = std::invoke_result_t<F&>>
  R Recording(F&& call) {
    return methods::RunRecordingErrors<R>(LastError(), std::forward<F>(call));
  }

  std::string text_;
  int32_t code_ = 0;
  TUploadRunner runner_;
  methods::TSessionPaths paths_;
  methods::TFileService files_;
};

// Fixed stamp values: Put always sends kDate and kTime, and kOldDate gives tests a second, lower
// date to compare against.
constexpr int32_t kDate = 738000;     // 2021-07-28
constexpr int32_t kTime = 45296789;   // 12:34:56.789
constexpr int32_t kOldDate = 737000;  // 2018-11-01

class FileMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two random_device draws make the directory name, so concurrent runs and leftovers do not
    // collide; only bin is created here, not the scratch directory.
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("korvid-files-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "bin");
    Configure(true);
    // m_ was built from settings_ before SetUp ran; Configure fills settings_ and then the session
    // gets the name that Session() assumes.
    m_.SetName("alice");
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Sets all three fields from root_; calling it with false turns restricted mode off for later
  // calls.
  void Configure(bool restricted) {
    settings_.base = Base();
    settings_.install = Install();
    settings_.restricted = restricted;
  }

  // Paths as the server forms them: the host's separators, directories with
  // a trailing one.
  static util::PathStyle Style() { return platform::NativePathStyle(); }
  static std::string Native(const std::string& path) {
    return util::ToNativeSeparators(path, Style());
  }
  // With POSIX style, root_/scratch becomes ".../scratch/", so InBase and Session can append
  // relative paths directly.
  std::string Base() const {
    return util::IncludeTrailingSeparator((root_ / "scratch").string(), Style());
  }
  // The base plus "alice" and a separator, matching the name SetUp gives the session.
  std::string Session() const { return InBase("alice/"); }
  std::string Install() const {
    return util::IncludeTrailingSeparator((root_ / "bin").string(), Style());
  }
  // A path written with '/' beneath the base or the session directory.
  std::string InBase(const std::string& rel) const { return Base() + Native(rel); }
  // InSession("proj/a.txt") is Session() + "proj\\a.txt" with Windows separators and Session() +
  // "proj/a.txt" otherwise.
  std::string InSession(const std::string& rel) const { return Session() + Native(rel); }

  // Through the platform layer, so that UTF-8 names and long paths mean the
  // same on every system.
  void Write(const std::string& path, const std::string& bytes) { WriteFile(path, bytes); }
  static std::string Read(const std::string& path) { return ReadFile(path); }
  // The path as the file methods name it in error texts.
  static std::string Extended(const std::string& path) { return util::ExtendedPath(path, Style()); }
  // GetLastError needs an out parameter, so Code throws away the text and Text throws away the
  // code.
  int32_t Code() {
    int32_t code = 0;
    m_.GetLastError(code);
    return code;
  }
  std::string Text() {
    int32_t code = 0;
    return m_.GetLastError(code);
  }
  // The time-stamp pair FileExists reports for a session path.
  std::pair<int32_t, int32_t> Stamp(const std::string& client) {
    // Copied because FileExists takes the path by reference; the pair stays {0, 0} if FileExists
    // writes nothing.
    std::string path = client;
    int32_t d = 0, t = 0, attr = 0;
    int64_t size = 0;
    bool nt = true;
    m_.FileExists(path, d, t, size, attr, nt);
    return {d, t};
  }
  // The default size of -2 means "use bytes.size()"; any other value, -1 included, is passed on
  // unchanged, so a test can announce a size that disagrees with the data. The stream lives only
  // for this call.
  bool Put(const std::string& dir, const std::string& name, const std::string& bytes,
           TCallback* cb = nullptr, int32_t flags = 0, int64_t size = -2) {
    TFakeInStream in(bytes);
    return m_.PutFileEx(dir, name, kDate, kTime,
                        size == -2 ? static_cast<int64_t>(bytes.size()) : size, &in, flags, cb);
  }

  // settings_ is declared before m_, so it is constructed first and is already alive when m_ is
  // built from it.
  fs::path root_;
  std::ostringstream sink_;
  TTestPathSettings settings_;
  TTestMethods m_{settings_};
};

}  // namespace korvid::test
