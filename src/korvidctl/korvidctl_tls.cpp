// korvidctl: the TLS options and the check of the server's certificate by
// pinned fingerprint (trust on first use, asked on a terminal).
#include <iostream>

#include "client/KnownHosts.h"
#include "korvidctl/korvidctl_common.h"
#include "platform/Console.h"
#include "platform/Terminal.h"
#include "rpc/Tls.h"

namespace korvid::ctl {

namespace {

bool CanAsk() {
  return platform::StdinIsTerminal() && platform::IsTerminal(platform::KStdStream::Err);
}

// True when the user typed yes on the terminal.
bool AskYes(const std::string& question) {
  std::cerr << question << std::flush;
  std::string line;
  char c;
  while (platform::ReadStdin(&c, 1) == 1 && c != '\n') line.push_back(c);
  return line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes";
}

// Checks `fingerprint` of host:port against the pin, pinning it when the
// user agrees or gave it with --tls-fingerprint. Throws to refuse.
void CheckPinned(const TGlobalOptions& o, const std::string& given,
                 const std::string& fingerprint) {
  const client::TKnownHosts known(client::TKnownHosts::DefaultPath());
  const std::string peer = client::TKnownHosts::Key(o.Host, o.Port);
  std::optional<std::string> pinned =
      known.Path().empty() ? std::nullopt : known.Find(o.Host, o.Port);
  if (!given.empty()) {
    // The fingerprint on the command line was compared by the library.
    if (pinned != fingerprint && !known.Path().empty()) known.Store(o.Host, o.Port, fingerprint);
    return;
  }
  if (pinned) {
    if (*pinned == fingerprint) return;
    throw client::EClientError(
        "The TLS certificate of " + peer + " does not match its pinned fingerprint: pinned " +
        *pinned + ", the server presents " + fingerprint + ". If the server's certificate was " +
        "replaced on purpose, remove the line for " + peer + " from " + known.Path());
  }
  if (!CanAsk()) {
    throw client::EClientError("The TLS certificate of " + peer +
                               " is not pinned yet; its SHA-256 fingerprint is " + fingerprint +
                               ". Check it against the server's start lines and give it with "
                               "--tls-fingerprint, or connect once from a terminal");
  }
  bool yes = AskYes("The TLS certificate of " + peer +
                    " is not known yet.\nSHA-256 fingerprint: " + fingerprint +
                    "\nDoes it match the server's start lines? Trust it and remember "
                    "it in " +
                    known.Path() + " (y/N)? ");
  if (!yes) throw client::EClientError("The TLS certificate of " + peer + " was not trusted");
  known.Store(o.Host, o.Port, fingerprint);
}

}  // namespace

void AddTlsOptions(CLI::App& app, TGlobalOptions& o) {
  app.add_flag("--tls", o.Tls,
               "connect with TLS (also KORVID_TLS=1, the profile's tls = yes); always on for "
               "a host and port whose fingerprint is pinned in the known-hosts file");
  app.add_option("--tls-ca", o.TlsCa,
                 "verify the server against this CA file (PEM) instead of a pinned fingerprint")
      ->check(CLI::ExistingFile);
  app.add_option("--tls-fingerprint", o.TlsFingerprint,
                 "the SHA-256 fingerprint the server's certificate must have; pinned when it "
                 "matches");
}

client::TTlsOptions TlsOptions(const TGlobalOptions& o) {
  client::TTlsOptions tls;
  tls.Enabled = o.Tls || !o.TlsCa.empty() || !o.TlsFingerprint.empty();
  if (!tls.Enabled) {
    // A pinned fingerprint means TLS for that host and port, as a known host
    // does for ssh: never fall back to plain text without a word.
    const client::TKnownHosts known(client::TKnownHosts::DefaultPath());
    tls.Enabled = !known.Path().empty() && known.Find(o.Host, o.Port).has_value();
  }
  if (!tls.Enabled) return tls;
  tls.CaFile = o.TlsCa;
  std::string given;
  if (!o.TlsFingerprint.empty()) {
    given = rpc::NormalizeFingerprint(o.TlsFingerprint);
    if (given.empty()) {
      throw EUsage("--tls-fingerprint needs 64 hex digits (SHA-256), not " + o.TlsFingerprint);
    }
    tls.Fingerprint = given;
  }
  if (tls.CaFile.empty()) {
    tls.VerifyFingerprint = [o, given](const std::string& fingerprint) {
      CheckPinned(o, given, fingerprint);
    };
  }
  return tls;
}

}  // namespace korvid::ctl
