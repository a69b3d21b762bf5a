// TTallow: holder of an optional translation library per kind of file
// (library files and C header files). On this server no library is loaded:
// every entry-point slot stays empty and the holder passes everything
// through, accepting any system root.
//
// The main routine creates one and hands it to the server container, whose
// sessions share it; each operation takes the holder's lock.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace korvid {

enum TranslateFileType { tftDll = 0, tftHeader = 1 };

class TTallow {
 public:
  // Entry points of a translation library: C functions, single-byte
  // zero-terminated texts valid during the call, 32-bit results.
  using TInitializeFunc = int (*)(const char* installDir);
  using TSetSystemRootFunc = int (*)(const char* sysRootDir);  // 0: success
  using TTranslateFunc = int (*)(const char* src, const char* dest);
  using TTranslateExFunc = int (*)(const char* src, const char* dest, const char* extraRoot);
  using TTranslationNeededFunc = int (*)(const char* path);  // 1: needed
  using TGetTranslateErrorsFunc = const char* (*)();

  // `installDir` is handed to a library when it is initialised.
  explicit TTallow(std::string installDir = "") : installDir_(std::move(installDir)) {}
  virtual ~TTallow() = default;
  TTallow(const TTallow&) = delete;
  TTallow& operator=(const TTallow&) = delete;

  void Init();  // loads nothing on this server
  void Initialize(TranslateFileType FileType);
  bool SetSystemRoot(TranslateFileType FileType, const std::string& SysRootDir,
                     const std::string& ExtraFileRootDir);
  // The kind comes from the source path: exactly ".h" is a header.
  bool Translate(const std::string& SrcPath, const std::string& DestPath);
  // The kind comes from Ext (without its dot): exactly "h" is a header.
  bool TranslationNeeded(const std::string& Path, const std::string& Ext);
  std::string GetTranslateErrors();
  std::string ExtraFileRootDir();

 protected:
  std::mutex lock_;
  std::string FName[2];
  void* FHandle[2] = {nullptr, nullptr};
  std::string FLastError;
  std::string FExtraFileRootDir;
  TInitializeFunc FInitialize_func[2] = {nullptr, nullptr};
  TSetSystemRootFunc FSetSystemRoot_func[2] = {nullptr, nullptr};
  TTranslateFunc FTranslate_func[2] = {nullptr, nullptr};
  TTranslateExFunc FTranslateEx_func[2] = {nullptr, nullptr};
  TTranslationNeededFunc FTranslationNeeded_func[2] = {nullptr, nullptr};
  TGetTranslateErrorsFunc FGetTranslateErrors_func[2] = {nullptr, nullptr};

 private:
  std::string LibraryErrors(TranslateFileType FileType);  // with lock_ held

  const std::string installDir_;
};

}  // namespace korvid
