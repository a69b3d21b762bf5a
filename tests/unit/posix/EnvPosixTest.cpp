#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Env.h"

namespace korvid::platform {
namespace {

// The C library here holds empty variables as well: the mirror keeps them.
TEST(ProcessEnvironment, EmptyValueIsMirroredForTheCLibrary) {
  ASSERT_TRUE(SetEnvVar("KV_ENV_EMPTY", ""));
  EXPECT_STREQ(std::getenv("KV_ENV_EMPTY"), "");
  EXPECT_TRUE(UnsetEnvVar("KV_ENV_EMPTY"));
  EXPECT_EQ(std::getenv("KV_ENV_EMPTY"), nullptr);
}

}  // namespace
}  // namespace korvid::platform
