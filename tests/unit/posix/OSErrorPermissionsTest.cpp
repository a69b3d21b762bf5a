// Permissions the owner lacks reach callers as an access denial.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Error.h"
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
    EXPECT_EQ(e.Kind(), EOSErrorKind::AccessDenied);
  }
}

}  // namespace
}  // namespace korvid::platform
