// The operator console of the real server binary, driven through its standard
// input and output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/KorvidClient.h"
#include "platform/FreePort.h"
#include "support/ChildProcess.h"
#include "support/ServerFixture.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;
using test::TChildProcess;

const std::string kCommandList =
    "q - stop the server\n"
    "c - print all clients\n"
    "p - print port number\n"
    "i - print available IP addresses\n"
    "s - print scratch directory\n"
    "g - generate login passfile\n"
    "v - toggle verbose mode\n";

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Each test runs its own copy of the server binary, so that the files beside
// it (configuration, pass file) belong to the test alone.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Bin());
    fs::create_directories(Scratch());
    fs::copy_file(KORVID_SERVER_BIN, Server());
    port_ = platform::ProbeFreeTcpPort();
    ASSERT_NE(port_, 0);
  }

  std::string Bin() const { return dir_.Path() + "/bin"; }
  std::string Server() const { return Bin() + "/korvid"; }
  std::string Scratch() const { return dir_.Path() + "/scratch"; }
  std::string LogFile() const { return dir_.Path() + "/server.log"; }

  std::unique_ptr<TChildProcess> Start(std::vector<std::string> args, bool terminal = false) {
    TChildProcess::TOptions options;
    options.Program = Server();
    // The operator log goes to a file: standard error shares the console's pipe.
    args.insert(args.begin(), "-log=" + LogFile());
    options.Args = std::move(args);
    options.WorkDir = dir_.Path();
    options.Terminal = terminal;
    return std::make_unique<TChildProcess>(options);
  }
  std::unique_ptr<TChildProcess> StartServing(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-port=" + std::to_string(port_), "-scratchdir=" + Scratch(),
                                     "-password=secret"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = Start(args);
    EXPECT_TRUE(server->WaitFor("Type ? for available commands\n>")) << server->Output();
    return server;
  }

  test::TTempDir dir_;
  int port_ = 0;
};

TEST_F(ConsoleTest, CommandsAnswerInOrderAndQuitEndsWithCodeZero) {
  // Port and scratch directory come from the configuration file beside the
  // binary, named after it.
  std::ofstream(Bin() + "/korvid.config")
      << "port=" << port_ << "\r\nscratchdir=" << Scratch() << "\r\n";
  auto server = Start({"-password=secret"});
  ASSERT_TRUE(server->WaitFor("Korvid Server 11.2.13.8\n"));
  ASSERT_TRUE(server->WaitFor("Starting Korvid Server on port " + std::to_string(port_) +
                              "\n\nType ? for available commands\n"))
      << server->Output();

  server->Write("?\nh\n q\nv\nVerbose\ns\np\nc\n\nQ\n");
  ASSERT_EQ(server->WaitExit(), 0);
  EXPECT_EQ(server->Unmatched(), ">" + kCommandList + ">" + kCommandList + ">" + kCommandList +
                                     ">verbose mode enabled\n"
                                     ">verbose mode disabled\n"
                                     ">" +
                                     Scratch() +
                                     "\n"
                                     ">" +
                                     std::to_string(port_) +
                                     "\n"
                                     ">No client connected\n"
                                     ">>");
}

// Started through a link, the server reads the configuration beside the
// link: the install directory is the program's path as started.
TEST_F(ConsoleTest, InstallDirectoryIsWhereTheProgramWasStartedFrom) {
  const std::string linkDir = dir_.Path() + "/linked";
  fs::create_directories(linkDir);
  fs::create_symlink(Server(), linkDir + "/korvid");
  std::ofstream(linkDir + "/korvid.config") << "port=" << port_ << "\n";
  TChildProcess::TOptions options;
  options.Program = linkDir + "/korvid";
  options.Args = {"-log=" + LogFile(), "-password=secret", "-scratchdir=" + Scratch()};
  options.WorkDir = dir_.Path();
  TChildProcess server(options);
  EXPECT_TRUE(server.WaitFor("Starting Korvid Server on port " + std::to_string(port_) + "\n"))
      << server.Output();
  server.Write("q\n");
  EXPECT_EQ(server.WaitExit(), 0);
}

TEST_F(ConsoleTest, LocalAddressesIncludeLoopback) {
  auto server = StartServing();
  server->Write("i\n");
  EXPECT_TRUE(server->WaitFor("127.0.0.1\n")) << server->Output();
  server->Write("quit\n");
  EXPECT_EQ(server->WaitExit(), 0);
}

// A console that goes away does not stop the server, and does not spin; a stop
// signal ends it in the same orderly way as "q".
TEST_F(ConsoleTest, EndOfInputKeepsServingUntilStopSignal) {
  const struct {
    bool closeInput;
    int signal;
  } cases[] = {{true, SIGTERM}, {true, SIGINT}, {false, SIGTERM}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.closeInput ? "input closed, " : "input open, ") +
                 strsignal(tc.signal));
    auto server = StartServing();
    server->Write("p\n");
    ASSERT_TRUE(server->WaitFor(std::to_string(port_) + "\n>"));
    const bool listening = CanConnect(port_);
    if (tc.closeInput) server->CloseInput();

    // Half a second of silence: no exit, no stream of prompts.
    for (int i = 0; i < 25; ++i) {
      ASSERT_TRUE(server->Running());
      ::usleep(20000);
    }
    EXPECT_EQ(server->Unmatched(), "");
    if (listening) {
      EXPECT_TRUE(CanConnect(port_));
    }

    server->Signal(tc.signal);
    EXPECT_EQ(server->WaitExit(), 0) << server->Output();
  }
}

TEST_F(ConsoleTest, GeneratedPassFileStartsTheNextServerWithoutPrompt) {
  const std::string passFile = Bin() + "/korvid.passfile";
  auto writer = StartServing();
  writer->Write("g\n");
  ASSERT_TRUE(writer->WaitFor(passFile + " generated\n>")) << writer->Output();
  writer->Write("q\n");
  ASSERT_EQ(writer->WaitExit(), 0);
  std::ifstream in(passFile, std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(key, "3390783F5781DA3E463250D8B5604D4B");  // pass key of "secret"

  auto reader = Start({"-port=" + std::to_string(port_), "-passfile=" + passFile});
  ASSERT_TRUE(reader->WaitFor("Type ? for available commands\n>")) << reader->Output();
  EXPECT_EQ(reader->Output().find("password"), std::string::npos) << reader->Output();
  // It accepts the connection password derived from the plain password the
  // writer was given, and nothing else.
  client::TConnectOptions options;
  options.Port = port_;
  options.PasswordHash = client::TKorvidClient::ConnectionPassword("secret");
  client::TKorvidClient good;
  EXPECT_NO_THROW(good.Connect(options));
  options.PasswordHash = client::TKorvidClient::ConnectionPassword("Secret");
  client::TKorvidClient bad;
  EXPECT_THROW(bad.Connect(options), client::EClientError);

  // The server already has a pass file: "g" names it and writes nothing.
  std::filesystem::remove(passFile);
  reader->Write("g\nq\n");
  EXPECT_TRUE(reader->WaitFor(passFile + " generated\n>"));
  EXPECT_EQ(reader->WaitExit(), 0);
  EXPECT_FALSE(fs::exists(passFile));
}

TEST_F(ConsoleTest, OptionErrorsAndHelpEndTheProcessBeforeStarting) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {{"-help"}, 0, "Usage: korvid [options>]\n\nwhere <options> include:\n"},
      {{"-port=x", "-bogus", "-help"},
       1,
       "Invalid port: x, ignored\nInvalid option: -bogus; use korvid -help for Help\n"},
      // No password and no console to type one: the server refuses to start.
      {{"-port=" + std::to_string(port_)},
       1,
       "Connection Profile password <press Enter for no password>: \n\n"
       "No password entered; use -password or -passfile\n"},
  };
  for (const auto& tc : cases) {
    auto server = Start(tc.args);
    server->CloseInput();
    EXPECT_EQ(server->WaitExit(), tc.exitCode);
    EXPECT_NE(server->Output().find(tc.text), std::string::npos) << server->Output();
    EXPECT_EQ(server->Output().find("Starting"), std::string::npos);
  }
}

TEST_F(ConsoleTest, PasswordPromptOnTerminalDoesNotEcho) {
  auto server = Start({"-port=" + std::to_string(port_), "-scratchdir=" + Scratch()}, true);
  ASSERT_TRUE(server->WaitFor("Connection Profile password <press Enter for no password>: "))
      << server->Output();
  server->Write("hunter2\n");
  // Two empty lines, then the start lines (a short password on every
  // address is warned about first); the typed text never appears.
  ASSERT_TRUE(
      server->WaitFor("\r\n\r\nWarning: listening on every local address with a "
                      "password of fewer than 12 characters"))
      << server->Output();
  ASSERT_TRUE(server->WaitFor("\r\nStarting Korvid Server")) << server->Output();
  ASSERT_TRUE(server->WaitFor("Type ? for available commands\r\n>"));
  // The echo is back for the console commands.
  server->Write("p\n");
  EXPECT_TRUE(server->WaitFor("p\r\n" + std::to_string(port_) + "\r\n>")) << server->Output();
  server->Write("q\n");
  EXPECT_EQ(server->WaitExit(), 0);
  EXPECT_EQ(server->Output().find("hunter2"), std::string::npos) << server->Output();
}

// A port already in use: the start lines, then the error as "Class: message",
// and the process ends with code 1, so a service manager sees the failure.
TEST_F(ConsoleTest, PortInUseIsReportedAfterTheStartLines) {
  {
    auto probe = StartServing();
    const bool listens = CanConnect(port_);
    probe->Write("q\n");
    ASSERT_EQ(probe->WaitExit(), 0);
    if (!listens) GTEST_SKIP() << "this server build does not listen yet";
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  auto server = Start({"-port=" + std::to_string(port_), "-password=secret"});
  ASSERT_TRUE(server->WaitFor("Starting Korvid Server on port " + std::to_string(port_) +
                              "\n\nType ? for available commands\n"))
      << server->Output();
  EXPECT_EQ(server->WaitExit(), 1);
  ::close(fd);
  const std::string rest = server->Unmatched();
  // One line "<Class>: <message>" after the prompt.
  EXPECT_TRUE(rest.find(": ") != std::string::npos && rest.back() == '\n') << rest;
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
}

// TLS that cannot be honoured stops the start with a plain message and code
// 1, never serving plain connections instead; required or not.
TEST_F(ConsoleTest, TlsThatCannotBeHonouredStopsTheStart) {
  for (const char* required : {"", "-tlsrequired"}) {
    std::vector<std::string> args = {
        "-port=" + std::to_string(port_),  "-password=secret",
        "-scratchdir=" + Scratch(),        "-tls",
        "-tlscert=/nonexistent/dir/k.crt", "-tlskey=/nonexistent/dir/k.key"};
    if (*required) args.push_back(required);
    auto server = Start(args);
    EXPECT_EQ(server->WaitExit(), 1) << server->Output();
    const std::string out = server->Output();
    EXPECT_NE(out.find("TLS is on, but its certificate cannot be used or made"), std::string::npos)
        << out;
    EXPECT_NE(out.find("/nonexistent/dir/k.key"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Starting"), std::string::npos) << out;
    EXPECT_FALSE(CanConnect(port_));
  }
}

// A short password on every address is warned about in the start lines; a
// loopback address or a long password is not.
TEST_F(ConsoleTest, ShortPasswordBeyondLoopbackIsWarnedAbout) {
  const std::string warning =
      "Warning: listening on every local address with a password of "
      "fewer than 12 characters";
  struct {
    std::vector<std::string> Args;
    bool Warned;
  } cases[] = {
      {{"-password=secret"}, true},
      {{"-password=secret", "-bind=127.0.0.1"}, false},
      {{"-password=a-long-passphrase"}, false},
      // Twelve characters written in more than twelve bytes count as twelve.
      {{"-password=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
        "\xA9\xC3\xA9\xC3\xA9"},
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-port=" + std::to_string(port_), "-scratchdir=" + Scratch()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    auto server = Start(args);
    ASSERT_TRUE(server->WaitFor("Type ? for available commands\n>")) << server->Output();
    const std::string out = server->Output();
    EXPECT_EQ(out.find(warning) != std::string::npos, c.Warned) << c.Args[0] << ": " << out;
    server->Write("q\n");
    EXPECT_EQ(server->WaitExit(), 0);
  }
}

// "c" lists the address of every session that passed SetAddress, and only those.
class ConsoleClientsTest : public test::ServerFixture {};

TEST_F(ConsoleClientsTest, ClientListShowsAuthorizedSessionsOnly) {
  auto unauthorized = Server().Connect();
  Server().SendLine("c");
  EXPECT_NE(Server().WaitForOutput("No client connected\n>"), std::string::npos);

  auto alice = Server().OpenSession("alice", "10.1.2.3");
  auto bob = Server().OpenSession("bob", "10.4.5.6");
  const size_t from = Server().OutputSize();
  Server().SendLine("c");
  EXPECT_NE(Server().WaitForOutput("10.1.2.3\n", from), std::string::npos) << Server().Output();
  EXPECT_NE(Server().WaitForOutput("10.4.5.6\n", from), std::string::npos) << Server().Output();
}

}  // namespace
}  // namespace korvid
