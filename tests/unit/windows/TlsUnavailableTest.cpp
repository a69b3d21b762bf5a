// The Windows build has no TLS library: every TLS object is refused with one
// message that says so, while the fingerprint texts still parse.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rpc/Tls.h"
#include "rpc/TlsAvailability.h"

namespace korvid::rpc {
namespace {

TEST(TlsUnavailableTest, EveryTlsObjectIsRefusedNamingWhy) {
  EXPECT_FALSE(TlsAvailable());
  const std::pair<const char*, std::function<void()>> attempts[] = {
      {"self-signed pair", [] { MakeSelfSignedPair("host"); }},
      {"fingerprint", [] { CertificateFingerprint("der"); }},
      {"server context", [] { TTlsServerContext("cert", "key", "a.crt", "a.key"); }},
      {"client context", [] { TTlsClientContext(); }},
      {"client context with CA", [] { TTlsClientContext("C:\\ca.pem"); }},
  };
  for (const auto& [what, attempt] : attempts) {
    try {
      attempt();
      ADD_FAILURE() << what << " was made";
    } catch (const ETlsError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(kTlsUnavailable, 0), 0u) << what << ": " << e.what();
    }
  }
}

TEST(TlsUnavailableTest, FingerprintTextsStillParse) {
  const std::string hex(64, 'a');
  EXPECT_EQ(NormalizeFingerprint(hex), std::string(64, 'A'));
  EXPECT_EQ(NormalizeFingerprint("zz"), "");
}

}  // namespace
}  // namespace korvid::rpc
