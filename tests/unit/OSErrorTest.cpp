// Failures of the platform layer reach callers as an EOSError whose kind says
// what went wrong, whose message names the path, and whose system text is the
// message's tail.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Error.h"
#include "platform/Fifo.h"
#include "platform/Files.h"
#include "platform/NativePaths.h"
#include "platform/OpenFile.h"
#include "support/TestFiles.h"
#include "util/PathStyle.h"
#include "util/RAUtils.h"

namespace korvid::platform {
namespace {

// The file service's upload and download.
const TOpenOptions kWriter{
    .Write = true, .Creation = KCreation::OpenOrCreate, .Truncate = true, .SharingLocks = true};
const TOpenOptions kReader{.SharingLocks = true};

// Each case names an action, the kind it must fail with, the action itself, and a function that
// gives the path the message must name.
struct TFailure {
  const char* Name;
  KOSErrorKind Kind;
  std::function<void(const test::TTempDir&)> Run;
  // A function rather than a string, because the path depends on each case's own temporary
  // directory.
  std::string (*Path)(const test::TTempDir&);
};

std::string Absent(const test::TTempDir& d) {
  return d.File("absent");
}
std::string UnderFile(const test::TTempDir& d) {
  // "file" is a regular file made before each case, so a path below it cannot be a directory
  // entry.
  return d.File("file/x");
}
std::string File(const test::TTempDir& d) {
  return d.File("file");
}
// A FIFO named after the test directory, where the system keeps FIFOs.
std::string Fifo(const test::TTempDir& d) {
  // FifoPath puts the FIFO outside the test directory, so the directory's last name part keeps it
  // apart from those of other cases.
  return FifoPath(util::FileNamePart(d.Path(), NativePathStyle()) + "-fifo");
}

TEST(OSError, SystemFailuresCarryAPortableKindAndTheSystemText) {
  const TFailure cases[] = {
      {"read a missing file", KOSErrorKind::NotFound,
       [](const test::TTempDir& d) { ReadWholeFile(Absent(d)); }, Absent},
      {"read below a file", KOSErrorKind::NotADirectory,
       [](const test::TTempDir& d) { ReadWholeFile(UnderFile(d)); }, UnderFile},
      {"make a FIFO where one is", KOSErrorKind::Exists,
       [](const test::TTempDir& d) {
         CreateFifo(Fifo(d));
         // The second create meets the FIFO the first one made, hence Exists.
         CreateFifo(Fifo(d));
       },
       Fifo},
      {"open a missing file for download", KOSErrorKind::NotFound,
       [](const test::TTempDir& d) { TFile::Open(Absent(d), kReader); }, Absent},
      {"write a file someone is writing", KOSErrorKind::SharingConflict,
       [](const test::TTempDir& d) {
         // held stays open until the lambda returns, so the second open meets its lock.
         TFile held = TFile::Open(File(d), kWriter);
         TFile::Open(File(d), kWriter);
       },
       File},
      {"read a file someone is writing", KOSErrorKind::SharingConflict,
       [](const test::TTempDir& d) {
         TFile held = TFile::Open(File(d), kWriter);
         TFile::Open(File(d), kReader);
       },
       File},
      {"write a file someone is reading", KOSErrorKind::SharingConflict,
       [](const test::TTempDir& d) {
         TFile held = TFile::Open(File(d), kReader);
         TFile::Open(File(d), kWriter);
       },
       File},
  };
  for (const TFailure& c : cases) {
    test::TTempDir dir;
    // Every case gets a new directory and file, because the writer cases truncate it.
    WriteWholeFile(dir.File("file"), "content");
    // The destructor deletes the FIFO however the loop body is left, including by an exception,
    // since the FIFO is not inside the temporary directory.
    struct TFifoGone {
      std::string Path;
      ~TFifoGone() { DeleteFilePath(Path); }
    } fifo{Fifo(dir)};
    try {
      c.Run(dir);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Kind(), c.Kind) << c.Name;
      EXPECT_FALSE(e.SystemText().empty()) << c.Name;
      const std::string what = e.what();
      EXPECT_NE(what.find(c.Path(dir)), std::string::npos) << c.Name << ": " << what;
      // The system text must be the message's tail after ": ", with the path before it.
      EXPECT_TRUE(what.ends_with(": " + e.SystemText())) << c.Name << ": " << what;
    }
  }
}

// A refused sharing lock reads as the file being in use; every other failure
// keeps the system's own words.
TEST(OSError, FileErrorTextNamesALockHeldElsewhere) {
  // The conflict carries the system's own text, but FileErrorText replaces it with the in-use
  // wording. The NotFound case below keeps its text.
  const EOSError locked("f", KOSErrorKind::SharingConflict, "Resource temporarily unavailable");
  EXPECT_EQ(util::FileErrorText(locked),
            "The process cannot access the file because it is being used by another process");
  const EOSError missing("f", KOSErrorKind::NotFound, "No such file or directory");
  EXPECT_EQ(util::FileErrorText(missing), "No such file or directory");
}

}  // namespace
}  // namespace korvid::platform
