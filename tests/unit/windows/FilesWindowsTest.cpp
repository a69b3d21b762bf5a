// The Windows file layer: share modes that make collisions real sharing
// violations, paths past the plain length limit, what the directory search
// reports, and symbolic links where the system can make them.
#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "platform/OpenFile.h"
#include "platform/PathChain.h"
#include "support/TestFiles.h"
#include "util/PathStyle.h"

namespace korvid::platform {
namespace {

constexpr auto kWin = util::PathStyle::Windows;
constexpr int kSharingViolation = 32;  // the system's ERROR_SHARING_VIOLATION

// The file service's upload and download, and a program that opens the file
// the ordinary way (an editor, a virus scanner).
const TOpenOptions kUpload{
    .Write = true, .Creation = KCreation::OpenOrCreate, .Truncate = true, .SharingLocks = true};
const TOpenOptions kDownload{.SharingLocks = true};
const TOpenOptions kPlainReader{};
const TOpenOptions kPlainWriter{.Write = true, .Creation = KCreation::OpenOrCreate};

std::string Join(const std::string& dir, const std::string& name) {
  return util::JoinPath(dir, name, kWin);
}

// An open that a held file refuses fails with the system's own sharing
// violation and leaves the content; the share modes bind every opener, not
// only the file service.
TEST(FilesWindows, CollisionsAreSharingViolations) {
  const struct {
    const char* Name;
    TOpenOptions Held;
    TOpenOptions Then;
    bool Refused;
  } cases[] = {
      {"upload while a download is open", kDownload, kUpload, true},
      {"download while an upload is open", kUpload, kDownload, true},
      {"two downloads", kDownload, kDownload, false},
      {"upload while another program reads", kPlainReader, kUpload, true},
      {"upload while another program writes", kPlainWriter, kUpload, true},
      {"another program reads during an upload", kUpload, kPlainReader, true},
      {"another program reads during a download", kDownload, kPlainReader, false},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    const std::string path = Join(dir.Path(), "target.bin");
    WriteWholeFile(path, "content");
    TFile held = TFile::Open(path, c.Held);
    try {
      TFile::Open(path, c.Then);
      EXPECT_FALSE(c.Refused) << c.Name << ": opened";
    } catch (const EOSError& e) {
      EXPECT_TRUE(c.Refused) << c.Name << ": " << e.what();
      EXPECT_EQ(e.Kind(), KOSErrorKind::SharingConflict) << c.Name;
      EXPECT_EQ(e.SystemCode(), kSharingViolation) << c.Name;
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.Name;
    }
    held.Close();
    EXPECT_EQ(ReadWholeFile(path), c.Held.Truncate ? "" : "content") << c.Name;
  }
}

// A directory three levels deep whose names take the path past MAX_PATH
// (260): reachable in its extended-length form and, made so by the layer, in
// its plain drive-letter form.
TEST(FilesWindows, PathsLongerThanTheClassicLimit) {
  test::TTempDir dir;
  std::string deep = dir.Path();
  for (char c : {'a', 'b', 'c', 'd'}) deep = Join(deep, std::string(70, c));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_EQ(deep[1], ':') << "a drive-letter temporary directory: " << deep;
  for (const std::string& base : {deep, util::ExtendedPath(deep, kWin)}) {
    SCOPED_TRACE(base);
    ASSERT_TRUE(CreateDirectories(base));
    EXPECT_TRUE(DirectoryExists(base));
    const std::string file = Join(base, "f.txt");
    TFile out = TFile::Open(file, kUpload);
    out.Write("long", 4);
    out.Close();
    EXPECT_EQ(ReadWholeFile(file), "long");
    SetFileMTimeNs(file, 1600000000123456700);
    const std::vector<TDirEntry> entries = ListDirectory(base);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "f.txt");
    EXPECT_EQ(entries[0].Info.Size, 4);
    EXPECT_EQ(entries[0].Info.MTimeNs(), 1600000000123456700);
    RenamePath(file, Join(base, "g.txt"));
    EXPECT_FALSE(PathExists(file));
    EXPECT_TRUE(DeleteFilePath(Join(base, "g.txt")));
    EXPECT_TRUE(RemoveEmptyDirectory(base));
    EXPECT_FALSE(PathExists(deep));
    EXPECT_EQ(PathTextFault(base), "");
  }
}

// The listing takes attributes, sizes and times from the directory search,
// names in UTF-8 whatever their script; Stat of each entry agrees.
TEST(FilesWindows, DirectorySearchReportsAttributesSizesAndTimes) {
  test::TTempDir dir;
  const std::string names[] = {"plain.txt", "readonly.txt", "sub", "\xc3\xa9t\xc3\xa9.txt",
                               "\xe6\x97\xa5\xe6\x9c\xac"};
  WriteWholeFile(Join(dir.Path(), names[0]), "12345");
  TFile ro = TFile::Open(Join(dir.Path(), names[1]), kUpload);
  ro.SetMode(0444);
  ro.Close();
  ASSERT_TRUE(CreateDirectories(Join(dir.Path(), names[2])));
  WriteWholeFile(Join(dir.Path(), names[3]), "x");
  ASSERT_TRUE(CreateDirectories(Join(dir.Path(), names[4])));
  SetFileMTimeNs(Join(dir.Path(), names[0]), 946684801500000000);  // 2000-01-01 00:00:01.5

  const std::vector<TDirEntry> entries = ListDirectory(dir.Path());
  ASSERT_EQ(entries.size(), 5u);
  for (const TDirEntry& e : entries) {
    SCOPED_TRACE(e.Name);
    const std::optional<TFileInfo> stat = Stat(Join(dir.Path(), e.Name));
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->Attr, e.Info.Attr);
    EXPECT_EQ(stat->Kind, e.Info.Kind);
    EXPECT_EQ(stat->MTimeNs(), e.Info.MTimeNs());
    EXPECT_FALSE(e.Info.IsLink);
  }
  auto find = [&](const std::string& name) {
    for (const TDirEntry& e : entries) {
      if (e.Name == name) return e.Info;
    }
    ADD_FAILURE() << name << " not listed";
    return TFileInfo{};
  };
  EXPECT_EQ(find(names[0]).Size, 5);
  EXPECT_EQ(find(names[0]).MTimeNs(), 946684801500000000);
  EXPECT_EQ(find(names[0]).Attr & kAttrArchive, kAttrArchive);
  EXPECT_EQ(find(names[1]).Attr & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(find(names[0]).Attr & kAttrReadOnly, 0u);
  EXPECT_EQ(find(names[2]).Attr & kAttrDirectory, kAttrDirectory);
  EXPECT_TRUE(find(names[2]).IsDirectory());
  EXPECT_EQ(find(names[2]).Size, 0);
  EXPECT_EQ(find(names[3]).Size, 1);
  EXPECT_TRUE(find(names[4]).IsDirectory());
}

// Search failures keep their kind: a file searched as a directory is no
// directory, a missing one is not found; the lenient listing is empty.
TEST(FilesWindows, SearchFailuresKeepTheirKind) {
  test::TTempDir dir;
  const std::string file = Join(dir.Path(), "file");
  WriteWholeFile(file, "x");
  const struct {
    std::string Path;
    KOSErrorKind Kind;
  } cases[] = {
      {file, KOSErrorKind::NotADirectory},
      {Join(dir.Path(), "absent"), KOSErrorKind::NotFound},
      {Join(Join(dir.Path(), "absent"), "deeper"), KOSErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    try {
      ListDirectory(c.Path);
      ADD_FAILURE() << c.Path << ": listed";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Kind(), c.Kind) << c.Path << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Cannot list directory " + c.Path + ": ", 0), 0u);
    }
    EXPECT_TRUE(ListDirectoryIfExists(c.Path).empty());
  }
}

// Limits count UTF-16 units, as the system does: 200 two-byte characters
// make a good name, 256 characters a name too long.
TEST(FilesWindows, PathLimitsCountCharactersNotBytes) {
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";
  EXPECT_EQ(PathTextFault("C:\\k\\" + accented), "");
  EXPECT_NE(PathTextFault("C:\\k\\" + std::string(256, 'a')), "");
  EXPECT_NE(PathTextFault(std::string("C:\\k\\a\0b", 8)), "");
  std::string deep = "C:";
  while (deep.size() < 33000) deep += "\\" + std::string(200, 'x');
  EXPECT_NE(PathTextFault(deep), "");
}

// The real path of the same place is one text whether it was asked for in
// the plain or the extended-length form; "." and ".." step as the system
// does and a relative path has none.
TEST(FilesWindows, LinkChainsAnswerInThePlainForm) {
  test::TTempDir dir;
  const std::string sub = Join(dir.Path(), "sub");
  ASSERT_TRUE(CreateDirectories(sub));
  const std::string plain = ResolveLinkChain(sub, true);
  EXPECT_EQ(plain, util::NormalizePath(sub, kWin));
  EXPECT_EQ(ResolveLinkChain(util::ExtendedPath(sub, kWin), true), plain);
  EXPECT_EQ(ResolveLinkChain(Join(Join(sub, "."), "..\\sub\\missing\\..\\x"), true),
            Join(plain, "x"));
  EXPECT_EQ(ResolveLinkChain("sub\\x", true), "");
  EXPECT_EQ(ResolveLinkChain(plain.substr(0, 2) + "\\..", true), plain.substr(0, 2) + "\\");
}

// Links need a privilege or developer mode, and some systems report success
// without making one: the rest of the test runs only where a link appears.
TEST(FilesWindows, SymbolicLinksAreReparsePoints) {
  test::TTempDir dir;
  const std::string target = Join(dir.Path(), "target.txt");
  const std::string link = Join(dir.Path(), "link.txt");
  WriteWholeFile(target, "through");
  if (!CreateSymLink(target, link)) GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_TRUE(IsSymLink(link));
  EXPECT_FALSE(IsSymLink(target));
  EXPECT_EQ(ReadSymLink(link), target);
  EXPECT_EQ(ReadWholeFile(link), "through");
  TFileInfo info;
  ASSERT_TRUE(GetFileInfo(link, info));
  EXPECT_TRUE(info.IsLink);
  EXPECT_EQ(info.Kind, KFileKind::File);
  EXPECT_EQ(info.Attr & kAttrReparsePoint, kAttrReparsePoint);
  EXPECT_EQ(ResolveLinkChain(link, true), ResolveLinkChain(target, true));
  EXPECT_EQ(ResolveLinkChain(link, false), util::NormalizePath(link, kWin));

  ASSERT_TRUE(DeleteFilePath(target));  // now the link leads nowhere
  EXPECT_FALSE(Stat(link).has_value());
  ASSERT_TRUE(GetFileInfo(link, info));
  EXPECT_EQ(info.Kind, KFileKind::Other);
  EXPECT_TRUE(DeleteFilePath(link));
  EXPECT_FALSE(PathExists(link));
}

}  // namespace
}  // namespace korvid::platform
