// Session basics: construction, the last-error fields, identification and the
// inert Apple-platform methods.
#include "methods/ServerMethods.h"

namespace korvid {

TServerMethods::TServerMethods() = default;

TServerMethods::~TServerMethods() = default;

void TServerMethods::SetError(const std::string& message, int32_t code) {
  FLastError = message;
  FLastErrNo = code;
}

bool IsRequestAuthorized(const TServerMethods& session, const std::string& alias) {
  return session.IsAuthorized() || alias == "TServerMethods.VerifyPlatform" ||
         alias == "TServerMethods.SetName" || alias == "TServerMethods.SetAddress";
}

void TServerMethods::SetName(const std::string& Name) { FName = Name; }

void TServerMethods::SetAddress(const std::string& Address, TCallback* /*AuthenticationCallback*/) {
  FAddress = Address;
  SetError("SetAddress is not implemented yet", kErrOther);
}

void TServerMethods::SetSupportSymLink(bool /*SupportSymLink*/) { FSupportSymLink = false; }

std::string TServerMethods::GetLastError(int32_t& ErrorCode) {
  ErrorCode = FLastErrNo;
  return FLastError;
}

bool TServerMethods::ClearResources() { return true; }

bool TServerMethods::VerifyPlatform(const std::string& /*APlatform*/, std::string& ServerPlatform,
                                    int32_t& ServerMajorVersion, int32_t& ServerMinorVersion,
                                    std::string& ScratchDir) {
  ServerPlatform.clear();
  ScratchDir.clear();
  ServerMajorVersion = 112;
  ServerMinorVersion = 138;
  ScratchDir = GetSessionScratchDir();
  return false;
}

TJson TServerMethods::GetXcodeSDKs() { return nullptr; }
TJson TServerMethods::GetDevices(bool) { return nullptr; }
TJson TServerMethods::GetProvisionProfiles(const std::string&, int32_t) { return nullptr; }
bool TServerMethods::CodeSignApplication(const std::string&, const std::string&,
                                         const std::string&, bool) {
  return true;
}
bool TServerMethods::CreateDebugSymbolBundle(const std::string&, const std::string&) {
  return true;
}
bool TServerMethods::CreateIPhoneArchiveFile(const std::string&, const std::string&,
                                             const std::string&, const std::string&, int32_t) {
  return true;
}
bool TServerMethods::CreateProductArchiveFile(const std::string&, const std::string&,
                                              const std::string&, const std::string&) {
  return true;
}
bool TServerMethods::InstallIPhoneArchiveFile(const std::string&, const std::string&) {
  return true;
}
bool TServerMethods::GetDeveloperID(const std::string&, bool, std::string& DeveloperID) {
  DeveloperID.clear();
  return true;
}
bool TServerMethods::NotarizeApplication(const std::string&, const std::string&,
                                         const std::string&, const std::string&,
                                         const std::string&, TCallback*, std::string& UUID) {
  UUID.clear();
  return true;
}
bool TServerMethods::GetNotarizationInfo(const std::string&, const std::string&,
                                         const std::string&, int32_t, int32_t&,
                                         std::string& LogFileURL) {
  LogFileURL.clear();
  return true;
}
bool TServerMethods::StapleApplication(const std::string&, const std::string&) { return true; }
bool TServerMethods::CreateUniversalFile(const std::string&, const std::string&,
                                         const std::string&, bool) {
  return true;
}

}  // namespace korvid
