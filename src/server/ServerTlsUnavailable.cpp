// The server's TLS settings in a build without TLS: refused at start, so a
// server configured for TLS never runs plain by surprise.
#include <ostream>

#include "rpc/TlsAvailability.h"
#include "server/ServerTls.h"

namespace korvid {

std::shared_ptr<const rpc::TTlsServerContext> LoadServerTls(const TServerConfiguration&,
                                                            std::ostream&) {
  throw rpc::ETlsError(std::string(rpc::kTlsUnavailable) +
                       ": remove the TLS options (-tls, -tlscert, -tlskey, -tlsrequired) and "
                       "settings (tls, tlscert, tlskey, tlsrequired)");
}

}  // namespace korvid
