// The container's translation forwarders: each acts on the process-wide
// plug-in holder.
#include "server/ServerContainer.h"
#include "server/Tallow.h"

namespace korvid {

namespace {
TTallow& Holder() {
  if (TallowHolder != nullptr) return *TallowHolder;
  // Before the main routine has set the holder (or in a process that never
  // does): a pass-through holder, which is what the set one is as well.
  static TTallow fallback;
  return fallback;
}
}  // namespace

bool TServerContainer::SetSystemRoot(const std::string& SysRootDir,
                                     const std::string& ExtraFileRootDir) {
  return Holder().SetSystemRoot(tftHeader, SysRootDir, ExtraFileRootDir);
}

std::string TServerContainer::GetTranslateErrors() {
  return Holder().GetTranslateErrors();
}

bool TServerContainer::Translate(const std::string& SrcPath, const std::string& DestPath) {
  return Holder().Translate(SrcPath, DestPath);
}

bool TServerContainer::TranslationNeeded(const std::string& Path, const std::string& Ext) {
  return Holder().TranslationNeeded(Path, Ext);
}

void TServerContainer::ResetRewrite() {
  Holder().Initialize(tftHeader);
}

}  // namespace korvid
