// The local tree scan on a system where a backslash is an ordinary character
// of a file name.
#include <gtest/gtest.h>

#include <fstream>

#include "client/Sync.h"
#include "support/TestFiles.h"

namespace korvid::client {
namespace {

TEST(LocalTreePosixTest, NameHoldingABackslashIsSkippedAndNamed) {
  test::TTempDir temp;
  std::ofstream(temp.File("back\\slash")) << "x";
  test::WriteFile(temp.File("plain.txt"), "p");
  std::vector<std::string> warnings;
  std::vector<TLocalTreeFile> files = ScanLocalTree(temp.Path() + "/", &warnings);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].RelPath, "plain.txt");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("back\\slash"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace korvid::client
