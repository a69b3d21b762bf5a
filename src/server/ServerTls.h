// The server's TLS certificate and key: read from the files the settings
// name, or made as a self-signed pair there on first start.
#pragma once

#include <iosfwd>
#include <memory>

#include "rpc/Tls.h"

namespace korvid {

class TServerConfiguration;

// Reads the certificate and key files of the configuration. When both are
// missing a self-signed pair is made there first (the key readable by its
// owner only) and a line naming the certificate is written to `out`. Throws
// ETlsError or EOSError naming the file when an existing pair cannot be used.
// A pair that cannot be made is reported on `out` and answered with null
// (plain connections only), unless TLS is required: then it throws.
std::shared_ptr<const rpc::TTlsServerContext> LoadServerTls(const TServerConfiguration& config,
                                                            std::ostream& out);

}  // namespace korvid
