#include "platform/PathChain.h"

#include <windows.h>

#include "platform/OsPrimitives.h"
#include "platform/windows/WinFiles.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

// In UTF-16 units, as the system counts: the longest extended-length path
// less its prefix, and the longest name of NTFS.
size_t MaxPathLength() {
  return 32767 - 1 - 6;
}

size_t MaxNameLength() {
  return 255;
}

size_t os::PathTextLength(const std::string& text) {
  return win::Widen(text).size();
}

const char* os::PathLengthUnit() {
  return "characters";
}

KLinkProbe os::ProbeLink(const std::string& path, std::string& target) {
  if (::GetFileAttributesW(win::WidePath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return KLinkProbe::Missing;
  }
  if (!win::IsLinkTag(win::ReparseTag(path))) return KLinkProbe::Other;
  target = win::LinkTarget(path).value_or(std::string());
  return KLinkProbe::Link;
}

}  // namespace korvid::platform
