// One open for every use of a file: the options decide what is created,
// what is emptied and whether the sharing locks of the file service apply.
#include "platform/OpenFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Files.h"
#include "support/TestFiles.h"

namespace korvid::platform {
namespace {

std::string ReadAll(TFile& file) {
  std::string out;
  char buf[64];
  for (int64_t n; (n = file.Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(OpenFile, FailuresNameTheOperationAndThePath) {
  struct {
    const char* Name;
    const char* File;  // "old" holds content, "sub" is a directory
    TOpenOptions Options;
    KOSErrorKind Kind;
    const char* Context;  // "%" stands for the path
  } cases[] = {
      {"read nothing", "absent", {}, KOSErrorKind::NotFound, "Cannot open file %"},
      {"read a directory", "sub", {}, KOSErrorKind::Other, "Cannot open file %"},
      {"create over a file",
       "old",
       {.Write = true, .Creation = KCreation::CreateNew},
       KOSErrorKind::Exists,
       "Cannot create file %"},
      {"write nothing",
       "absent",
       {.Write = true, .Truncate = true},
       KOSErrorKind::NotFound,
       "Cannot open % for writing"},
      {"create below a file",
       "old/x",
       {.Write = true, .Creation = KCreation::OpenOrCreate},
       KOSErrorKind::NotADirectory,
       "Cannot create file %"},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    WriteWholeFile(dir.File("old"), "content");
    ASSERT_TRUE(CreateDirectories(dir.File("sub")));
    const std::string path = dir.File(c.File);
    try {
      TFile::Open(path, c.Options);
      ADD_FAILURE() << c.Name << ": opened";
    } catch (const EOSError& e) {
      std::string context = c.Context;
      context.replace(context.find('%'), 1, path);
      EXPECT_EQ(e.Kind(), c.Kind) << c.Name;
      EXPECT_EQ(std::string(e.what()), context + ": " + e.SystemText()) << c.Name;
    }
    EXPECT_EQ(ReadWholeFile(dir.File("old")), "content") << c.Name;
  }
}

// A writer the locks refuse must not have emptied the file first.
TEST(OpenFile, ARefusedWriterLeavesTheContent) {
  test::TTempDir dir;
  const std::string path = dir.File("f");
  WriteWholeFile(path, "content");
  const TOpenOptions writer{
      .Write = true, .Creation = KCreation::OpenOrCreate, .Truncate = true, .SharingLocks = true};
  TFile reader = TFile::Open(path, {.SharingLocks = true});
  EXPECT_THROW(TFile::Open(path, writer), EOSError);
  EXPECT_EQ(ReadAll(reader), "content");
  reader.Close();
  TFile file = TFile::Open(path, writer);  // the lock is free again
  file.Write("new", 3);
  file.Close();
  EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST(OpenFile, WithoutSharingLocksNothingIsLocked) {
  test::TTempDir dir;
  const std::string path = dir.File("f");
  const TOpenOptions writer{.Write = true, .Creation = KCreation::OpenOrCreate, .Truncate = true};
  TFile first = TFile::Open(path, writer);
  TFile second = TFile::Open(path, writer);
  TFile reader = TFile::Open(path, {});
  second.Write("ab", 2);
  second.Close();
  EXPECT_EQ(ReadAll(reader), "ab");
}

// Writing over an existing file keeps its tail unless the open empties it,
// with or without locks.
TEST(OpenFile, TruncateDecidesWhetherOldBytesStay) {
  struct {
    bool Truncate;
    bool Locks;
    const char* After;
  } cases[] = {
      {false, false, "Xontent"},
      {true, false, "X"},
      {false, true, "Xontent"},
      {true, true, "X"},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    const std::string path = dir.File("f");
    WriteWholeFile(path, "content");
    TFile file = TFile::Open(path, {.Write = true,
                                    .Creation = KCreation::OpenOrCreate,
                                    .Truncate = c.Truncate,
                                    .SharingLocks = c.Locks});
    file.Write("X", 1);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), c.After) << c.Truncate << c.Locks;
  }
}

}  // namespace
}  // namespace korvid::platform
