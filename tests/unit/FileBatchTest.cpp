// Files.PutBatch: directories, files and links of one stream, each under the
// rules of its single-entry method, and streams that break off or lie.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/FileMethodsFixture.h"
#include "support/TestFiles.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;
using test::FileMethodsTest;
using test::kDate;
using test::kTime;
using test::TFakeInStream;
using ::testing::HasSubstr;

// Appends the low `bytes` bytes of v, most significant first; v=0x0102 with bytes=2 gives 0x01
// 0x02.
void BigEndian(std::string& out, uint64_t v, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Text goes out as a two-byte length followed by the bytes themselves.
void PutText(std::string& out, const std::string& text) {
  BigEndian(out, text.size(), 2);
  out += text;
}
std::string Dir(const std::string& name) {
  std::string r = "D";
  PutText(r, name);
  return r;
}
// A file record is 'F', the name, a four-byte date, a four-byte time, an eight-byte size and then
// the content. A size given explicitly can claim more than is sent: File("a.txt", "abc", 10)
// announces 10 bytes but carries 3.
std::string File(const std::string& name, const std::string& content, int64_t size = -1) {
  std::string r = "F";
  PutText(r, name);
  BigEndian(r, static_cast<uint32_t>(kDate), 4);
  BigEndian(r, static_cast<uint32_t>(kTime), 4);
  BigEndian(r, static_cast<uint64_t>(size < 0 ? static_cast<int64_t>(content.size()) : size), 8);
  return r + content;
}
// A link record is 'L', the name and the target, both length-prefixed.
std::string Link(const std::string& name, const std::string& target) {
  std::string r = "L";
  PutText(r, name);
  PutText(r, target);
  return r;
}

class FileBatchTest : public FileMethodsTest {
 protected:
  // The cases reach this directory from the session root as "../../other", so it lies outside the
  // session.
  std::string Outside() const { return (root_ / "other").string() + "/"; }
  // Seven-byte reads make every record header and name span several reads.
  TJson Batch(const std::string& dir, const std::string& stream, int64_t block = 7) {
    TFakeInStream in(stream, block);  // small blocks: records cross every read
    return m_.PutBatch(dir, &in);
  }
  // The error text of a batch that must fail.
  std::string Failure(const std::string& dir, const std::string& stream) {
    try {
      Batch(dir, stream);
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << "the batch did not fail";
    return "";
  }
};

TEST_F(FileBatchTest, DirectoriesFilesAndLinksLandStampedInOnePass) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  const std::string big(100000, 'b');
  const std::string stream = Dir("out/results") + File("src/main.cpp", "int main() {}") +
                             File("empty.txt", "") + File("src/big.bin", big) +
                             Dir("src/nested/deeper") + Link("src/latest", "src/main.cpp") +
                             Link("alias", "src");
  const TJson counts = Batch("app", stream);
  // Dirs counts only D records, not parents made along the way such as "src". Bytes is the sum of
  // the file contents, 13 + 0 + 100000.
  EXPECT_EQ(counts, (TJson{{"Files", 3}, {"Dirs", 2}, {"Links", 2}, {"Bytes", 13 + 100000}}));
  EXPECT_TRUE(fs::is_directory(InSession("app/out/results")));
  EXPECT_TRUE(fs::is_empty(InSession("app/out/results")));
  EXPECT_TRUE(fs::is_directory(InSession("app/src/nested/deeper")));
  EXPECT_EQ(Read(InSession("app/src/main.cpp")), "int main() {}");
  EXPECT_EQ(Read(InSession("app/empty.txt")), "");
  EXPECT_EQ(Read(InSession("app/src/big.bin")), big);
  EXPECT_EQ(Stamp("app/src/main.cpp"), std::make_pair(kDate, kTime));
  EXPECT_EQ(Stamp("app/src/big.bin"), std::make_pair(kDate, kTime));
  EXPECT_TRUE(fs::is_symlink(InSession("app/src/latest")));
  // Link targets name paths under the batch directory: "src/main.cpp" resolves to
  // app/src/main.cpp, not to a path beside the link.
  EXPECT_EQ(Read(InSession("app/src/latest")), "int main() {}");
  EXPECT_TRUE(fs::is_symlink(InSession("app/alias")));
  EXPECT_EQ(Read(InSession("app/alias/main.cpp")), "int main() {}");

  // Again: existing directories are fine, links and files are replaced.
  const TJson again =
      Batch("app", Dir("out/results") + File("src/main.cpp", "v2") +
                       Link("src/latest", "src/big.bin") + Link("empty.txt", "src/main.cpp"));
  EXPECT_EQ(again["Links"], 2);
  EXPECT_EQ(Read(InSession("app/src/latest")), big);
  EXPECT_TRUE(fs::is_symlink(InSession("app/empty.txt")));
  // The file empty.txt was replaced by a link to main.cpp, which now holds "v2".
  EXPECT_EQ(Read(InSession("app/empty.txt")), "v2");
  // An empty stream does nothing.
  EXPECT_EQ(Batch("app", "")["Files"], 0);
}

TEST_F(FileBatchTest, EveryEntryKeepsTheSandboxRulesOfItsOwnMethod) {
  Write(Outside() + "victim.txt", "keep me");
  Write(InSession("in.txt"), "in");
  const std::string nul(1, '\0');
  struct TCase {
    const char* what;
    std::string stream;
    const char* says;
  } cases[] = {
      {"directory climbing out", Dir("../../other/made"), "outside"},
      {"file climbing out", File("../../other/victim.txt", "evil"), "outside"},
      {"link climbing out", Link("../../other/planted", "in.txt"), "outside"},
      {"directory with a NUL", Dir("a" + nul + "b"), "NUL"},
      {"file with a NUL", File("x.txt" + nul + "y", "evil"), "NUL"},
      // The climb takes the NUL's component along: what is left leads out.
      {"file with a NUL climbing out", File("x.txt" + nul + "/../../../other/victim.txt", "evil"),
       "outside"},
      {"link with a NUL", Link("l" + nul, "in.txt"), "NUL"},
      {"link target with a NUL", Link("l", "in.txt" + nul), "NUL"},
      {"link to nothing", Link("l", "missing.txt"), "File does not exist"},
  };
  for (const TCase& c : cases) {
    // A valid first entry makes the bad one entry 1, so the message must name that index.
    const std::string text = Failure("", File("first.txt", "1") + c.stream);
    EXPECT_THAT(text, HasSubstr("Files.PutBatch: entry 1")) << c.what;
    EXPECT_THAT(text, HasSubstr(c.says)) << c.what;
  }
  EXPECT_EQ(Read(Outside() + "victim.txt"), "keep me");
  EXPECT_FALSE(fs::exists(Outside() + "made"));
  EXPECT_FALSE(fs::exists(Outside() + "planted"));
  // Entries before the failing one are not rolled back.
  EXPECT_EQ(Read(InSession("first.txt")), "1");  // entries before a failure stay

  // Through a directory link leading out of the session.
  KORVID_SKIP_WITHOUT_SYMLINKS();
  // A link inside the session that points out of it must not serve as a path out.
  fs::create_symlink(Outside(), InSession("out"));
  for (const std::string& s :
       {File("out/x.txt", "evil"), Dir("out/made"), Link("out/l", "in.txt")}) {
    EXPECT_THAT(Failure("", s), HasSubstr("outside"));
  }
  EXPECT_EQ(Read(Outside() + "victim.txt"), "keep me");
  EXPECT_FALSE(fs::exists(Outside() + "x.txt"));
  EXPECT_FALSE(fs::exists(Outside() + "made"));

  // Outside restricted mode the same batch writes where it is told.
  Configure(false);
  Batch("", Dir("../../other/made"));
  EXPECT_TRUE(fs::is_directory(Outside() + "made"));
}

// Each case is one stream at the session root, and the existing app/dir/keep.txt must survive
// every one.
TEST_F(FileBatchTest, StreamsThatBreakOffOrLieAreRefusedNamingTheEntry) {
  Write(InSession("app/dir/keep.txt"), "k");
  std::string negative = "F";
  PutText(negative, "neg.txt");
  BigEndian(negative, 0, 8);
  // An all-ones size is -1 when read as signed; the 8 zero bytes just before it fill both the date
  // and the time fields.
  BigEndian(negative, ~uint64_t{0}, 8);
  std::string noName = "D";
  // A name length of 0 with no name bytes.
  BigEndian(noName, 0, 2);
  const struct {
    const char* what;
    std::string stream;
    const char* says;
  } cases[] = {
      {"unknown kind", "X", "entry 0: unknown record kind 88"},
      {"empty name", noName, "entry 0: an empty name"},
      {"cut inside the name", Dir("abcdef").substr(0, 5), "ends inside a record"},
      {"cut inside the header", File("a.txt", "").substr(0, 12),
       "(\"a.txt\"): the stream ends inside"},
      {"cut inside the content", File("a.txt", "abc", 10), "(\"a.txt\"): the stream ends inside"},
      {"negative size", negative, "(\"neg.txt\"): a negative size"},
      {"directory where a file goes", File("app/dir", "x"), "(\"app/dir\")"},
      {"file where a directory goes", File("plain", "x") + Dir("plain"), "entry 1 (\"plain\")"},
      {"directory where a link goes", Link("app/dir", "app/dir/keep.txt"),
       "a directory is in the way"},
  };
  // Dir("abcdef") cut to 5 bytes stops inside the name. File("a.txt", "") cut to 12 bytes stops
  // after the date, inside the header.
  for (const auto& c : cases) EXPECT_THAT(Failure("", c.stream), HasSubstr(c.says)) << c.what;
  EXPECT_EQ(Read(InSession("app/dir/keep.txt")), "k");
}

// A stream that ends inside a file's content leaves no half-written file
// under the entry's name: a new name stays free, an older file keeps its
// bytes, and no temporary file is left beside them.
TEST_F(FileBatchTest, AFileCutInsideItsContentIsNotKeptUnderItsName) {
  Write(InSession("cut/old.txt"), "old content");
  // Sends 3 << 19 = 1572864 bytes while the size claims 2 << 20 = 2097152, so the stream ends
  // 524288 bytes short.
  const std::string big(3 << 19, 'b');  // more than the writer takes in one block
  const struct {
    const char* what;
    std::string name;
    std::string sent;
    int64_t size;
    const char* before;  // the file's content before the batch, null: none
  } cases[] = {
      {"new file, one byte of ten", "cut/new.txt", "a", 10, nullptr},
      {"new file, most of a large one", "cut/big.bin", big, 2 << 20, nullptr},
      {"replaced by most of a large one", "cut/old.txt", big, 2 << 20, "old content"},
      {"replaced file", "cut/old.txt", "new", 100, "old content"},
      {"size at the type's limit", "cut/huge.bin", "abc", INT64_MAX, nullptr},
  };
  for (const auto& c : cases) {
    // The first file succeeds, so the cut file is entry 1.
    EXPECT_THAT(Failure("", File("cut/first.txt", "1") + File(c.name, c.sent, c.size)),
                HasSubstr("entry 1 (\"" + c.name + "\"): the stream ends inside"))
        << c.what;
    if (c.before) {
      EXPECT_EQ(Read(InSession(c.name)), c.before) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(InSession(c.name))) << c.what;
    }
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(InSession("cut"))) {
    left.push_back(e.path().filename().string());
  }
  // Only the first file and the untouched old file remain: no partial file and no temporary file.
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("first.txt", "old.txt"));
}

}  // namespace
}  // namespace korvid
