// Uploads on a system where a program needs its execute permission.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/FileMethodsFixture.h"

namespace korvid {
namespace {

using test::FileMethodsTest;
namespace fs = std::filesystem;

TEST_F(FileMethodsTest, UploadedProgramsAreExecutable) {
  const struct {
    const char* content;
    bool executable;
  } cases[] = {{"#!/bin/sh\necho hi\n", true},
               {"\x7f"
                "ELF\x02\x01",
                true},
               {"plain", false}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Put("x", "prog", c.content));
    auto perms = fs::status(InSession("x/prog")).permissions();
    EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, c.executable) << c.content;
    EXPECT_EQ((perms & fs::perms::others_write), fs::perms::none);
  }
}

}  // namespace
}  // namespace korvid
