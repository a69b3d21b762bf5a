#include "util/ErrorName.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Error.h"

namespace korvid::util {
namespace {

// The last-resort guard of the server names an error by its bare class name.
TEST(ErrorNameTest, ErrorClassNameDropsNamespaces) {
  EXPECT_EQ(ErrorClassName(platform::EOSError(
                "Cannot open file /x", platform::KOSErrorKind::AccessDenied, "Permission denied")),
            "EOSError");
  EXPECT_EQ(ErrorClassName(std::runtime_error("x")), "runtime_error");
  EXPECT_EQ(ErrorClassName(std::out_of_range("x")), "out_of_range");
}

}  // namespace
}  // namespace korvid::util
