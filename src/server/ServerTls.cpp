#include "server/ServerTls.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/PrivateFile.h"
#include "server/ServerConfiguration.h"

namespace korvid {

namespace {

std::shared_ptr<const rpc::TTlsServerContext> ReadPair(const std::string& cert,
                                                       const std::string& key) {
  return std::make_shared<const rpc::TTlsServerContext>(platform::ReadWholeFile(cert),
                                                        platform::ReadWholeFile(key), cert, key);
}

// Makes the pair; false when another server process got there first.
bool MakePair(const std::string& cert, const std::string& key) {
  rpc::TSelfSignedPair pair = rpc::MakeSelfSignedPair(platform::HostName());
  // The key file is created exclusively: of two servers starting at once
  // from the same place, one makes the pair and the other reads it.
  if (!platform::CreatePrivateFile(key, pair.KeyPem)) return false;
  platform::WriteWholeFile(cert, pair.CertificatePem);
  return true;
}

// Reads a pair that another process is still writing.
std::shared_ptr<const rpc::TTlsServerContext> ReadPairWhenReady(const std::string& cert,
                                                                const std::string& key) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    try {
      return ReadPair(cert, key);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

namespace {
std::shared_ptr<const rpc::TTlsServerContext> LoadOrMake(const TServerConfiguration& config,
                                                         std::ostream& out) {
  const std::string& cert = config.TlsCert();
  const std::string& key = config.TlsKey();
  if (platform::PathExists(cert) || platform::PathExists(key)) return ReadPair(cert, key);
  if (!MakePair(cert, key)) return ReadPairWhenReady(cert, key);
  out << "Made a self-signed TLS certificate: " << cert << "\n";
  return ReadPair(cert, key);
}
}  // namespace

std::shared_ptr<const rpc::TTlsServerContext> LoadServerTls(const TServerConfiguration& config,
                                                            std::ostream& out) {
  try {
    return LoadOrMake(config, out);
  } catch (const std::exception& e) {
    throw EStartRefused(
        std::string("TLS is on, but its certificate cannot be used or made: ") + e.what() +
        ". Name a certificate and key the server may read (tlscert=, tlskey=), or a place "
        "where it may write them; the server does not start.");
  }
}

}  // namespace korvid
