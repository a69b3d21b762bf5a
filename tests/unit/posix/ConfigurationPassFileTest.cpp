#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TestFiles.h"
#include "unit/ConfigurationFixture.h"

namespace korvid {
namespace {

using test::ConfigurationTest;

TEST_F(ConfigurationTest, GeneratedPassFileIsReadableByItsOwnerOnly) {
  auto writer = Run({"-password=secret"});
  ASSERT_TRUE(writer->GeneratePassFile());
  struct stat st;
  ASSERT_EQ(::stat(writer->PassFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the key is as good as the password
}

}  // namespace
}  // namespace korvid
