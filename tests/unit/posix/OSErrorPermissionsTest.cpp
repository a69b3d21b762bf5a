// Permissions the owner lacks reach callers as an access denial; a FIFO over
// a file as something in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Error.h"
#include "platform/Fifo.h"
#include "platform/Files.h"
#include "support/TestFiles.h"

namespace korvid::platform {
namespace {

TEST(OSError, PermissionsDeniedReadAsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  test::TTempDir dir;
  WriteWholeFile(dir.File("secret"), "x");
  ASSERT_EQ(::chmod(dir.File("secret").c_str(), 0), 0);
  try {
    ReadWholeFile(dir.File("secret"));
    ADD_FAILURE() << "read an unreadable file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Kind(), KOSErrorKind::AccessDenied);
  }
}

// A FIFO can stand anywhere in the file system here, so a file can be in its
// way.
TEST(OSError, FifoOverAFileReadsAsExists) {
  test::TTempDir dir;
  WriteWholeFile(dir.File("file"), "content");
  try {
    CreateFifo(dir.File("file"));
    ADD_FAILURE() << "made a FIFO over a file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Kind(), KOSErrorKind::Exists);
    EXPECT_NE(std::string(e.what()).find(dir.File("file")), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korvid::platform
