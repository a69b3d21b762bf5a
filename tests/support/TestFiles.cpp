#include "support/TestFiles.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/Env.h"
#include "platform/Files.h"

namespace korvid::test {

TTempDir::TTempDir() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::string base = platform::TempDirectory();
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // Six random letters: another directory of that name is as good as never
  // there, and one that is makes the next attempt.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + "/korvid-test-";
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
    if (!platform::PathExists(path) && platform::CreateDirectories(path)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("Cannot create a temporary directory in " + base);
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  try {
    return platform::ReadWholeFile(path);
  } catch (const platform::EOSError&) {
    return "";
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) platform::CreateDirectories(path.substr(0, slash));
  platform::WriteWholeFile(path, bytes);
}

int64_t MtimeMs(const std::string& path) {
  const std::optional<platform::TFileInfo> info = platform::Stat(path);
  if (!info) throw std::runtime_error("Cannot read the time of " + path);
  return info->MTimeNs() / 1000000;
}

void SetMtimeMs(const std::string& path, int64_t ms) {
  platform::SetFileMTimeNs(path, ms * 1000000);
}

}  // namespace korvid::test
