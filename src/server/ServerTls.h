// The server's TLS certificate and key: read from the files the settings
// name, or made as a self-signed pair there on first start.
#pragma once

#include <iosfwd>
#include <memory>
#include <stdexcept>

#include "rpc/Tls.h"

namespace korvid {

class TServerConfiguration;

// A setting that cannot be honoured: the server does not start, and the
// message alone (no error class) is shown.
class EStartRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the certificate and key files of the configuration. When both are
// missing a self-signed pair is made there first (the key readable by its
// owner only) and a line naming the certificate is written to `out`. A pair
// that cannot be read or made throws EStartRefused naming the file: TLS that
// was asked for is never quietly replaced by plain connections.
std::shared_ptr<const rpc::TTlsServerContext> LoadServerTls(const TServerConfiguration& config,
                                                            std::ostream& out);

}  // namespace korvid
