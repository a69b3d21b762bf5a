// Platform functions that have no Windows implementation yet, one block per
// header in the order of the headers. Each block goes when its header gets
// its own Windows source file.
#include <chrono>
#include <string>

#include "platform/Files.h"
#include "platform/FreePort.h"
#include "platform/Interrupt.h"
#include "platform/NativePaths.h"
#include "platform/OpenFile.h"
#include "platform/PathChain.h"
#include "platform/PrivateFile.h"
#include "platform/Socket.h"
#include "platform/Time.h"

namespace korvid::platform {

namespace {

[[noreturn]] void NotYet(const std::string& what) {
  throw EOSError(what, EOSErrorKind::Other, "not available on Windows yet");
}

}  // namespace

// ---- Files.h ----

bool FileExists(const std::string&) {
  return false;
}

bool DirectoryExists(const std::string&) {
  return false;
}

bool CreateDirectories(const std::string& path) {
  NotYet("CreateDirectories " + path);
}

std::string ReadWholeFile(const std::string& path) {
  NotYet("ReadWholeFile " + path);
}

void WriteWholeFile(const std::string& path, const std::string&) {
  NotYet("WriteWholeFile " + path);
}

std::FILE* OpenAppendStream(const std::string& path) {
  NotYet("OpenAppendStream " + path);
}

std::string CurrentDirectory() {
  NotYet("CurrentDirectory");
}

std::string ExecutablePath() {
  NotYet("ExecutablePath");
}

std::string ProgramPath(const std::string& argv0) {
  return argv0;
}

std::vector<TDirEntry> ListDirectory(const std::string& dir) {
  NotYet("ListDirectory " + dir);
}

std::vector<TDirEntry> ListDirectoryIfExists(const std::string& dir) {
  NotYet("ListDirectoryIfExists " + dir);
}

std::optional<TFileInfo> Stat(const std::string&) {
  return std::nullopt;
}

bool GetFileInfo(const std::string&, TFileInfo&) {
  return false;
}

bool PathExists(const std::string&) {
  return false;
}

void SetFileMTime(const std::string& path, int64_t, int32_t) {
  NotYet("SetFileMTime " + path);
}

void SetFileMTimeNs(const std::string& path, int64_t) {
  NotYet("SetFileMTimeNs " + path);
}

bool DeleteFilePath(const std::string&) {
  return false;
}

bool RemoveEmptyDirectory(const std::string&) {
  return false;
}

void RenamePath(const std::string& from, const std::string&) {
  NotYet("RenamePath " + from);
}

bool CreateSymLink(const std::string&, const std::string&) {
  return false;
}

std::string ReadSymLink(const std::string& path) {
  NotYet("ReadSymLink " + path);
}

bool IsSymLink(const std::string&) {
  return false;
}

std::string RealPath(const std::string& path) {
  NotYet("RealPath " + path);
}

// ---- FreePort.h ----

uint16_t ProbeFreeTcpPort() {
  return 0;
}

// ---- Interrupt.h ----

void RemoveOnInterrupt(const std::string&) {}

void SetProgressLineShown(bool) {}

// ---- NativePaths.h ----

EPathStyle NativePathStyle() {
  return EPathStyle::Windows;
}

char PathListSeparator() {
  return ';';
}

// ---- OpenFile.h ----

TFile::~TFile() = default;

TFile::TFile(TFile&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

TFile& TFile::operator=(TFile&& other) noexcept {
  handle_ = other.handle_;
  path_ = std::move(other.path_);
  other.handle_ = -1;
  return *this;
}

TFile TFile::Open(const std::string& path, const TOpenOptions&) {
  NotYet("Open " + path);
}

TFile TFile::StandardOutput() {
  NotYet("StandardOutput");
}

int64_t TFile::Read(void*, int64_t) {
  NotYet("Read " + path_);
}

void TFile::Write(const void*, int64_t) {
  NotYet("Write " + path_);
}

void TFile::SetMode(uint32_t) {}

void TFile::Close() {
  handle_ = -1;
}

void TFile::Release() {
  handle_ = -1;
}

uint32_t DeployedFileMode(bool) {
  return 0;
}

bool LooksLikeProgram(const void*, int64_t) {
  return false;
}

// ---- PathChain.h ----

size_t MaxPathLength() {
  return 32767;
}

size_t MaxNameLength() {
  return 255;
}

std::string PathTextFault(const std::string&) {
  return "";
}

std::string ResolveLinkChain(const std::string& path, bool) {
  NotYet("ResolveLinkChain " + path);
}

// ---- PrivateFile.h ----

void WritePrivateFile(const std::string& path, const std::string&) {
  NotYet("WritePrivateFile " + path);
}

bool CreatePrivateFile(const std::string& path, const std::string&) {
  NotYet("CreatePrivateFile " + path);
}

// ---- Socket.h ----

TSocket::~TSocket() = default;

TSocket::TSocket(TSocket&& other) noexcept : fd_(other.fd_), sendTimeoutMs_(other.sendTimeoutMs_) {
  other.fd_ = kNoHandle;
}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  fd_ = other.fd_;
  sendTimeoutMs_ = other.sendTimeoutMs_;
  other.fd_ = kNoHandle;
  return *this;
}

size_t TSocket::Read(void*, size_t) {
  NotYet("socket read");
}

bool TSocket::WaitReadable(int) {
  NotYet("socket wait");
}

bool TSocket::PeerGone() const {
  return true;
}

void TSocket::Write(const void*, size_t) {
  NotYet("socket write");
}

void TSocket::Write(const void*, size_t, const void*, size_t) {
  NotYet("socket write");
}

void TSocket::SetNoDelay() {}

void TSocket::SetKeepAlive() {}

void TSocket::SetSendTimeout(int timeoutMs) {
  sendTimeoutMs_ = timeoutMs;
}

void TSocket::Shutdown() {}

void TSocket::ShutdownWrite() {}

void TSocket::Close() {
  fd_ = kNoHandle;
}

std::string TSocket::PeerAddress() const {
  return "";
}

std::string TSocket::PeerHost() const {
  return "";
}

TListener::~TListener() = default;

void TListener::Listen(int port, const std::string&) {
  NotYet("listen on port " + std::to_string(port));
}

TSocket TListener::Accept() {
  NotYet("accept");
}

void TListener::Stop() {
  stopped_ = true;
}

TSocket ConnectTcp(const std::string& host, int, int) {
  NotYet("connect to " + host);
}

TSocket ConnectTcpFrom(const std::string&, const std::string& host, int, int) {
  NotYet("connect to " + host);
}

bool DisconnectSocket(TNativeHandle) {
  return false;
}

// ---- Time.h ----

TUtcTime NowUtc() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return {ns / 1000000000, static_cast<int32_t>(ns % 1000000000)};
}

TCivilTime UtcToLocal(const TUtcTime&) {
  NotYet("UtcToLocal");
}

TUtcTime LocalToUtc(const TCivilTime&) {
  NotYet("LocalToUtc");
}

}  // namespace korvid::platform
