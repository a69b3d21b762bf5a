// The configuration accessors of TServerContainer: each reads one setting of
// the process-wide configuration.
#include "server/ServerConfiguration.h"
#include "server/ServerContainer.h"

namespace korvid {

namespace {
// Each accessor goes through the process-wide instance instead of a member, so that instance has
// to exist before any of them is called.
TServerConfiguration& Config() {
  return TServerConfiguration::GetInstance();
}
}  // namespace

// Proc32 true gives the 32-bit agent path, false the 64-bit one.
std::string TServerContainer::GetDebugAgent(bool Proc32) {
  return Proc32 ? Config().DebugAgent32() : Config().DebugAgent64();
}
int32_t TServerContainer::GetDebugPort() {
  return Config().DebugPort();
}
bool TServerContainer::GetDebugWithPort() {
  return Config().DebugWithPort();
}
std::string TServerContainer::GetDebugLauncher() {
  return Config().DebugLauncher();
}
std::string TServerContainer::GetInstallDir() {
  return Config().InstallDir();
}
std::string TServerContainer::GetScratchDir() {
  return Config().ScratchDir();
}
bool TServerContainer::IsRestricted() {
  return Config().IsRestricted();
}
bool TServerContainer::IsVerbose() {
  return Config().IsVerbose();
}
std::string TServerContainer::GetGdb() {
  return Config().GDB();
}
std::string TServerContainer::GetLLDB() {
  return Config().LLDB();
}
std::string TServerContainer::GetLLDB_CPP() {
  return Config().LLDB_CPP();
}
std::string TServerContainer::GetLLDB_PAS() {
  return Config().LLDB_PAS();
}
// The list of extensions and the case-insensitive compare belong to the configuration.
bool TServerContainer::ValidLibExtension(const std::string& Ext) {
  return Config().ValidLibExtension(Ext);
}
std::string TServerContainer::GetTarCommand() {
  return Config().TarCommand();
}
std::string TServerContainer::GetRewritePatch() {
  return Config().RewritePatch();
}
// Forwards unchanged to the configuration, like the accessors around it; none adds a default of
// its own.
bool TServerContainer::KeepTempFile() {
  return Config().KeepTempFile();
}
std::string TServerContainer::GetIOSSimulator() {
  return Config().IOSSimulator();
}
std::string TServerContainer::GetDevInstall() {
  return Config().DevInstall();
}
// The value comes back as the configuration stores it, with no unit conversion here.
int32_t TServerContainer::GetDevInstallTimeOut() {
  return Config().DevInstallTimeOut();
}
bool TServerContainer::CanUseBuiltInSimulator() {
  return Config().CanUseBuiltInSimulator();
}
bool TServerContainer::CanUsePackageApplication() {
  return Config().CanUsePackageApplication();
}
// Returns 0 for any string passed.
int64_t TServerContainer::GetIOSEntryPoint(const std::string&) {
  return 0;
}

}  // namespace korvid
