// A TServerMethods over a temporary scratch directory (session "alice"),
// with its protected path operations opened to the tests, for calling the
// file methods directly with fake streams and callbacks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <type_traits>

#include "methods/ServerMethods.h"
#include "server/ServerConfiguration.h"
#include "support/FakeRpc.h"

namespace korvid::testing {

namespace fs = std::filesystem;
using J = TJson;

// Opens the protected path operations to the tests, and calls the file
// methods as the method table does: what they throw is recorded for
// GetLastError and the call answers the method's failure value.
class TTestMethods : public TServerMethods {
 public:
  using TServerMethods::GetExtendedPath;
  using TServerMethods::ResolveDir;
  using TServerMethods::ResolveFilePath;
  using TServerMethods::ResolvePath;

  // True when restricted mode lets the operation on Path proceed; a refusal
  // is recorded.
  bool CheckRestricted(const std::string& Path, const std::string& Format) {
    return Recording([&] {
      TServerMethods::CheckRestricted(Path, Format);
      return true;
    });
  }

  template <class... A>
  bool PutFile(A&&... a) {
    return Call(&S::PutFile, a...);
  }
  template <class... A>
  bool PutFileEx(A&&... a) {
    return Call(&S::PutFileEx, a...);
  }
  template <class... A>
  bool PutRemoteFile(A&&... a) {
    return Call(&S::PutRemoteFile, a...);
  }
  template <class... A>
  bool PutRemoteFileEx(A&&... a) {
    return Call(&S::PutRemoteFileEx, a...);
  }
  template <class... A>
  std::unique_ptr<TOutStream> GetFile(A&&... a) {
    return Call(&S::GetFile, a...);
  }
  template <class... A>
  TJson ListFiles(A&&... a) {
    return Call(&S::ListFiles, a...);
  }
  template <class... A>
  TJson ListFilesEx(A&&... a) {
    return Call(&S::ListFilesEx, a...);
  }
  template <class... A>
  bool RemoveFile(A&&... a) {
    return Call(&S::RemoveFile, a...);
  }
  template <class... A>
  bool RemoveFileEx(A&&... a) {
    return Call(&S::RemoveFileEx, a...);
  }
  template <class... A>
  bool RemoveFiles(A&&... a) {
    return Call(&S::RemoveFiles, a...);
  }
  template <class... A>
  bool RemoveFilesEx(A&&... a) {
    return Call(&S::RemoveFilesEx, a...);
  }
  template <class... A>
  bool CleanDir(A&&... a) {
    return Call(&S::CleanDir, a...);
  }
  template <class... A>
  bool CleanDirEx(A&&... a) {
    return Call(&S::CleanDirEx, a...);
  }
  template <class... A>
  bool FileExists(A&&... a) {
    return Call(&S::FileExists, a...);
  }
  template <class... A>
  bool FileExistsEx(A&&... a) {
    return Call(&S::FileExistsEx, a...);
  }
  template <class... A>
  TJson GetSymLinkInfo(A&&... a) {
    return Call(&S::GetSymLinkInfo, a...);
  }
  template <class... A>
  bool GetSymLinkTargetPath(A&&... a) {
    return Call(&S::GetSymLinkTargetPath, a...);
  }
  template <class... A>
  bool CreateSymLink(A&&... a) {
    return Call(&S::CreateSymLink, a...);
  }
  template <class... A>
  bool ExpandAllPaths(A&&... a) {
    return Call(&S::ExpandAllPaths, a...);
  }

 private:
  using S = TServerMethods;

  template <class F, class R = std::invoke_result_t<F&>>
  R Recording(F&& call) {
    return methods::RunRecordingErrors<R>(LastError(), std::forward<F>(call));
  }
  template <class R, class... P, class... A>
  R Call(R (S::*fn)(P...), A&... a) {
    return Recording([&]() -> R { return (this->*fn)(a...); });
  }
};

constexpr int32_t kDate = 738000;     // 2021-07-28
constexpr int32_t kTime = 45296789;   // 12:34:56.789
constexpr int32_t kOldDate = 737000;  // 2018-11-01

class FileMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("korvid-files-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "bin");
    Configure(true);
    m_.SetName("alice");
  }
  void TearDown() override {
    TServerConfiguration::SetInstance(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Configure(bool restricted) {
    TConfigurationHost host;
    host.ExecutablePath = (root_ / "bin" / "korvid").string();
    host.CurrentDir = root_.string();
    host.Style = util::PathStyle::Posix;
    host.Out = &sink_;
    host.Exit = [](int) {};
    host.Prompt = [] { return std::string("x"); };
    auto config = std::make_unique<TServerConfiguration>(host);
    std::vector<std::string> args{"-password=x", "-scratchdir=" + (root_ / "scratch").string()};
    if (!restricted) args.push_back("-unrestricted");
    config->Init(args);
    TServerConfiguration::SetInstance(std::move(config));
  }

  std::string Base() const { return (root_ / "scratch").string() + "/"; }
  std::string Session() const { return Base() + "alice/"; }
  std::string Install() const { return (root_ / "bin").string() + "/"; }

  void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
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
    std::string path = client;
    int32_t d = 0, t = 0, attr = 0;
    int64_t size = 0;
    bool nt = true;
    m_.FileExists(path, d, t, size, attr, nt);
    return {d, t};
  }
  bool Put(const std::string& dir, const std::string& name, const std::string& bytes,
           TCallback* cb = nullptr, int32_t flags = 0, int64_t size = -2) {
    TFakeInStream in(bytes);
    return m_.PutFileEx(dir, name, kDate, kTime,
                        size == -2 ? static_cast<int64_t>(bytes.size()) : size, &in, flags, cb);
  }

  fs::path root_;
  std::ostringstream sink_;
  TTestMethods m_;
};

}  // namespace korvid::testing
