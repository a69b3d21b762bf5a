// Session basics: construction, the last-error fields, identification and the
// inert Apple-platform methods.
#include "methods/ServerMethods.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "methods/GDBKernels.h"
#include "methods/PlatformName.h"
#include "platform/Crypto.h"
#include "rpc/KeyedHash.h"
#include "util/Log.h"

namespace korvid {

namespace {

// Mixed into every challenge; only the server ever sees it.
constexpr const char kHandshakeText[] = "kV7#qP2!Lm9&zR4^Tx8*Wd3@hN6%Bf5$";
static_assert(sizeof(kHandshakeText) - 1 == 32, "the handshake text has 32 characters");

uint64_t RandomBits() {
  unsigned char bytes[8];
  if (!platform::RandomBytes(bytes, sizeof bytes)) {
    throw std::runtime_error("Cannot draw random bytes for the challenge");
  }
  uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

// A real number as general decimal text with up to 15 significant digits.
std::string RealText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// KeyedHash(R + P + T): R a random real in [0, 1), P the first 1..31
// characters of the handshake text, T the current time in days since
// 1899-12-30. The randomness comes from the system's cryptographic source.
std::string MakeChallenge() {
  double r = static_cast<double>(RandomBits() >> 11) * 0x1.0p-53;
  size_t n = 1 + static_cast<size_t>(RandomBits() % 31);
  double seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double days = seconds / 86400.0 + 25569.0;
  return rpc::KeyedHash(RealText(r) + std::string(kHandshakeText, n) + RealText(days));
}

// The text value of a callback's answer: a string as it is, a number or a
// boolean as its JSON text, anything else empty.
std::string TextValue(const TJson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return v.dump();
  return std::string();
}

}  // namespace

TServerMethods::TServerMethods(const methods::TServerContext& context)
    : context_(context),
      pathSettings_(context.Settings),
      paths_(pathSettings_),
      files_(paths_, LastError(), [this](const std::string& path) {
        // The uploaded program runs to its end; a failing exit is raised
        // with the program's own output.
        methods::TRunRequest request = RunRequest("", path, "", "", TJson(), "");
        request.WaitForExit = true;
        methods::TProcessRunner(context_.Settings).Run(request);
        return true;
      }) {}

TServerMethods::~TServerMethods() {
  context_.Kernels.SessionEnded(this);
  context_.Host.RemoveClient(this);
}

void TServerMethods::SetError(const std::string& message, int32_t code) {
  LastError().Record(message, code);
}

bool IsRequestAuthorized(const TServerMethods& session, const std::string& alias) {
  return session.IsAuthorized() || alias == "TServerMethods.VerifyPlatform" ||
         alias == "TServerMethods.SetName" || alias == "TServerMethods.SetAddress";
}

void TServerMethods::SetAddress(const std::string& Address, TCallback* AuthenticationCallback) {
  FAddress = Address;
  try {
    if (!AuthenticationCallback) {
      throw std::runtime_error("SetAddress: no authentication callback was given");
    }
    const std::string challenge = MakeChallenge();
    auto first = AuthenticationCallback->Execute(TJson(challenge));
    if (first) {
      const std::string reply1 = TextValue(*first);
      auto second = AuthenticationCallback->Execute(TJson(challenge));
      if (second) {
        const std::string reply2 = TextValue(*second);
        const std::string expected = rpc::KeyedHash(challenge + reply1 + challenge + Address);
        if (reply2.size() == expected.size() &&
            platform::SecureEqual(reply2.data(), expected.data(), expected.size())) {
          FAuthorizedUser = true;
        }
      }
    }
  } catch (const std::exception& e) {
    // Recorded, and the session is still registered below.
    LastError().Record(e.what(), kErrOther);
  }
  if (FAuthorizedUser) {
    util::TLog::Write("Challenge passed, client address " + util::LogQuote(Address.substr(0, 256)));
  } else {
    util::TLog::Write("Challenge failed, client address " + util::LogQuote(Address.substr(0, 256)));
  }
  // Registered for the console whatever the outcome; a second SetAddress on
  // the same session fails here with the registry's duplicate error.
  context_.Host.AddClient(this, Address);
}

void TServerMethods::SetSupportSymLink(bool /*SupportSymLink*/) {
  FSupportSymLink = false;
}

std::string TServerMethods::GetLastError(int32_t& ErrorCode) {
  ErrorCode = FLastErrNo;
  return FLastError;
}

bool TServerMethods::ClearResources() {
  return true;
}

bool TServerMethods::VerifyPlatform(const std::string& APlatform, std::string& ServerPlatform,
                                    int32_t& ServerMajorVersion, int32_t& ServerMinorVersion,
                                    std::string& ScratchDir) {
  ServerPlatform.clear();
  ScratchDir.clear();
  ServerMajorVersion = 112;
  ServerMinorVersion = 138;
  ScratchDir = GetSessionScratchDir();
  ServerPlatform = methods::ThisServerPlatform();
  return methods::ServesPlatform(ServerPlatform, APlatform);
}

TJson TServerMethods::GetXcodeSDKs() {
  return nullptr;
}
TJson TServerMethods::GetDevices(bool) {
  return nullptr;
}
TJson TServerMethods::GetProvisionProfiles(const std::string&, int32_t) {
  return nullptr;
}
bool TServerMethods::CodeSignApplication(const std::string&, const std::string&, const std::string&,
                                         bool) {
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
bool TServerMethods::NotarizeApplication(const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, TCallback*,
                                         std::string& UUID) {
  UUID.clear();
  return true;
}
bool TServerMethods::GetNotarizationInfo(const std::string&, const std::string&, const std::string&,
                                         int32_t, int32_t&, std::string& LogFileURL) {
  LogFileURL.clear();
  return true;
}
bool TServerMethods::StapleApplication(const std::string&, const std::string&) {
  return true;
}
bool TServerMethods::CreateUniversalFile(const std::string&, const std::string&, const std::string&,
                                         bool) {
  return true;
}

}  // namespace korvid
