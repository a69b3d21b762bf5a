// Files for tests: a temporary directory removed with its content, whole-file
// reads and writes, and last-write times in milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvid::test {

// A fresh directory under the system's temporary directory, removed with its
// content at the end of the scope.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // `name` (may hold slashes) inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `bytes` to `path`, creating the missing directories above it.
void WriteFile(const std::string& path, const std::string& bytes);

// Last-write time in milliseconds since 1970, as the time-stamp pair of the
// protocol carries it.
int64_t MtimeMs(const std::string& path);
void SetMtimeMs(const std::string& path, int64_t ms);

// True when this system lets the tests make symbolic links, probed once by
// making one (Wine, and a Windows account without the right, cannot).
bool CanMakeSymLinks();

}  // namespace korvid::test

// Skips the running test where no symbolic link can be made; where one can,
// the test runs in full.
#define KORVID_SKIP_WITHOUT_SYMLINKS()                                    \
  if (!::korvid::test::CanMakeSymLinks())                                 \
  GTEST_SKIP() << "symbolic links cannot be made on this system (a test " \
                  "link in the temporary directory did not come into being)"
