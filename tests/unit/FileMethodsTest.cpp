// The file methods over the file service and session paths of one session,
// called directly with fake streams and callbacks, in a temporary scratch
// directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "methods/FileOperations.h"
#include "platform/Files.h"
#include "platform/PathChain.h"
#include "platform/ReplaceFile.h"
#include "support/FileMethodsFixture.h"
#include "util/RAUtils.h"

namespace korvid {
namespace {

using test::FileMethodsTest;
using test::J;
using test::kDate;
using test::kOldDate;
using test::kTime;
using test::TFakeCallback;
using test::TFakeInStream;
using test::TTestMethods;
namespace fs = std::filesystem;

// ---- Paths and the session directory ------------------------------------------

TEST_F(FileMethodsTest, ResolutionUsesTheSessionDirectoryFixedAtFirstUse) {
  // Relative paths are joined to the session directory, and the first resolution also fixes which
  // directory that is.
  EXPECT_EQ(m_.ResolvePath("proj/bin/app"), InSession("proj/bin/app"));
  // Backslashes count as separators and '..' is folded, so proj\a\..\b ends as proj/b under the
  // session.
  EXPECT_EQ(m_.ResolvePath("proj\\a\\..\\b"), InSession("proj/b"));
  if (Style() == util::PathStyle::Windows) {
    // A rooted path stays beneath the session; a drive path is taken as it is.
    EXPECT_EQ(m_.ResolvePath("/tmp/x"), InSession("tmp/x"));
    EXPECT_EQ(m_.ResolvePath("D:/tmp/x"), "D:\\tmp\\x");
  } else {
    // On other styles an absolute path comes back unchanged, not rooted in the session.
    EXPECT_EQ(m_.ResolvePath("/tmp/x"), "/tmp/x");
  }
  // An empty path resolves to empty, but ResolveDir of an empty path gives the session directory
  // itself, trailing separator included.
  EXPECT_EQ(m_.ResolvePath(""), "");
  EXPECT_EQ(m_.ResolveDir(""), Session());
  // ResolveDir ends the directory with a separator: proj becomes the session path plus proj/.
  EXPECT_EQ(m_.ResolveDir("proj"), InSession("proj/"));
  EXPECT_EQ(m_.ResolveFilePath("proj/assets", "a.png"), InSession("proj/assets/a.png"));
  // An empty file name yields an empty result, not the directory path.
  EXPECT_EQ(m_.ResolveFilePath("proj", ""), "");
  EXPECT_TRUE(fs::is_directory(Session()));
  // The rename comes after first use, so x still resolves under the directory fixed earlier.
  m_.SetName("bob");
  EXPECT_EQ(m_.ResolvePath("x"), InSession("x"));
  EXPECT_EQ(m_.GetExtendedPath(InSession("x")),
            (Style() == util::PathStyle::Windows ? "\\\\?\\" : "") + InSession("x"));
}

TEST_F(FileMethodsTest, SessionNameCannotPlaceTheRootOutsideTheBase) {
  // Each name goes to a fresh TTestMethods: a name whose '..' parts reach or climb past the base
  // falls back to the base itself, while team/../carol folds to carol and the rooted /etc becomes
  // etc, both as directories beneath the base.
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"", Base()},
      {"../../evil", Base()},
      {"..", Base()},
      {"a/../../../etc", Base()},
      {"team/../carol", InBase("carol/")},
      {"/etc", InBase("etc/")},
  };
  for (const auto& c : cases) {
    TTestMethods m(settings_);
    m.SetName(c.name);
    EXPECT_EQ(m.GetSessionScratchDir(), c.expected) << c.name;
  }
  // No climbing name may have created a directory at the scratch root.
  EXPECT_FALSE(fs::exists(root_ / "evil"));
  EXPECT_FALSE(fs::exists(root_ / "etc"));
}

TEST_F(FileMethodsTest, FailureToCreateTheSessionDirectoryIsOnlyReported) {
  // A regular file named blocker stands where a directory is needed, so blocker/alice cannot be
  // created.
  Write(InBase("blocker"), "x");
  TTestMethods m(settings_);
  m.SetName("blocker/alice");
  ::testing::internal::CaptureStdout();
  // The path is still returned as if it existed; the failure only shows as text printed to stdout,
  // starting with a newline and ending with a '>'.
  EXPECT_EQ(m.GetSessionScratchDir(), InBase("blocker/alice/"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nUnable to create directory: " + InBase("blocker/alice\n>"));
}

TEST_F(FileMethodsTest, RestrictedModeConfinesWritesAndDeletionsToTheSession) {
  // Both messages name the session directory as the only permitted area, one for writes and one
  // for deletions.
  const std::string copy = "Copying file(s) to directory outside '" + Session() +
                           "' is not allowed; KorvidServer is running in restricted mode";
  const std::string del = "Deleting file(s) in directory outside '" + Session() +
                          "' is not allowed; KorvidServer is running in restricted mode";
  Write((root_ / "other" / "victim.txt").string(), "keep me");
  Write(InSession("proj/x"), "x");

  // A directory that climbs out of the session is refused with kErrRestricted before any file is
  // made.
  EXPECT_FALSE(Put("../../other", "y.txt", "data"));
  EXPECT_EQ(Code(), kErrRestricted);
  EXPECT_EQ(Text(), copy);
  EXPECT_FALSE(fs::exists(root_ / "other" / "y.txt"));

  // An absolute file name with an empty directory is refused the same way.
  EXPECT_FALSE(Put("", (root_ / "other" / "y.txt").string(), "data"));
  EXPECT_EQ(Code(), kErrRestricted);
  // Folding proj/../../bob leaves this session for a sibling under the base, which counts as
  // outside as well.
  EXPECT_FALSE(Put("proj/../../bob", "y.txt", "data"));  // a sibling session
  EXPECT_FALSE(fs::exists(InBase("bob")));

  // Renaming here does not move the checked area: the deletion message still names Session().
  m_.SetName("x");
  EXPECT_FALSE(m_.RemoveFile("../../other/victim.txt"));
  EXPECT_EQ(Text(), del);
  EXPECT_FALSE(m_.RemoveFile((root_ / "other" / "victim.txt").string()));
  // RemoveFiles and CleanDir are checked against the same area as RemoveFile; keep is an empty
  // keep list.
  EXPECT_FALSE(m_.RemoveFiles("../../other", true, nullptr));
  TFakeInStream keep("");
  EXPECT_FALSE(m_.CleanDir("../..", &keep));
  EXPECT_EQ(Code(), kErrRestricted);
  // After all the refusals the outside file still holds its content.
  EXPECT_EQ(Read((root_ / "other" / "victim.txt").string()), "keep me");

  // A path differing only in letter case is another path.
  std::string upper = Session();
  // The first lower-case letter of the session path is upper-cased, giving a path that differs
  // only in case.
  const size_t letter = upper.find_first_of("abcdefghijklmnopqrstuvwxyz");
  ASSERT_NE(letter, std::string::npos);
  upper[letter] = static_cast<char>(std::toupper(upper[letter]));
  // CheckRestricted compares case-sensitively, so the altered path is outside, while the session
  // path without its trailing separator still counts as inside.
  EXPECT_FALSE(m_.CheckRestricted(upper + "x", "%s"));
  EXPECT_TRUE(m_.CheckRestricted(InSession("proj/x"), "%s"));
  EXPECT_TRUE(m_.CheckRestricted(Session().substr(0, Session().size() - 1), "%s"));
  // A deletion inside the session still goes through after the refusals.
  EXPECT_TRUE(m_.RemoveFile("proj/x"));
  EXPECT_FALSE(fs::exists(InSession("proj/x")));
}

TEST_F(FileMethodsTest, UnrestrictedModeLetsAbsoluteAndClimbingPathsThrough) {
  Configure(false);
  const std::string target = (root_ / "other" / "y.txt").string();
  if (Style() == util::PathStyle::Windows) {
    // The directory is joined as text, and the extended-length form keeps
    // its ".." as names, which Windows refuses; the file name may climb.
    EXPECT_FALSE(Put("../../other", "y.txt", "data"));
    EXPECT_THAT(Text(), ::testing::StartsWith("Cannot create file \"" +
                                              Extended(InSession("../../other/y.txt")) + "\". "));
    EXPECT_TRUE(Put("", "../../other/y.txt", "data")) << Text();
  } else {
    // Elsewhere the climbing directory is accepted and the file lands at target.
    EXPECT_TRUE(Put("../../other", "y.txt", "data")) << Text();
  }
  EXPECT_EQ(Read(target), "data");
  EXPECT_TRUE(m_.RemoveFile(target));
  EXPECT_FALSE(fs::exists(target));
  // An absolute file name with an empty directory is accepted too when unrestricted.
  EXPECT_TRUE(Put("", target, "absolute")) << Text();
  EXPECT_EQ(Read(target), "absolute");
}

// ---- Listener replies ---------------------------------------------------------

TEST(ReplyCodeTest, TextsAndNumbers) {
  // ReplyCode takes a number or a string holding a decimal integer, negative ones included.
  EXPECT_EQ(methods::ReplyCode(rpc::TJson("3")), 3);
  EXPECT_EQ(methods::ReplyCode(rpc::TJson(4)), 4);
  EXPECT_EQ(methods::ReplyCode(rpc::TJson("-2")), -2);
  // The conversion error quotes the text it could not read; reaching ADD_FAILURE means nothing was
  // thrown.
  try {
    methods::ReplyCode(rpc::TJson("yes"));
    ADD_FAILURE();
  } catch (const util::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid integer value");
  }
  // A missing reply and a non-integer number both throw EConvertError.
  EXPECT_THROW(methods::ReplyCode(std::nullopt), util::EConvertError);
  EXPECT_THROW(methods::ReplyCode(rpc::TJson(1.5)), util::EConvertError);
}

// ---- Upload ---------------------------------------------------------------------

TEST_F(FileMethodsTest, UploadProgressAndReplyCodes) {
  // 40000 bytes take three 16384-byte blocks, so progress totals run 16384, 32768, then 40000.
  const std::string bytes(40000, 'k');
  // firstReply answers the first progress message and steers the rest: 1 keeps reporting to the
  // end, 4 silences reports but writes the whole file, 3 abandons the upload with no file left,
  // and 2 stops after one block, leaving 16384 bytes.
  const struct {
    int32_t firstReply;
    std::vector<J> messages;
    int64_t fileSize;  // -1: no file
  } cases[] = {
      {1, {J(InSession("p/")), J("16384"), J("32768"), J("40000")}, 40000},
      {4, {J(InSession("p/")), J("16384")}, 40000},
      {3, {J(InSession("p/")), J("16384")}, -1},
      {2, {J(InSession("p/")), J("16384")}, 16384},
  };
  for (const auto& c : cases) {
    // The reply to the directory message is not read.
    TFakeCallback cb({J("unread"), J(c.firstReply)}, J("1"));
    // Put returns true in every row, abandonment and early stops included.
    EXPECT_TRUE(Put("p", "f.bin", bytes, &cb)) << c.firstReply;
    EXPECT_EQ(cb.messages, c.messages) << c.firstReply;
    const std::string path = InSession("p/f.bin");
    if (c.fileSize < 0) {
      EXPECT_FALSE(fs::exists(path)) << c.firstReply;
    } else {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), c.fileSize) << c.firstReply;
      // Even the upload cut short by reply 2 carries the requested date and time.
      EXPECT_EQ(Stamp("p/f.bin"), std::make_pair(kDate, kTime)) << c.firstReply;
      fs::remove(path);
    }
  }
  // No row leaves an error code behind.
  EXPECT_EQ(Code(), 0);
}

TEST_F(FileMethodsTest, UploadOfEmptyStreams) {
  // A zero-size upload of an empty stream still creates an empty file and stamps it.
  EXPECT_TRUE(Put("e", "zero", "", nullptr, 0, 0));
  EXPECT_TRUE(fs::exists(InSession("e/zero")));
  EXPECT_EQ(fs::file_size(InSession("e/zero")), 0u);
  EXPECT_EQ(Stamp("e/zero"), std::make_pair(kDate, kTime));

  Write(InSession("e/ten"), "old content");
  EXPECT_TRUE(Put("e", "ten", "", nullptr, 0, 10));
  EXPECT_EQ(Read(InSession("e/ten")), "old content");  // nothing new: the old one stays

  // A stream longer than announced is copied to its end.
  EXPECT_TRUE(Put("e", "long", std::string(50000, 'x'), nullptr, 0, 20000));
  // 20000 is not a multiple of 16384, so the copy reads on past the announced size until the
  // stream ends, giving all 50000 bytes.
  EXPECT_EQ(fs::file_size(InSession("e/long")), 50000u);
}

TEST_F(FileMethodsTest, UnwatchedUploadsMoveLargeBlocksAndKeepEveryByte) {
  // Without a listener, or once it answered 4, the copy asks the stream for
  // large reads; the bytes arrive whole whatever pieces the stream hands out.
  std::mt19937 gen(7);
  // Random bytes from a fixed seed, three megabytes plus 12345, so a lost, doubled or reordered
  // piece changes the comparison.
  std::string bytes(3 * (1 << 20) + 12345, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  // Sizes straddle the 16384-byte block and the one-megabyte mark; piece caps what each read of
  // the fake stream returns, so short reads are exercised.
  const struct {
    int64_t size;
    int64_t piece;  // bytes per read the stream hands out at most
    bool listener;
  } cases[] = {
      {0, 16384, false},
      {1, 16384, false},
      {16383, 16384, false},
      {16385, 1000, false},
      {1 << 20, 256 << 10, false},
      {(1 << 20) + 1, 16384, false},
      {3 << 20, 1 << 20, false},
      {3 * (1 << 20) + 12345, 99991, false},
      {3 * (1 << 20) + 12345, 16384, true},
  };
  for (const auto& c : cases) {
    const std::string data = bytes.substr(0, static_cast<size_t>(c.size));
    TFakeInStream in(data, c.piece);
    // When attached, the listener answers 4 to the first progress message, after which it hears
    // nothing more.
    TFakeCallback cb({nullptr, J(4)});
    EXPECT_TRUE(m_.PutFileEx("big", "f", kDate, kTime, c.size, &in, 0, c.listener ? &cb : nullptr))
        << c.size;
    EXPECT_TRUE(Read(InSession("big/f")) == data) << c.size << " by " << c.piece;
    EXPECT_EQ(Stamp("big/f"), std::make_pair(kDate, kTime)) << c.size;
    // Above one block, some read must have asked for a megabyte or more; smaller uploads may
    // finish before such a request.
    if (c.size > 16384) {
      EXPECT_GE(in.largestRequest, 1 << 20) << c.size;
    }
    if (c.listener) {
      EXPECT_EQ(cb.messages.size(), 2u);  // directory and the first total
    }
  }
}

TEST_F(FileMethodsTest, StreamLongerThanItsSizeEndsWhereBlocksWould) {
  // Delivered in whole blocks, the copy stops at Size when Size lies on a
  // block boundary and runs to the end of the stream otherwise; the same
  // with a listener, silenced or not.
  const std::string bytes(5 * 16384 + 100, 'z');
  const struct {
    int64_t size;
    int64_t fileSize;
  } cases[] = {
      {16384, 16384}, {2 * 16384, 2 * 16384}, {20000, 5 * 16384 + 100}, {1, 5 * 16384 + 100}};
  // Reply 0 means no listener at all; 1 keeps it reporting and 4 silences it.
  for (int32_t reply : {0, 1, 4}) {
    for (const auto& c : cases) {
      TFakeCallback cb({nullptr, J(reply)}, J(1));
      EXPECT_TRUE(Put("long", "f", bytes, reply ? &cb : nullptr, 0, c.size));
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(InSession("long/f"))), c.fileSize)
          << c.size << " reply " << reply;
    }
  }
}

TEST_F(FileMethodsTest, UploadReplacesAndStampsAndFlagsRunTheirPostStep) {
  Write(InSession("r/f"), std::string(100, 'o'));
  // Shorter content replaces the old 100 bytes with no tail of them left over.
  EXPECT_TRUE(Put("r", "f", "new"));
  EXPECT_EQ(Read(InSession("r/f")), "new");
  // Flags 2 and 7 still leave the uploaded content and stamp in place.
  EXPECT_TRUE(Put("r", "f", "two", nullptr, 2));
  EXPECT_EQ(Stamp("r/f"), std::make_pair(kDate, kTime));
  EXPECT_TRUE(Put("r", "f", "seven", nullptr, 7));
  EXPECT_EQ(Read(InSession("r/f")), "seven");

  // Flags 3 and 5 run the uploaded file and delete it whatever happened; a
  // listener that stops early (reply 2) still gets the post-step.
  for (int32_t flags : {3, 5}) {
    // Reply 2 ends the copy after the first block of the 20000 bytes, yet the post-step still runs
    // and fails on this content, so Put returns false with a non-zero code.
    TFakeCallback cb({nullptr, J(2)});
    bool ok = Put("r", "run", std::string(20000, 'x'), &cb, flags);
    EXPECT_FALSE(ok);
    EXPECT_NE(Code(), 0);
    EXPECT_FALSE(fs::exists(InSession("r/run"))) << flags;
  }
}

TEST_F(FileMethodsTest, UploadedScriptsRunOnceAndAreDeleted) {
  // A script the system runs by its name: a shell script, on Windows a
  // batch file.
  const bool windows = Style() == util::PathStyle::Windows;
  const std::string name = windows ? "step.cmd" : "step.sh";
  // Exit status 0 succeeds with no error code, while exit status 1 makes Put fail with
  // kErrProgramFailed.
  const struct {
    std::string script;
    bool result;
    int32_t code;
  } cases[] = {
      {windows ? "@exit 0\r\n" : "#!/bin/sh\nexit 0\n", true, 0},
      {windows ? "@exit 1\r\n" : "#!/bin/sh\nexit 1\n", false, kErrProgramFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Put("run", name, c.script, nullptr, 5), c.result) << c.script;
    EXPECT_EQ(Code(), c.code) << c.script;
    // The script is gone afterwards whether it succeeded or failed.
    EXPECT_FALSE(fs::exists(InSession("run/" + name))) << c.script;
  }
}

TEST_F(FileMethodsTest, UploadFailures) {
  // A callback reply that is not an integer: the partial file stays, stamped.
  TFakeCallback cb({nullptr, J("yes")});
  // The first progress answer is not an integer, so the copy stops after one 16384-byte block and
  // the conversion text becomes the error.
  EXPECT_FALSE(Put("u", "a", std::string(40000, 'a'), &cb));
  EXPECT_EQ(Code(), kErrOther);
  EXPECT_EQ(Text(), "'yes' is not a valid integer value");
  EXPECT_EQ(fs::file_size(InSession("u/a")), 16384u);
  EXPECT_EQ(Stamp("u/a"), std::make_pair(kDate, kTime));

  // An invalid pair: written completely, not stamped.
  TFakeInStream in("abc");
  // Date 0 with time 5 is an invalid pair, shown as '0.5'; the bytes are already written when the
  // stamp is refused.
  EXPECT_FALSE(m_.PutFile("u", "b", 0, 5, 3, &in, 0));
  EXPECT_EQ(Text(), "'0.5' is not a valid timestamp");
  EXPECT_EQ(Read(InSession("u/b")), "abc");

  // The target is a directory.
  fs::create_directories(InSession("u/dir"));
  // A directory at the target name cannot be opened as a file, and the message names its extended
  // path.
  EXPECT_FALSE(Put("u", "dir", "x"));
  EXPECT_EQ(Code(), kErrOther);
  EXPECT_THAT(Text(), ::testing::StartsWith("Cannot create file \"" + Extended(InSession("u/dir")) +
                                            "\". "));

  // The source of a server-side copy is missing.
  EXPECT_FALSE(m_.PutRemoteFile("u", "c", kDate, kTime, 1, "nowhere"));
  // The source is resolved against the session and reported by its extended path.
  EXPECT_THAT(Text(), ::testing::StartsWith("Cannot open file \"" + Extended(InSession("nowhere")) +
                                            "\". "));
}

// The names in a session directory, the temporary ones of uploads included.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that results compare equal to fixed vectors whatever order the directory yields.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileMethodsTest, AnUploadThatBreaksOffLeavesTheOldFileAsItWas) {
  // The file being replaced stays, whole and with its own time, when the
  // connection drops or the listener cancels; a new one is not made; no
  // temporary file stays behind.
  const struct {
    const char* what;
    int64_t size;
    std::optional<int64_t> failAfter;  // the stream drops here
    std::optional<size_t> failAt;      // the listener's connection drops here
    std::optional<J> reply;            // the listener's first progress answer
  } cases[] = {
      {"connection drops mid-stream", 40000, 20000, {}, {}},
      {"connection drops at once", 0, 0, {}, {}},
      {"listener's connection drops", 40000, {}, 3, {}},
      {"listener cancels (3)", 40000, {}, {}, J(3)},
      {"nothing delivered for a non-zero size", 40000, 0, {}, {}},
  };
  for (const auto& c : cases) {
    Write(InSession("d/old"), "old content");
    // The old file's time is moved to the file clock's epoch, so any restamp would show.
    fs::last_write_time(InSession("d/old"), fs::file_time_type{});
    const auto stamp = fs::last_write_time(InSession("d/old"));
    // Each failure is tried once replacing the existing file and once creating a new one.
    for (const char* name : {"old", "new"}) {
      // Only the last row gets an empty stream with no drop point, so it just ends short of the
      // announced 40000 bytes; other rows drop at failAfter when it is set.
      TFakeInStream in(c.failAfter == 0 && c.size == 40000 ? "" : std::string(40000, 'x'), 16384,
                       c.failAfter == 0 && c.size == 40000 ? std::nullopt : c.failAfter);
      TFakeCallback cb({nullptr, c.reply.value_or(J(1))});
      cb.failAt = c.failAt;
      // A listener is attached only when the row gives it a drop point or a reply.
      const bool watched = c.failAt || c.reply;
      m_.PutFileEx("d", name, kDate, kTime, c.size, &in, 0, watched ? &cb : nullptr);
    }
    EXPECT_EQ(Read(InSession("d/old")), "old content") << c.what;
    EXPECT_EQ(fs::last_write_time(InSession("d/old")), stamp) << c.what;
    // Only old remains: no new file and no leftover temporary name.
    EXPECT_EQ(NamesIn(InSession("d")), std::vector<std::string>{"old"}) << c.what;
  }
}

// ".NAME.korvid-" and six letters or digits (spelt out: GoogleTest's regular
// expressions on Windows know no classes or counts).
bool IsTemporaryNameOf(const std::string& name, const std::string& target) {
  // For target f the head is .f.korvid-, and the whole name must be exactly six characters longer,
  // all letters or digits.
  const std::string head = "." + target + ".korvid-";
  if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) return false;
  // Each char goes to isalnum as unsigned char, so bytes above 127 are valid arguments.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TEST_F(FileMethodsTest, AnUploadReplacesItsTargetOnlyWhenComplete) {
  Write(InSession("d/f"), "old");
  Write(InSession("d/keep.txt"), "k");
  // Half-way, the target still holds the old content, and the listing shows
  // only what was there: the new bytes lie under a temporary name.
  std::vector<std::string> during;
  std::string listed;
  TFakeInStream in(std::string(40000, 'n'));
  // onRead fires as the stream is read; position 16384 falls after the first block, mid-upload.
  in.onRead = [&](int64_t pos) {
    if (pos != 16384) return;
    during = NamesIn(InSession("d"));
    // By its size: where files are shared as open files are (Windows), the
    // target cannot be read while the upload holds it.
    EXPECT_EQ(fs::file_size(InSession("d/f")), 3u);
    // The listing is taken while the temporary file still exists.
    listed = m_.ListFiles("d", 0, false).dump();
  };
  EXPECT_TRUE(m_.PutFile("d", "f", kDate, kTime, 40000, &in, 0));
  // f, keep.txt and the temporary file; the temporary name sorts first since it starts with a dot.
  ASSERT_EQ(during.size(), 3u);
  EXPECT_TRUE(IsTemporaryNameOf(during[0], "f")) << during[0];
  EXPECT_TRUE(platform::IsReplacementName(during[0]));
  // The temporary file is in the directory but absent from the listing, and f still shows.
  EXPECT_EQ(listed, J({InSession("d/"), "f", 32, "keep.txt", 32}).dump());
  EXPECT_EQ(Read(InSession("d/f")), std::string(40000, 'n'));
  EXPECT_EQ(Stamp("d/f"), std::make_pair(kDate, kTime));
  // Once complete, the temporary name is gone and f holds the new bytes.
  EXPECT_EQ(NamesIn(InSession("d")), (std::vector<std::string>{"f", "keep.txt"}));
}

TEST(ReplacementNameTest, TemporaryNamesAreRecognisedExactly) {
  const std::string made = platform::ReplacementName("app.exe");
  EXPECT_TRUE(IsTemporaryNameOf(made, "app.exe")) << made;
  // A 300-character name has to be shortened for the temporary name to fit the platform limit.
  const std::string longest = platform::ReplacementName(std::string(300, 'n'));
  EXPECT_LE(longest.size(), platform::MaxNameLength());
  // A name cut short is never cut inside a character.
  const std::string wide =
      platform::ReplacementName(std::string(120, 'x') + "\xC3\xA9\xC3\xA9" + std::string(200, 'y'));
  EXPECT_TRUE(platform::IsReplacementName(wide));
  // Recognition needs the leading dot, a non-empty name, the exact lower-case marker and exactly
  // six letters or digits ending the name.
  const struct {
    std::string name;
    bool temporary;
  } cases[] = {
      {made, true},
      {longest, true},
      {".x.korvid-Ab3dE9", true},
      {".korvid-Ab3dE9", false},     // no name before the marker
      {"x.korvid-Ab3dE9", false},    // not hidden
      {".x.korvid-Ab3dE", false},    // five letters
      {".x.korvid-Ab3dE9z", false},  // seven
      {".x.korvid-Ab3d-9", false},
      {".x.Korvid-Ab3dE9", false},
      {".x.korvid-Ab3dE9.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsReplacementName(c.name), c.temporary) << c.name;
}

TEST_F(FileMethodsTest, UploadsShareTheTargetAsOpenFilesWould) {
  Write(InSession("s/f"), "being read");
  int64_t size = 0;
  // The open download holds the file, so an upload to the same target fails with a sharing error.
  auto download = m_.GetFile("s/f", 0, 0, size, false);
  ASSERT_NE(download, nullptr);
  EXPECT_FALSE(Put("s", "f", "new"));
  EXPECT_EQ(Code(), kErrOther);
  EXPECT_THAT(Text(), ::testing::HasSubstr("being used by another process"));
  EXPECT_EQ(test::Drain(*download), "being read");  // not truncated
  // Releasing the download lets the same upload succeed.
  download.reset();
  EXPECT_TRUE(Put("s", "f", "new"));

  // Two sessions uploading one target: the second collides while the first
  // is still writing.
  TTestMethods other(settings_);
  other.SetName("alice");
  // otherResult starts true, so only a failing PutFile from the second object turns it false.
  bool otherResult = true;
  TFakeInStream first(std::string(40000, '1'));
  // The second upload is started from inside the first one's read callback, after its first block,
  // while the first still holds its writes open.
  first.onRead = [&](int64_t pos) {
    if (pos == 16384) {
      TFakeInStream second("2");
      otherResult = other.PutFile("s", "g", kDate, kTime, 1, &second, 0);
    }
  };
  EXPECT_TRUE(m_.PutFile("s", "g", kDate, kTime, 40000, &first, 0));
  EXPECT_FALSE(otherResult);
  // The first upload finishes with its own content.
  EXPECT_EQ(Read(InSession("s/g")), std::string(40000, '1'));
}

TEST_F(FileMethodsTest, RemoteCopyReadsAServerFile) {
  Write(InSession("src/a.bin"), std::string(20000, 'r'));
  // Reply 3 to the first progress report cancels the copy.
  TFakeCallback cb({nullptr, J(3)});
  EXPECT_TRUE(m_.PutRemoteFileEx("dst", "a.bin", kDate, kTime, 20000, "src/a.bin", &cb));
  EXPECT_FALSE(fs::exists(InSession("dst/a.bin")));  // cancelled still counts as success
  // Without a listener the server-side copy runs to the end and stamps the result.
  EXPECT_TRUE(m_.PutRemoteFile("dst", "a.bin", kDate, kTime, 20000, "src/a.bin"));
  EXPECT_EQ(Read(InSession("dst/a.bin")), std::string(20000, 'r'));
  EXPECT_EQ(Stamp("dst/a.bin"), std::make_pair(kDate, kTime));
}

// ---- Download and queries ------------------------------------------------------------

TEST_F(FileMethodsTest, ListFilesLayouts) {
  Write(InSession("l/app.exe"), std::string(1000, 'a'));
  fs::create_directories(InSession("l/sub"));
  const std::string dir = InSession("l/");
  // Without times each entry after the leading directory path is a name and its attributes: 32 for
  // a file, 16 for a directory.
  J plain = m_.ListFiles("l", 511, false);
  EXPECT_EQ(plain, (J{dir, "app.exe", 32, "sub", 16}));

  // With times each entry takes five slots after the path, so two entries make 1 + 2*5 = 11; for
  // app.exe the fifth slot holds its size, 1000.
  J stamped = m_.ListFiles("l", 511, true);
  ASSERT_EQ(stamped.size(), 11u);
  EXPECT_EQ(stamped[1], "app.exe");
  EXPECT_EQ(stamped[5].dump(), "1000");
  EXPECT_EQ(stamped[6], "sub");
  EXPECT_EQ(stamped[10].dump(), "0");
  EXPECT_GT(stamped[3].get<int32_t>(), 730000);

  Write(dir + "ro.txt", "r");
  // Dropping write permission adds attribute bit 1 to the file's entry.
  fs::permissions(dir + "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(m_.ListFiles("l", 511, false), (J{dir, "app.exe", 32, "ro.txt", 32 | 1, "sub", 16}));
  // Write permission comes back first so that the removal succeeds.
  fs::permissions(dir + "ro.txt", fs::perms::owner_write, fs::perm_options::add);
  fs::remove(dir + "ro.txt");

  // The extended layout takes six slots per entry, 1 + 2*6 = 13; app.exe has its size in the fifth
  // slot and "f" in the sixth.
  J ex = m_.ListFilesEx("l", 511, nullptr);
  EXPECT_EQ(ex.size(), 13u);
  EXPECT_EQ(ex[6], "f");
  EXPECT_EQ(ex[5].dump(), "1000");
}

TEST_F(FileMethodsTest, ListingsAttributeFilterMasksAndNumberedNames) {
  const std::string dir = InSession("m/");
  // The .__RA3 suffix makes a numbered file: ListFiles shows it as lib.so with 3 in its fifth
  // slot.
  Write(dir + "lib.so.__RA3", "12345");
  Write(dir + "notes.txt", "t");
  Write(dir + ".hidden", "h");
  fs::create_directories(dir + "sub");

  J ra = m_.ListFiles("m", 511, true);
  // .hidden, lib.so.__RA3 (as lib.so with number 3), notes.txt, sub
  ASSERT_EQ(ra.size(), 1u + 4 * 5);
  EXPECT_EQ(ra[1], ".hidden");
  // A name starting with a dot carries bit 2 as well as 32.
  EXPECT_EQ(ra[2], 32 | 2);
  EXPECT_EQ(ra[6], "lib.so");
  EXPECT_EQ(ra[10], 3);

  // Mask 16 keeps only directories; mask 0 keeps plain files, dropping the hidden one.
  EXPECT_EQ(m_.ListFiles("m", 16, false), (J{dir, "sub", 16}));
  EXPECT_EQ(m_.ListFiles("m", 0, false), (J{dir, "lib.so", 32, "notes.txt", 32}));

  // The extended layout keeps the stored name lib.so.__RA3, matched here by *.SO* despite the
  // case, with 5, its byte count, in the fifth slot.
  J ex = m_.ListFilesEx("m", 0, J{"*.SO*", "*.txt"});
  EXPECT_EQ(ex.size(), 7u);
  EXPECT_EQ(ex[1], "lib.so.__RA3");
  EXPECT_EQ(ex[5], 5);
  // Directories are listed whatever the masks say.
  EXPECT_EQ(m_.ListFilesEx("m", 511, J{"z*"})[1], "sub");

  // An invalid mask turns the whole listing into null with kErrOther.
  EXPECT_EQ(m_.ListFilesEx("m", 511, J{"[a"}), nullptr);
  EXPECT_EQ(Code(), kErrOther);
  // With no match only the directory path is left.
  EXPECT_EQ(m_.ListFilesEx("m", 0, J{"*.none"}), (J{dir}));
}

TEST_F(FileMethodsTest, ListingsMarkLinksToFilesExceptInTheExtendedLayout) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  const std::string dir = InSession("m/");
  Write(dir + "notes.txt", "t");
  fs::create_directories(dir + "sub");
  // The link is made directly by the platform layer, not through the session methods.
  ASSERT_TRUE(platform::CreateSymLink(dir + "notes.txt", dir + "zlink"));

  J ra = m_.ListFiles("m", 511, true);
  ASSERT_EQ(ra.size(), 1u + 3 * 5);
  EXPECT_EQ(ra[11], "zlink");
  // A link to a file carries bit 1024 on top of 32 in the plain layouts.
  EXPECT_EQ(ra[12], 32 | 1024);
  EXPECT_EQ(m_.ListFiles("m", 0, false), (J{dir, "notes.txt", 32, "zlink", 32 | 1024}));

  // z* admits zlink, and sub appears ahead of it because directories bypass the masks.
  J links = m_.ListFilesEx("m", 511, J{"z*"});
  EXPECT_EQ(links[1], "sub");
  EXPECT_EQ(links[7], "zlink");
  EXPECT_EQ(links[8], 32);  // the link bit is cleared for files
}

TEST_F(FileMethodsTest, ListingsOfMissingAndEmptyDirectories) {
  SCOPED_TRACE("missing");
  // A missing directory gives ListFiles an empty array and no error, while ListFilesEx returns
  // null with kErrDirNotFound.
  EXPECT_EQ(m_.ListFiles("nothing", 511, true), J::array());
  EXPECT_EQ(Code(), 0);
  EXPECT_EQ(m_.ListFilesEx("nothing", 511, nullptr), nullptr);
  EXPECT_EQ(Code(), kErrDirNotFound);
  EXPECT_EQ(Text(), "Directory does not exist: " + InSession("nothing/"));
  fs::create_directories(InSession("empty"));
  // For an empty directory mask 511 still yields the path, while mask 0 yields an empty array.
  EXPECT_EQ(m_.ListFiles("empty", 511, false), (J{InSession("empty/")}));
  EXPECT_EQ(m_.ListFiles("empty", 0, false), J::array());
}

TEST_F(FileMethodsTest, FileExistsAndNumberedVariants) {
  std::string path = "q/missing";
  // attr starts at 77 so the test can show that a miss leaves it unchanged.
  int32_t d = 0, t = 0, attr = 77;
  int64_t size = 0;
  bool nt = true;
  // A miss still resolves path in place, sets size to -1, clears nt and fills d and t, which later
  // misses must keep.
  EXPECT_FALSE(m_.FileExists(path, d, t, size, attr, nt));
  EXPECT_EQ(path, InSession("q/missing"));
  EXPECT_EQ(size, -1);
  EXPECT_EQ(attr, 77);
  EXPECT_FALSE(nt);
  const auto start = std::make_pair(d, t);
  EXPECT_GT(d, 738000);

  fs::create_directories(InSession("q/dir"));
  path = "q/dir";
  // A directory does not count as an existing file.
  EXPECT_FALSE(m_.FileExists(path, d, t, size, attr, nt));

  // The upload stamps the numbered file with kDate and kTime.
  ASSERT_TRUE(Put("q", "lib.so.__RA7", "1234567890"));
  path = "q/lib.so.__RA7";
  EXPECT_TRUE(m_.FileExists(path, d, t, size, attr, nt));
  EXPECT_EQ(size, 10);
  EXPECT_EQ(attr, 32);
  EXPECT_EQ(std::make_pair(d, t), std::make_pair(kDate, kTime));

  // With flag 2 the numbered suffix is ignored, so lib.so, lib.so.__RA7 and even lib.so.__RA9 all
  // find the stored lib.so.__RA7 and report its number 7; with flag 0 only the exact name matches,
  // reporting the byte size 10.
  const struct {
    const char* name;
    int32_t flags;
    bool found;
    int64_t size;
  } cases[] = {
      {"lib.so", 2, true, 7},        {"lib.so", 0, false, -1},     {"lib.so.__RA7", 2, true, 7},
      {"lib.so.__RA7", 0, true, 10}, {"lib.so.__RA9", 2, true, 7}, {"other.so", 2, false, -1},
  };
  for (const auto& c : cases) {
    size = 0;
    EXPECT_EQ(m_.FileExistsEx("q", c.name, d, t, size, c.flags), c.found) << c.name;
    EXPECT_EQ(size, c.size) << c.name << " " << c.flags;
    // A miss leaves d and t as the earlier miss set them.
    EXPECT_EQ(std::make_pair(d, t), c.found ? std::make_pair(kDate, kTime) : start) << c.name;
  }
}

TEST_F(FileMethodsTest, GetFileAndDirExists) {
  Write(InSession("g/data"), std::string(100000, 'g'));
  int64_t size = 5;
  auto stream = m_.GetFile("g/data", 0, 0, size, false);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(test::Drain(*stream, 4096), std::string(100000, 'g'));
  // GetFile leaves size alone here; it keeps the caller's 5.
  EXPECT_EQ(size, 5);

  EXPECT_EQ(m_.GetFile("g/missing", 0, 0, size, false), nullptr);
  EXPECT_EQ(Code(), kErrOther);
  EXPECT_THAT(Text(), ::testing::StartsWith("Cannot open file \"" +
                                            Extended(InSession("g/missing")) + "\". "));

  // Asking for preprocessing fails with its own text and leaves the code from the earlier failure.
  EXPECT_EQ(m_.GetFile("g/data", kDate, kTime, size, true), nullptr);
  EXPECT_EQ(Text(),
            "Unable to preprocess file '" + InSession("g/data") + "' (Linux or Mac platform only)");
  EXPECT_EQ(Code(), kErrOther);  // left as it was
  // With a zero date and time the timestamp check fails before preprocessing is tried, shown as
  // '0.0'.
  EXPECT_EQ(m_.GetFile("g/data", 0, 0, size, true), nullptr);
  EXPECT_EQ(Text(), "'0.0' is not a valid timestamp");

  // An empty path means the session directory, which exists; a plain file is not a directory.
  EXPECT_TRUE(m_.DirExists(""));
  EXPECT_TRUE(m_.DirExists("g"));
  EXPECT_FALSE(m_.DirExists("g/data"));
}

// ---- Removal -----------------------------------------------------------------------

class RemovalTest : public FileMethodsTest {
 protected:
  // Each removal test starts with proj/a.txt and proj/sub/b.txt.
  void SetUp() override {
    FileMethodsTest::SetUp();
    Write(InSession("proj/a.txt"), "a");
    Write(InSession("proj/sub/b.txt"), "b");
  }
};

TEST_F(RemovalTest, RemoveFilesWithAndWithoutSubDirectoriesAndFilters) {
  // Files matching the filter masks stay, so both .txt files survive.
  EXPECT_TRUE(m_.RemoveFiles("proj", true, J{"*.log", "*.txt"}));
  EXPECT_TRUE(fs::exists(InSession("proj/a.txt")));
  EXPECT_TRUE(fs::exists(InSession("proj/sub/b.txt")));

  // Without sub-directories only the top-level files go.
  EXPECT_TRUE(m_.RemoveFiles("proj", false, nullptr));
  EXPECT_FALSE(fs::exists(InSession("proj/a.txt")));
  EXPECT_TRUE(fs::exists(InSession("proj/sub/b.txt")));

  // With sub-directories the whole tree goes, proj included, while the session directory remains.
  EXPECT_TRUE(m_.RemoveFiles("proj", true, nullptr));
  EXPECT_FALSE(fs::exists(InSession("proj")));
  EXPECT_TRUE(fs::is_directory(Session()));
}

TEST_F(RemovalTest, RemoveFilesExAsksAndTellsPerLevel) {
  // Reply 3 to the first question stops before anything is deleted; a question reads {true, dir,
  // name, false}.
  TFakeCallback stop({J(3)});
  EXPECT_TRUE(m_.RemoveFilesEx("proj", true, nullptr, &stop));
  EXPECT_EQ(stop.messages, (std::vector<J>{J{true, InSession("proj/"), "a.txt", false}}));
  EXPECT_TRUE(fs::exists(InSession("proj/a.txt")));

  // 4 to the first question: no more questions at the top, but the
  // sub-directory is asked about again.
  TFakeCallback quiet({J(4)}, J(1));
  EXPECT_TRUE(m_.RemoveFilesEx("proj", true, nullptr, &quiet));
  const std::string p = InSession("proj/");
  // Deletion reports read {false, dir, name}; each removed directory follows its files with an
  // empty name, inner ones first.
  EXPECT_EQ(quiet.messages, (std::vector<J>{
                                J{true, p, "a.txt", false},
                                J{false, p, "a.txt"},
                                J{true, p + Native("sub/"), "b.txt", false},
                                J{false, p + Native("sub/"), "b.txt"},
                                J{false, p + "sub", ""},
                                J{false, InSession("proj"), ""},
                            }));
  EXPECT_FALSE(fs::exists(InSession("proj")));
}

TEST_F(RemovalTest, RemoveFilesOfAMissingDirectoryTidiesItsEmptyAncestors) {
  fs::create_directories(InSession("e1/e2"));
  // The missing directory's empty parents e2 and e1 are removed as well, while proj is untouched.
  EXPECT_TRUE(m_.RemoveFiles("e1/e2/missing", true, nullptr));
  EXPECT_FALSE(fs::exists(InSession("e1")));
  EXPECT_TRUE(fs::exists(InSession("proj")));

  EXPECT_TRUE(m_.RemoveFiles("proj", true, J{"[x"}));  // invalid mask: recorded, not fatal
  EXPECT_EQ(Code(), kErrOther);
  EXPECT_TRUE(fs::exists(InSession("proj/a.txt")));

  TFakeCallback bad({J("no")});
  // A non-integer answer makes RemoveFilesEx fail with the conversion text.
  EXPECT_FALSE(m_.RemoveFilesEx("proj", true, nullptr, &bad));
  EXPECT_EQ(Text(), "'no' is not a valid integer value");
}

TEST_F(RemovalTest, RemoveFileReportsTheDeletion) {
  // Removing a file that does not exist succeeds.
  EXPECT_TRUE(m_.RemoveFile("proj/none"));
  TFakeCallback cb;
  EXPECT_TRUE(m_.RemoveFileEx("proj/a.txt", &cb));
  EXPECT_EQ(cb.messages, (std::vector<J>{J{false, InSession("proj/"), "a.txt"}}));
  // A second removal of the gone file succeeds without sending another report.
  EXPECT_TRUE(m_.RemoveFileEx("proj/a.txt", &cb));
  EXPECT_EQ(cb.messages.size(), 1u);
}

TEST_F(RemovalTest, CleanDirKeepsExactlyTheListedPaths) {
  Write(InSession("proj/sub/c.txt"), "c");
  Write(InSession("proj/keepdir/deep/x"), "x");
  Write(InSession("proj/Case.txt"), "C");
  // Lines end in CRLF, LF or a lone CR, may use backslashes or start with proj/; keepdir keeps
  // everything beneath it, and since matching is case-sensitive proj/case.txt does not save
  // Case.txt.
  TFakeInStream keep("proj/a.txt\r\nsub\\b.txt\nkeepdir\r/proj/gone/\nproj/case.txt\nproj/sub/\n");
  EXPECT_TRUE(m_.CleanDir("proj", &keep));
  EXPECT_TRUE(fs::exists(InSession("proj/a.txt")));
  EXPECT_TRUE(fs::exists(InSession("proj/sub/b.txt")));
  EXPECT_FALSE(fs::exists(InSession("proj/sub/c.txt")));
  EXPECT_TRUE(fs::exists(InSession("proj/keepdir/deep/x")));
  EXPECT_FALSE(fs::exists(InSession("proj/Case.txt")));
  EXPECT_EQ(Code(), 0);
}

TEST_F(RemovalTest, CleanDirDecodesByteOrderMarks) {
  // The mark is followed by each character with a zero byte after it.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("a.txt\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  TFakeInStream keep(utf16);
  EXPECT_TRUE(m_.CleanDir("proj", &keep));
  EXPECT_TRUE(fs::exists(InSession("proj/a.txt")));
  // sub is not listed, so it is removed.
  EXPECT_FALSE(fs::exists(InSession("proj/sub")));

  Write(InSession("u/\xC3\xA9.txt"), "e");
  // The second list starts with a different mark and names a file with a non-ASCII name, which is
  // kept.
  TFakeInStream utf8("\xEF\xBB\xBF\xC3\xA9.txt");
  EXPECT_TRUE(m_.CleanDir("u", &utf8));
  EXPECT_TRUE(platform::PathExists(InSession("u/\xC3\xA9.txt")));
}

TEST_F(RemovalTest, CleanDirWithNothingKeptRemovesTheDirectory) {
  TFakeCallback cb;
  TFakeInStream empty("");
  EXPECT_TRUE(m_.CleanDirEx("proj", &empty, &cb));
  EXPECT_FALSE(fs::exists(InSession("proj")));
  const std::string p = InSession("proj/");
  // Files are reported first, then emptied directories from the bottom up, ending with proj
  // itself.
  EXPECT_EQ(cb.messages, (std::vector<J>{
                             J{false, p, "a.txt"},
                             J{false, p + Native("sub/"), "b.txt"},
                             J{false, p + "sub", ""},
                             J{false, p, ""},
                         }));
  TFakeInStream missing("");
  // Cleaning a directory that is gone succeeds, even an absolute one outside the session.
  EXPECT_TRUE(m_.CleanDir("proj", &missing));
  EXPECT_TRUE(m_.CleanDir("/nonexistent/outside", &missing));  // even restricted

  Write(InSession("z"), "z");
  TFakeInStream all("");
  // An empty directory name means the session directory, which is removed entirely.
  EXPECT_TRUE(m_.CleanDir("", &all));
  EXPECT_FALSE(fs::exists(Session()));
}

TEST_F(RemovalTest, CleanDirStopsAtTheFirstFailure) {
  // The listener deletes b.txt before the clean reaches it.
  Write(InSession("f/a.txt"), "a");
  Write(InSession("f/b.txt"), "b");
  Write(InSession("f/c.txt"), "c");
  TFakeCallback cb;
  // The deletion happens on the first report, so the clean then finds b.txt gone, fails there and
  // leaves c.txt.
  cb.onCall = [&](const J&) { fs::remove(InSession("f/b.txt")); };
  TFakeInStream none("");
  EXPECT_FALSE(m_.CleanDirEx("f", &none, &cb));
  EXPECT_EQ(Code(), kErrFileNotDeleted);
  EXPECT_EQ(Text(), "Unable to delete file: " + InSession("f/b.txt"));
  EXPECT_TRUE(fs::exists(InSession("f/c.txt")));

  // The listener refills a sub-directory before it is removed.
  Write(InSession("g/sub/x"), "x");
  TFakeCallback refill;
  // Each report writes a new file into g/sub, so sub is not empty when its removal comes.
  refill.onCall = [&](const J&) { Write(InSession("g/sub/late"), "l"); };
  TFakeInStream none2("");
  EXPECT_FALSE(m_.CleanDirEx("g", &none2, &refill));
  EXPECT_EQ(Code(), kErrDirNotDeleted);
  EXPECT_EQ(Text(), "Unable to delete directory: " + InSession("g/sub"));
}

}  // namespace
}  // namespace korvid
