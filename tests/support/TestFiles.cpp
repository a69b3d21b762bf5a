/*
 * Test helpers for files over the platform layer: a private temporary directory whose destructor
 * deletes its whole tree, whole-file reads that turn read errors into empty text, writes that
 * first create parent directories, millisecond modification times, and a symbolic-link probe
 * cached after its first run.
 */
#include "support/TestFiles.h"

#include <filesystem>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/Files.h"

namespace korvid::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  // A fresh random name, made exclusively, readable by its owner only.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (!platform::RandomBytes(bytes, sizeof bytes)) break;
    std::string name = "korvid-test-";
    // Each random byte gives one hex digit from its low four bits, so a name ends in six digits.
    for (unsigned char b : bytes) name += "0123456789abcdef"[b & 15];
    const fs::path dir = fs::temp_directory_path() / name;
    // create_directory returns false when the name is already taken, and the loop then tries a new
    // name; a failed random draw goes straight to the throw.
    if (fs::create_directory(dir)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
      path_ = dir.string();
      return;
    }
  }
  throw std::runtime_error("Cannot create a temporary directory in " +
                           fs::temp_directory_path().string());
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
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
  // slash > 0 skips a path whose only separator is its first character, such as /file, so no empty
  // directory name is created.
  if (slash != std::string::npos && slash > 0) platform::CreateDirectories(path.substr(0, slash));
  platform::WriteWholeFile(path, bytes);
}

int64_t MtimeMs(const std::string& path) {
  const std::optional<platform::TFileInfo> info = platform::Stat(path);
  if (!info) throw std::runtime_error("Cannot read the time of " + path);
  // Integer division truncates toward zero, so a time before 1970 moves up to the next whole
  // millisecond.
  return info->MTimeNs() / 1000000;
}

void SetMtimeMs(const std::string& path, int64_t ms) {
  platform::SetFileMTimeNs(path, ms * 1000000);
}

bool CanMakeSymLinks() {
  // A function-local static: the probe runs on the first call only, in a temporary directory that
  // is removed when the lambda returns.
  static const bool can = [] {
    TTempDir dir;
    WriteFile(dir.File("target"), "t");
    return platform::CreateSymLink(dir.File("target"), dir.File("link")) &&
           platform::IsSymLink(dir.File("link"));
  }();
  return can;
}

}  // namespace korvid::test
