// korvidctl finding its server and staying responsive: --host forms, the
// environment, the profile file, global options after the command, the I/O
// time-out against a server that stalls; completion and manual page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "KorvidctlSupport.h"
#include "platform/Socket.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

// Relays connections to the server until a client sends `trigger`; from
// then on it forwards nothing more in either direction and keeps the
// connection open: a server frozen in the middle of a call.
class TStallingProxy {
 public:
  // Port 0 leaves the choice of port to the listener, and Port() reads back the one in use for
  // korvidctl's --port. Listen runs before the thread starts because Serve begins with Accept.
  TStallingProxy(int serverPort, std::string trigger)
      : serverPort_(serverPort), trigger_(std::move(trigger)) {
    listener_.Listen(0);
    thread_ = std::thread([this] { Serve(); });
  }
  // Stopping the listener ends Serve's Accept loop, and joining it first means no pump is added
  // afterwards. Shutting down every socket then ends the pumps' blocking reads, which a stalled
  // connection would otherwise never end, so the pumps can be joined.
  ~TStallingProxy() {
    listener_.Stop();
    thread_.join();
    {
      std::lock_guard lock(lock_);
      for (auto& s : sockets_) s->Shutdown();
    }
    for (std::thread& t : pumps_) t.join();
  }
  int Port() const { return listener_.Port(); }

 private:
  // Each client gets a fresh connection to the real server and two pumps, one per direction; only
  // the client-to-server pump watches for the trigger. Holding the sockets by shared_ptr, in
  // sockets_ and in both lambdas, lets them outlive this loop iteration.
  void Serve() {
    for (;;) {
      platform::TSocket accepted = listener_.Accept();
      // Accept gives an invalid socket once the destructor has stopped the listener.
      if (!accepted.Valid()) return;
      auto client = std::make_shared<platform::TSocket>(std::move(accepted));
      auto server = std::make_shared<platform::TSocket>(
          platform::ConnectTcp("127.0.0.1", serverPort_, 10000));
      std::lock_guard lock(lock_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      pumps_.emplace_back([this, client, server] { Pump(*client, *server, true); });
      pumps_.emplace_back([this, client, server] { Pump(*server, *client, false); });
    }
  }

  // Copies until a read returns 0 or throws; an exception ends the pump quietly. `seen` keeps all
  // the client has sent, so a trigger split over two reads, "...ListFi" then "lesEx...", still
  // matches. stalled_ is shared by every pump of every connection: after the trigger nothing moves
  // anywhere, including the read that held it, while the reads go on and the sockets stay open.
  void Pump(platform::TSocket& from, platform::TSocket& to, bool watch) {
    std::string seen;
    char buf[65536];
    try {
      for (;;) {
        size_t n = from.Read(buf, sizeof buf);
        if (n == 0) return;
        if (watch) {
          seen.append(buf, n);
          if (seen.find(trigger_) != std::string::npos) stalled_ = true;
        }
        if (stalled_) continue;
        to.Write(buf, n);
      }
    } catch (const std::exception&) {
    }
  }

  int serverPort_;
  std::string trigger_;
  // Atomic because every pump thread reads it and the watching pumps write it.
  std::atomic<bool> stalled_{false};
  platform::TListener listener_;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::shared_ptr<platform::TSocket>> sockets_;
  std::vector<std::thread> pumps_;
};

class KorvidctlTargetTest : public KorvidctlFixture {};

TEST_F(KorvidctlTargetTest, HostPortFormsAndEnvironment) {
  const std::string port = std::to_string(Server().Port());
  const std::string pw = passwordFile_;
  // If connecting to the IPv6 loopback throws, the "[::1]" case is skipped instead of failed.
  bool haveV6 = true;
  try {
    platform::ConnectTcp("::1", Server().Port(), 10000);
  } catch (const std::exception&) {
    haveV6 = false;
  }
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Text;
    bool NeedsV6 = false;
  };
  // Exit 2 goes with a malformed --host: an unclosed bracket, a port above 65535 such as 99999, or
  // a port that is not a number. Text is a fragment the output must contain.
  const TCase cases[] = {
      {{"--host", "127.0.0.1:" + port, "--password-file", pw, "info"},
       0,
       "address:     127.0.0.1:"},
      {{"--host", "[::1]:" + port, "--password-file", pw, "info"}, 0, "[::1]:" + port, true},
      {{"--host", "localhost", "--port", port, "--password-file", pw, "info"}, 0, "localhost"},
      {{"--host", "[::1", "--password-file", pw, "info"}, 2, "no closing ']'"},
      {{"--host", "127.0.0.1:99999", "--password-file", pw, "info"}, 2, "out of range"},
      {{"--host", "127.0.0.1:x", "--password-file", pw, "info"}, 2, "not a port number"},
      {{"--version"}, 0, "korvidctl 11.2.13.8"},
  };
  for (const TCase& c : cases) {
    if (c.NeedsV6 && !haveV6) continue;
    TCtlResult r = RunRaw(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args[1] << ": " << r.Output;
    EXPECT_TRUE(Contains(r.Output, c.Text)) << c.Args[1] << ": " << r.Output;
  }
  // The environment names the server; the command line wins over it.
  TScopedEnv host("KORVID_HOST", "127.0.0.1");
  TScopedEnv envPort("KORVID_PORT", port);
  TCtlResult env = RunRaw({"--password-file", pw, "info"});
  EXPECT_EQ(env.Code, 0) << env.Output;
  TCtlResult overridden = RunRaw({"--port", "1", "--password-file", pw, "info"});
  EXPECT_EQ(overridden.Code, 1) << overridden.Output;
  EXPECT_TRUE(Contains(overridden.Output, "127.0.0.1:1")) << overridden.Output;
}

TEST_F(KorvidctlTargetTest, ProfileFileSectionsAndPrecedence) {
  const std::string port = std::to_string(Server().Port());
  WriteFile(Temp("cfg/korvid/lab.password"), Server().Password() + "\n");
  // [default] points at port 1, so any run falling back to it fails visibly. [lab] carries its
  // port inside the host value and names its password file relative to the config file, with a
  // trailing comment that must be stripped.
  WriteFile(
      Temp("cfg/korvid/config"),
      "# targets\n[default]\nhost = 127.0.0.1\nport = 1\n\n[lab]\nhost = 127.0.0.1:" + port +
          "\nname = bob\npassword-file = lab.password    # relative to this file\ntimeout = 30\n");
#ifdef _WIN32
  // configFile is the path korvidctl is expected to quote in its error messages.
  TScopedEnv config("APPDATA", Temp("cfg"));
  const std::string configFile = Temp("cfg") + "\\korvid\\config";
#else
  TScopedEnv config("XDG_CONFIG_HOME", Temp("cfg"));
  const std::string configFile = Temp("cfg/korvid/config");
#endif

  TCtlResult lab = RunRaw({"--profile", "lab", "info"});
  ASSERT_EQ(lab.Code, 0) << lab.Output;
  // The "bob/" directory under the scratch dir shows that [lab]'s name was read.
  EXPECT_TRUE(Contains(lab.Output, NativePath(Server().ScratchDir() + "bob/"))) << lab.Output;
  // A host on the command line keeps the profile's port.
  TCtlResult hostOnly = RunRaw({"--profile", "lab", "--host", "127.0.0.1", "info"});
  // This works only if the port inside lab's host value survives --host replacing the host.
  EXPECT_EQ(hostOnly.Code, 0) << hostOnly.Output;
  {
    // The environment comes before the profile: a wrong KORVID_PASSWORD is
    // used rather than the profile's password file.
    TScopedEnv wrong("KORVID_PASSWORD", "wrong");
    TCtlResult refused = RunRaw({"--profile", "lab", "info"});
    EXPECT_EQ(refused.Code, 1) << refused.Output;
  }
  {
    TScopedEnv chosen("KORVID_PROFILE", "lab");
    EXPECT_EQ(RunRaw({"info"}).Code, 0);
    // Options on the command line win over the profile.
    TCtlResult named = RunRaw({"--name", "carol", "info"});
    EXPECT_TRUE(Contains(named.Output, NativePath(Server().ScratchDir() + "carol/")))
        << named.Output;
  }
  // Without a choice the [default] section applies: its port is wrong, and
  // KORVID_PORT or --port mend it.
  TCtlResult byDefault = RunRaw({"--password-file", passwordFile_, "info"});
  // No profile is chosen, so [default]'s port 1 is tried and named in the error.
  EXPECT_EQ(byDefault.Code, 1) << byDefault.Output;
  EXPECT_TRUE(Contains(byDefault.Output, "127.0.0.1:1")) << byDefault.Output;
  EXPECT_EQ(RunRaw({"--port", port, "--password-file", passwordFile_, "info"}).Code, 0);

  TCtlResult missing = RunRaw({"--profile", "nosuch", "info"});
  EXPECT_EQ(missing.Code, 2) << missing.Output;
  EXPECT_TRUE(Contains(missing.Output, "no section [nosuch] in " + configFile)) << missing.Output;
  WriteFile(Temp("cfg/korvid/config"), "[lab]\nhost = x\ncolour = red\n");
  TCtlResult bad = RunRaw({"--profile", "lab", "info"});
  EXPECT_EQ(bad.Code, 2) << bad.Output;
  EXPECT_TRUE(Contains(bad.Output, configFile + ":3: unknown key 'colour'")) << bad.Output;
}

TEST_F(KorvidctlTargetTest, GlobalOptionsAfterTheCommand) {
  WriteFile(Session() + "dir/file.txt", "x");
  TCtlResult ls = Ctl({"ls", "--json", "dir"});
  ASSERT_EQ(ls.Code, 0) << ls.Output;
  EXPECT_EQ(TJson::parse(ls.Output)["entries"][0]["name"], "file.txt");
  WriteFile(Temp("app/a.txt"), "a");
  TCtlResult quiet = Ctl({"sync", "-q", Temp("app"), "dep"});
  EXPECT_EQ(quiet.Code, 0) << quiet.Output;
  EXPECT_EQ(quiet.Output, "");
  // Connection options after the command as well.
  TCtlResult late =
      RunRaw({"info", "--port", std::to_string(Server().Port()), "--password-file", passwordFile_});
  EXPECT_EQ(late.Code, 0) << late.Output;
}

TEST_F(KorvidctlTargetTest, AFrozenServerEndsTheCommandWithAClearError) {
  // ls sends this method name, so connecting and logging in pass through and only ls's request is
  // swallowed. The proxy outlives the command, and its destructor frees the stalled connection at
  // the end of the test.
  TStallingProxy proxy(Server().Port(), "ListFilesEx");
  const std::string port = std::to_string(proxy.Port());
  TCtlResult r =
      RunRaw({"--port", port, "--password-file", passwordFile_, "--timeout", "1.5", "ls"});
  EXPECT_EQ(r.Code, 1) << r.Output;
  // The time-out is printed with three decimals.
  EXPECT_TRUE(Contains(r.Output, "sent nothing for 1.500 s")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "127.0.0.1:" + port)) << r.Output;
  // Through the proxy, without the stall, the same command works.
  TStallingProxy open(Server().Port(), "never sent");
  // "never sent" never appears in the traffic, so success here shows that the failure above came
  // from the stall and not from the proxy.
  TCtlResult ok = RunRaw({"--port", std::to_string(open.Port()), "--password-file", passwordFile_,
                          "--timeout", "30", "ls"});
  EXPECT_EQ(ok.Code, 0) << ok.Output;
  TCtlResult bad = RunRaw({"--timeout", "soon", "ls"});
  EXPECT_EQ(bad.Code, 2) << bad.Output;
}

TEST_F(KorvidctlTargetTest, CompletionAndManualPageFollowTheCommandTable) {
  TCtlResult bash = RunRaw({"completion", "bash"});
  ASSERT_EQ(bash.Code, 0) << bash.Output;
  // bash runs the script in KorvidctlCompletionBashTest (POSIX systems).

  TCtlResult zsh = RunRaw({"completion", "zsh"});
  ASSERT_EQ(zsh.Code, 0) << zsh.Output;
  // rfind at position 0 looks only at the start, so the output must begin with the #compdef line.
  EXPECT_EQ(zsh.Output.rfind("#compdef korvidctl\n", 0), 0u);
  TCtlResult man = RunRaw({"completion", "man"});
  ASSERT_EQ(man.Code, 0) << man.Output;
  EXPECT_TRUE(Contains(man.Output, ".TH KORVIDCTL 1")) << man.Output;
  // Every variable korvidctl reads and every file it uses is documented.
  for (const char* name : {"KORVID_HOST", "KORVID_PORT", "KORVID_PASSWORD", "KORVID_PROFILE",
                           "KORVID_TIMEOUT", "KORVID_TLS\n", "KORVID_TLS_CA",
                           "KORVID_TLS_FINGERPRINT", "KORVID_KNOWN_HOSTS", "known_hosts"}) {
    // "KORVID_TLS\n" keeps its line end so that it is not found merely as the start of
    // KORVID_TLS_CA.
    EXPECT_TRUE(Contains(man.Output, name)) << name;
  }
  // Each command must appear in the bash script, as a "'cmd:" entry in zsh, and as a ".SS cmd"
  // subsection of the manual page.
  for (const char* cmd : {"put", "get", "sync", "clean", "run", "gdb", "completion"}) {
    EXPECT_TRUE(Contains(bash.Output, cmd)) << cmd;
    EXPECT_TRUE(Contains(zsh.Output, std::string("'") + cmd + ":")) << cmd;
    EXPECT_TRUE(Contains(man.Output, std::string(".SS ") + cmd)) << cmd;
  }
  // zsh -n parses the script without running it; exit 0 means the generated script is valid zsh
  // syntax.
  if (fs::exists("/bin/zsh") || fs::exists("/usr/bin/zsh")) {
    WriteFile(Temp("_korvidctl"), zsh.Output);
    TChildProcess check({"zsh", {"-n", Temp("_korvidctl")}, "", false});
    check.CloseInput();
    EXPECT_EQ(check.WaitExit(60000), 0) << check.Output();
  }
}

}  // namespace
}  // namespace korvid::test
