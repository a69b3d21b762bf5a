/*
 * Tests the process-environment functions: set, get, list and unset, with each value mirrored to
 * the C library's getenv. An empty value stays set, while an empty name, one with '=' or one with
 * a NUL is refused. Four threads that set, list and get at the same time must each end with their
 * own last value.
 */
#include "platform/Env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace korvid::platform {
namespace {

TEST(ProcessEnvironment, SetGetListAndRefusedNames) {
  ASSERT_TRUE(SetEnvVar("KV_ENV_T1", "a=b"));
  EXPECT_EQ(GetEnvVar("KV_ENV_T1"), "a=b");
  EXPECT_STREQ(std::getenv("KV_ENV_T1"), "a=b");  // mirrored for the C library
  ASSERT_TRUE(SetEnvVar("KV_ENV_T1", ""));        // empty value stays set
  EXPECT_EQ(GetEnvVar("KV_ENV_T1"), "");
  std::vector<std::string> list = EnvironmentList();
  EXPECT_EQ(std::count(list.begin(), list.end(), "KV_ENV_T1="), 1);
  EXPECT_TRUE(UnsetEnvVar("KV_ENV_T1"));
  EXPECT_FALSE(GetEnvVar("KV_ENV_T1").has_value());
  EXPECT_EQ(std::getenv("KV_ENV_T1"), nullptr);

  // The NUL name is built with an explicit length so the byte after the NUL is not dropped.
  for (const std::string& bad : {std::string(""), std::string("A=B"), std::string("A\0B", 3)}) {
    EXPECT_FALSE(SetEnvVar(bad, "v")) << bad;
  }
  EXPECT_FALSE(GetEnvVar("KV_ENV_NEVER_SET").has_value());
}

TEST(ProcessEnvironment, ConcurrentWritersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string name = "KV_ENV_C" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        SetEnvVar(name, std::to_string(i));
        EnvironmentList();
        GetEnvVar(name);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    std::string name = "KV_ENV_C" + std::to_string(t);
    // Each thread writes only its own name, so every final value is that thread's last write, 499.
    EXPECT_EQ(GetEnvVar(name), "499");
    UnsetEnvVar(name);
  }
}

}  // namespace
}  // namespace korvid::platform
