// The file service's sharing locks are advisory here: they bind only the
// opens that take them.
#include <gtest/gtest.h>

#include <string>

#include "platform/OpenFile.h"
#include "support/TestFiles.h"

namespace korvid::platform {
namespace {

TEST(OpenFilePosix, OpensWithoutLocksHoldNothingAgainstTheLockingSide) {
  test::TTempDir dir;
  const std::string path = dir.File("f");
  const TOpenOptions writer{.Write = true, .Creation = KCreation::OpenOrCreate, .Truncate = true};
  TFile plainWriter = TFile::Open(path, writer);
  TFile plainReader = TFile::Open(path, {});
  EXPECT_NO_THROW(TFile::Open(path, {.Write = true, .SharingLocks = true}));
  EXPECT_NO_THROW(TFile::Open(path, {.SharingLocks = true}));
}

}  // namespace
}  // namespace korvid::platform
