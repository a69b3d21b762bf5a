// What OpenSSL itself costs per TLS 1.3 record, without sockets: a client
// and a server joined by a memory BIO pair; the client writes records of
// --size bytes and the server reads them. Prints the CPU microseconds per
// record written and read, and CPU seconds per GiB, for each suite named
// (default: the three standard ones). The floor under any TLS transfer or
// call through this library, whatever the transport around it does.
//
//   tls_record_bench [--size BYTES] [--records N] [SUITE...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if __has_include(<openssl/ssl.h>)
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU microseconds per record of `size` bytes written and read with `suite`;
// negative when the handshake fails.
double PerRecord(const char* suite, size_t size, int records) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(serverCtx, cert);
  SSL_CTX_use_PrivateKey(serverCtx, key);
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  bool known = true;
  for (SSL_CTX* ctx : {serverCtx, clientCtx}) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    known = SSL_CTX_set_ciphersuites(ctx, suite) == 1 && known;
    SSL_CTX_set_read_ahead(ctx, 1);
  }
  SSL_CTX_set_num_tickets(serverCtx, 0);
  SSL* server = SSL_new(serverCtx);
  SSL* client = SSL_new(clientCtx);
  BIO* serverBio = nullptr;
  BIO* clientBio = nullptr;
  BIO_new_bio_pair(&serverBio, 1 << 20, &clientBio, 1 << 20);
  SSL_set_bio(server, serverBio, serverBio);
  SSL_set_bio(client, clientBio, clientBio);
  SSL_set_accept_state(server);
  SSL_set_connect_state(client);
  for (int i = 0; i < 20 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server)); ++i) {
    SSL_do_handshake(client);
    SSL_do_handshake(server);
  }
  double result = -1;
  if (known && SSL_is_init_finished(client) && SSL_is_init_finished(server)) {
    std::vector<char> out(size, 'x'), in(size);
    const double start = CpuSeconds();
    bool ok = true;
    for (int i = 0; ok && i < records; ++i) {
      size_t n = 0;
      ok = SSL_write_ex(client, out.data(), size, &n) == 1;
      for (size_t got = 0; ok && got < size; got += n) {
        ok = SSL_read_ex(server, in.data() + got, size - got, &n) == 1;
      }
    }
    if (ok) result = (CpuSeconds() - start) / records * 1e6;
  }
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(clientCtx);
  SSL_CTX_free(serverCtx);
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = 16384;
  int records = 50000;
  std::vector<std::string> suites;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: tls_record_bench [--size BYTES] [--records N] [SUITE...]\n");
      return 2;
    } else {
      suites.push_back(a);
    }
  }
  if (size == 0 || size > 16384 || records <= 0) {
    std::fprintf(stderr,
                 "--size takes 1 to 16384 bytes (one record), --records a positive count\n");
    return 2;
  }
  if (suites.empty()) {
    suites = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"};
  }
  std::printf("%zu-byte records, %d each, CPU of both ends\n", size, records);
  for (const std::string& suite : suites) {
    const double us = PerRecord(suite.c_str(), size, records);
    if (us < 0) {
      std::printf("%-30s unknown suite, or the handshake or a record failed\n", suite.c_str());
      continue;
    }
    std::printf("%-30s %8.3f us per record  %6.3f s/GiB\n", suite.c_str(), us,
                us * 1e-6 * static_cast<double>(1u << 30) / static_cast<double>(size));
  }
  return 0;
}
#else
int main() {
  std::fprintf(stderr, "tls_record_bench needs OpenSSL\n");
  return 1;
}
#endif
