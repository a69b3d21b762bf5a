// A program file the owner may not run: only permission bits say so.
#include <gtest/gtest.h>

#include <filesystem>

#include "methods/ServerMethods.h"
#include "support/ChildProcess.h"
#include "support/SessionContext.h"
#include "support/TestFiles.h"

namespace korvid {
namespace {

// Exposes the error text and number that TServerMethods keeps after a failed call, so the checks
// below can read them.
class TRunErrors : public TServerMethods {
 public:
  using TServerMethods::TServerMethods;
  std::string Error() const { return FLastError; }
  int32_t Code() const { return FLastErrNo; }
};

TEST(ProcessRunnerPosix, ProgramWithoutExecutePermissionCannotStart) {
  test::TTempDir dir;
  std::filesystem::copy_file(test::HelperPath("kv_child"), dir.File("noexec"));
  // Owner read and write only: the copy is a working program, so the missing execute bit is the
  // only reason the start can fail.
  std::filesystem::permissions(
      dir.File("noexec"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  test::TSessionContext context;
  TRunErrors runner{context};
  int32_t pid = 0;
  std::string command_file;
  EXPECT_FALSE(runner.Run("", dir.File("noexec"), "", "", TJson::array(), "", "", pid, command_file,
                          nullptr));
  EXPECT_EQ(runner.Code(), 7);
  // The text after the prefix is the system's own message for the refused start.
  EXPECT_EQ(runner.Error(), "Unable to create process: Permission denied");
}

}  // namespace
}  // namespace korvid
