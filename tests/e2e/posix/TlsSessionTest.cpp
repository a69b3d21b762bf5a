// The real server and korvidctl over TLS: put, get and run through it, the
// refusal of plain clients when TLS is required, pinned fingerprints (trust
// on first use on a terminal, refusal of a changed certificate) and plain
// clients beside TLS ones when it is optional.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/KorvidctlSupport.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

// A server with its certificate files in the test's temporary directory and
// korvidctl's known-hosts file there too.
class TlsSession : public KorvidctlFixture {
 protected:
  TServerOptions Options() const override {
    TServerOptions o;
    o.ExtraArgs = {"-tlscert=" + Temp("server.crt"), "-tlskey=" + Temp("server.key")};
    if (Required()) o.ExtraArgs.push_back("-tlsrequired");
    o.ClientTls = true;
    return o;
  }
  virtual bool Required() const { return true; }
  std::string Peer() const { return "127.0.0.1:" + std::to_string(server_->Port()); }

  const std::string knownHosts_ = Temp("config/known_hosts");
  TScopedEnv knownHostsEnv_{"KORVID_KNOWN_HOSTS", knownHosts_};
};

class TlsRequiredSession : public TlsSession {};

class TlsOptionalSession : public TlsSession {
 protected:
  bool Required() const override { return false; }
};

TEST_F(TlsRequiredSession, PlainHelloGetsTheTlsRequiredErrorFrame) {
  ASSERT_EQ(Server().Fingerprint().size(), 64u) << Server().Output();
  EXPECT_TRUE(Contains(Server().Output(), "TLS required")) << Server().Output();
  TRawConnection raw("127.0.0.1", Server().Port());
  TJson answer = raw.Hello(client::TKorvidClient::ConnectionPassword(Server().Password()));
  EXPECT_EQ(answer, TJson::parse(R"({"type":"error","id":null,"message":"TLS required"})"));
  EXPECT_TRUE(raw.WaitClosed());
  TCtlResult plain = Ctl({"info"});
  EXPECT_EQ(plain.Code, 1) << plain.Output;
  EXPECT_TRUE(Contains(plain.Output, "TLS required")) << plain.Output;
}

TEST_F(TlsRequiredSession, PutGetAndRunThroughTls) {
  const std::string app = Temp("app");
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  WriteFile(app + "/data.bin", big);
  WriteFile(app + "/run.sh", "#!/bin/sh\necho \"$1\" > out.tmp\nmv out.tmp out.txt\n");
  const std::vector<std::string> tls = {"--tls-fingerprint", Server().Fingerprint()};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tls.begin(), tls.end());
    return Ctl(args);
  };
  TCtlResult put = with({"put", app, "proj"});
  ASSERT_EQ(put.Code, 0) << put.Output;
  EXPECT_EQ(ReadFile(Session() + "proj/app/data.bin"), big);

  // The fingerprint given once is pinned: --tls is enough from now on.
  EXPECT_EQ(ReadFile(knownHosts_), Peer() + " " + Server().Fingerprint() + "\n");
  TCtlResult get = Ctl({"--tls", "get", "proj/app/data.bin", Temp("copy.bin")});
  ASSERT_EQ(get.Code, 0) << get.Output;
  EXPECT_EQ(ReadFile(Temp("copy.bin")), big);

  TCtlResult run = Ctl({"--tls", "run", "--cwd", "proj/app", "proj/app/run.sh", "over tls"});
  ASSERT_EQ(run.Code, 0) << run.Output;
  const std::string out = Session() + "proj/app/out.txt";
  for (int i = 0; i < 1500 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadFile(out), "over tls\n");

  // The client library through the fixture: a session with the challenge
  // exchange, over TLS.
  auto session = Server().OpenSession("bob");
  EXPECT_EQ(session->ServerFingerprint(), Server().Fingerprint());
}

TEST_F(TlsRequiredSession, ChangedCertificateIsRefusedNamingHostAndBothFingerprints) {
  const std::string pinned(64, '0');
  WriteFile(knownHosts_, "other:1 " + std::string(64, '1') + "\n" + Peer() + " " + pinned + "\n");
  TCtlResult r = Ctl({"--tls", "info"});
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_TRUE(Contains(r.Output, Peer())) << r.Output;
  EXPECT_TRUE(Contains(r.Output, pinned)) << r.Output;
  EXPECT_TRUE(Contains(r.Output, Server().Fingerprint())) << r.Output;
  // A fingerprint given that the server does not have is refused the same way.
  r = Ctl({"--tls-fingerprint", std::string(64, 'a'), "info"});
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_TRUE(Contains(r.Output, std::string(64, 'A'))) << r.Output;
  EXPECT_TRUE(Contains(r.Output, Server().Fingerprint())) << r.Output;
  r = Ctl({"--tls-fingerprint", "12:34", "info"});
  EXPECT_EQ(r.Code, 2) << r.Output;
  // Nothing was re-pinned.
  EXPECT_TRUE(Contains(ReadFile(knownHosts_), Peer() + " " + pinned)) << ReadFile(knownHosts_);
}

// A pin means TLS for that host and port, with or without --tls: a pinned
// server is never reached in plain text, and a wrong pin is never bypassed.
TEST_F(TlsOptionalSession, APinnedHostIsReachedThroughTlsWithoutTheOption) {
  WriteFile(knownHosts_, Peer() + " " + std::string(64, '0') + "\n");
  TCtlResult wrong = Ctl({"info"});
  EXPECT_EQ(wrong.Code, 1) << wrong.Output;
  EXPECT_TRUE(Contains(wrong.Output, "does not match its pinned fingerprint")) << wrong.Output;
  // Another port of the same host is not pinned: plain text as before.
  WriteFile(knownHosts_, "127.0.0.1:1 " + std::string(64, '0') + "\n");
  TCtlResult other = Ctl({"info"});
  EXPECT_EQ(other.Code, 0) << other.Output;
}

TEST_F(TlsRequiredSession, APinnedHostNeedsNoTlsOption) {
  WriteFile(knownHosts_, Peer() + " " + Server().Fingerprint() + "\n");
  TCtlResult r = Ctl({"info"});
  EXPECT_EQ(r.Code, 0) << r.Output;
}

TEST_F(TlsRequiredSession, FirstConnectionAsksOnATerminalAndIsRefusedWithoutOne) {
  TCtlResult r = Ctl({"--tls", "info"});
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_TRUE(Contains(r.Output, Server().Fingerprint())) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "--tls-fingerprint")) << r.Output;
  EXPECT_FALSE(fs::exists(knownHosts_));

  for (const char* answer : {"n\n", "y\n"}) {
    TChildProcess tty({KORVIDCTL_BIN, CtlArgs({"--tls", "info"}), "", true});
    ASSERT_TRUE(tty.WaitFor(Server().Fingerprint())) << tty.Output();
    ASSERT_TRUE(tty.WaitFor("(y/N)? ")) << tty.Output();
    tty.Write(answer);
    EXPECT_EQ(tty.WaitExit(), answer[0] == 'y' ? 0 : 1) << tty.Output();
    EXPECT_EQ(fs::exists(knownHosts_), answer[0] == 'y');
  }
  r = Ctl({"--tls", "info"});
  EXPECT_EQ(r.Code, 0) << r.Output;
}

TEST_F(TlsOptionalSession, PlainAndTlsClientsWorkSideBySide) {
  TCtlResult plain = Ctl({"info"});
  EXPECT_EQ(plain.Code, 0) << plain.Output;
  // The certificate as CA file; the host name must be one it names.
  TCtlResult ca = Ctl({"--tls-ca", Temp("server.crt"), "--host", "localhost", "info"});
  EXPECT_EQ(ca.Code, 0) << ca.Output;
  TCtlResult env;
  {
    TScopedEnv tls("KORVID_TLS", "1");
    env = Ctl({"--tls-fingerprint", Server().Fingerprint(), "info"});
  }
  EXPECT_EQ(env.Code, 0) << env.Output;
  auto c = std::make_unique<client::TKorvidClient>();
  client::TConnectOptions o = Server().ConnectOptions();
  o.Tls = {};
  c->Connect(o);
  EXPECT_EQ(c->ServerFingerprint(), "");
}

}  // namespace
}  // namespace korvid::test
