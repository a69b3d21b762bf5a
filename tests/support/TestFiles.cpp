#include "support/TestFiles.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/Crypto.h"

namespace korvid::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  // A fresh random name, made exclusively, readable by its owner only.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (!platform::RandomBytes(bytes, sizeof bytes)) break;
    std::string name = "korvid-test-";
    for (unsigned char b : bytes) name += "0123456789abcdef"[b & 15];
    const fs::path dir = fs::temp_directory_path() / name;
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
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("Cannot write " + path);
}

int64_t MtimeMs(const std::string& path) {
  const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void SetMtimeMs(const std::string& path, int64_t ms) {
  const std::chrono::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(ms)};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

}  // namespace korvid::test
