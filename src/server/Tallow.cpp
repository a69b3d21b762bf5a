/*
 * Carries out each holder operation under lock_. It looks up the entry point for the file kind in
 * its slot, converts the UTF-8 paths to single-byte text for the call, and makes the call a no-op
 * when the slot is empty. A nonzero library result stores the library's own error text in
 * FLastError, which GetTranslateErrors hands back later. SetSystemRoot keeps the extra root that
 * Translate then passes when translating library files.
 */
#include "server/Tallow.h"

#include "util/TextCodec.h"

namespace korvid {

void TTallow::Init() {}

// Called with lock_ held; a missing entry point or a null text gives an empty string.
std::string TTallow::LibraryErrors(TranslateFileType FileType) {
  TGetTranslateErrorsFunc f = FGetTranslateErrors_func[FileType];
  const char* text = f != nullptr ? f() : nullptr;
  return text != nullptr ? util::AnsiToUtf8(text) : std::string();
}

void TTallow::Initialize(TranslateFileType FileType) {
  std::lock_guard<std::mutex> guard(lock_);
  if (FInitialize_func[FileType] != nullptr) {
    FInitialize_func[FileType](util::Utf8ToAnsi(installDir_).c_str());
  }
}

bool TTallow::SetSystemRoot(TranslateFileType FileType, const std::string& SysRootDir,
                            const std::string& ExtraFileRootDir) {
  std::lock_guard<std::mutex> guard(lock_);
  // Stored before the library is asked, so the extra root is kept even when the call fails.
  FExtraFileRootDir = ExtraFileRootDir;
  TSetSystemRootFunc f = FSetSystemRoot_func[FileType];
  if (f == nullptr) return true;
  if (f(util::Utf8ToAnsi(SysRootDir).c_str()) == 0) return true;
  FLastError = LibraryErrors(FileType);
  return false;
}

bool TTallow::Translate(const std::string& SrcPath, const std::string& DestPath) {
  std::lock_guard<std::mutex> guard(lock_);
  FLastError.clear();
  size_t slash = SrcPath.find_last_of("/\\");
  size_t dot = SrcPath.rfind('.');
  // A header only when the last dot comes after the last separator and the whole remainder is
  // exactly ".h": "src/a.h" is a header, while "a.hpp", "a.H" and "x.h/file" are library files.
  bool header = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                SrcPath.compare(dot, std::string::npos, ".h") == 0;
  TranslateFileType kind = header ? tftHeader : tftDll;
  std::string src = util::Utf8ToAnsi(SrcPath);
  std::string dest = util::Utf8ToAnsi(DestPath);
  int result;
  if (header) {
    // No library: nothing to translate, and nothing failed.
    if (FTranslate_func[kind] == nullptr) return true;
    result = FTranslate_func[kind](src.c_str(), dest.c_str());
  } else {
    if (FTranslateEx_func[kind] == nullptr) return true;
    result = FTranslateEx_func[kind](src.c_str(), dest.c_str(),
                                     util::Utf8ToAnsi(FExtraFileRootDir).c_str());
  }
  if (result == 0) return true;
  FLastError = LibraryErrors(kind);
  return false;
}

bool TTallow::TranslationNeeded(const std::string& Path, const std::string& Ext) {
  std::lock_guard<std::mutex> guard(lock_);
  TranslateFileType kind = Ext == "h" ? tftHeader : tftDll;
  TTranslationNeededFunc f = FTranslationNeeded_func[kind];
  return f != nullptr && f(util::Utf8ToAnsi(Path).c_str()) == 1;
}

std::string TTallow::GetTranslateErrors() {
  std::lock_guard<std::mutex> guard(lock_);
  return FLastError;
}

std::string TTallow::ExtraFileRootDir() {
  std::lock_guard<std::mutex> guard(lock_);
  return FExtraFileRootDir;
}

}  // namespace korvid
