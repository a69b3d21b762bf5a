#include "server/ServerMain.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "methods/ProcessRegistry.h"
#include "platform/Console.h"
#include "platform/Host.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "rpc/Product.h"
#include "server/ServerConfiguration.h"
#include "server/ServerContainer.h"
#include "server/ServerTls.h"
#include "server/Tallow.h"
#include "util/ErrorName.h"
#include "util/Log.h"
#include "util/TextCodec.h"

namespace korvid {

namespace {

void WriteCommandList(std::ostream& out) {
  static const std::pair<char, const char*> kCommands[] = {
      {'q', "stop the server"},         {'c', "print all clients"},
      {'p', "print port number"},       {'i', "print available IP addresses"},
      {'s', "print scratch directory"}, {'g', "generate login passfile"},
      {'v', "toggle verbose mode"},
  };
  for (const auto& [letter, text] : kCommands) out << letter << " - " << text << "\n";
}

// Reads and runs console commands until "q" or a stop signal. At the end of
// standard input the console goes quiet and the server keeps serving until a
// stop signal arrives.
void ConsoleLoop(TServerConfiguration& config, const TServerHost& host) {
  std::string line;
  for (;;) {
    std::cout << ">" << std::flush;
    switch (platform::ReadInputLine(line)) {
      case platform::KInputResult::StopRequested:
        std::cout << "\n" << std::flush;
        return;
      case platform::KInputResult::EndOfInput:
        platform::WaitForStopSignal();
        std::cout << "\n" << std::flush;
        return;
      case platform::KInputResult::Line:
        break;
    }
    if (line.empty()) continue;
    bool goOn = RunConsoleCommand(line, config, host, std::cout);
    std::cout.flush();
    if (!goOn) return;
  }
}

void StopServing(TServerContainer& container) {
  container.PreStop();
  container.StopServer();
}

// With -endprograms: the programs the server started and that still run get
// SIGTERM (their groups with them), then SIGKILL after a few seconds.
void EndStartedPrograms(const TServerConfiguration& config) {
  if (!config.IsEndPrograms()) return;
  const std::optional<int> term = platform::SignalNumber("TERM");
  const std::optional<int> kill = platform::SignalNumber("KILL");
  std::vector<TRunningProcess> running = TProcessRegistry::List();
  for (const TRunningProcess& p : running) {
    std::string error;
    util::TLog::Write("Ending program " + std::to_string(p.Id) + " of session " +
                      util::LogQuote(p.Session) + ": " + util::LogQuote(p.CommandLine));
    if (term && !TProcessRegistry::Signal(p.Id, *term, error)) util::TLog::Write(error);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!TProcessRegistry::List().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const TRunningProcess& p : TProcessRegistry::List()) {
    std::string error;
    if (kill && !TProcessRegistry::Signal(p.Id, *kill, error)) util::TLog::Write(error);
  }
}

// Sends the operator log to the configured file; throws when it cannot be
// opened (the server does not start without the log it was asked for).
void OpenLog(const TServerConfiguration& config) {
  util::TLog::SetVerbose(config.IsVerbose());
  std::string error;
  if (!config.LogFile().empty() && !util::TLog::Open(config.LogFile(), &error)) {
    throw std::runtime_error(error);
  }
}

// Reopens the log file on every hang-up signal (after an outside rotation)
// until destroyed.
class THangupWatcher {
 public:
  THangupWatcher()
      : thread_([this] {
          while (!done_) {
            if (!platform::WaitForHangup(200)) continue;
            std::string error;
            if (util::TLog::Reopen(&error)) {
              util::TLog::Write("Log reopened after a hang-up signal");
            } else {
              util::TLog::Write("Log not reopened after a hang-up signal: " + error);
            }
          }
        }) {}
  ~THangupWatcher() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "[::1]" ||
         address == "localhost" || address.rfind("::ffff:127.", 0) == 0;
}

// Anyone who reaches the port and guesses the password runs programs as the
// server's user: a short password on a port open beyond this machine is said
// plainly at the start.
void WarnAboutExposure(const TServerConfiguration& config, std::ostream& out) {
  if (IsLoopback(config.BindAddress())) return;
  const int chars = config.PasswordChars();
  if (chars < 0 || chars >= TServerConfiguration::kShortPasswordChars) return;
  out << "Warning: listening on "
      << (config.BindAddress().empty() ? "every local address" : config.BindAddress())
      << " with a password of fewer than " << TServerConfiguration::kShortPasswordChars
      << " characters: whoever reaches port " << config.Port()
      << " and guesses it runs any program as this server's user. Use a longer password, "
         "or -bind=127.0.0.1\n";
}

std::string ListeningText(const TServerConfiguration& config) {
  return config.BindAddress().empty() ? "every local address" : config.BindAddress();
}

}  // namespace

bool RunConsoleCommand(const std::string& line, TServerConfiguration& config,
                       const TServerHost& host, std::ostream& out) {
  switch (util::AsciiLower(line.substr(0, 1))[0]) {
    case 'q':
      return false;
    case 'c': {
      std::vector<std::string> clients = host.ClientAddresses();
      if (clients.empty()) out << "No client connected\n";
      // The addresses are what clients said they are: shown escaped and short.
      for (const std::string& address : clients) out << util::LogSafe(address, 256) << "\n";
      break;
    }
    case 'p':
      out << config.Port() << "\n";
      break;
    case 'i':
      // Bound to one address, the server is reachable on that one only.
      if (!config.BindAddress().empty()) {
        out << config.BindAddress() << "\n";
        break;
      }
      for (const std::string& address : platform::LocalIPAddresses()) {
        std::string trimmed = util::TrimBlanks(address);
        if (!trimmed.empty()) out << trimmed << "\n";
      }
      break;
    case 's':
      out << ScratchDirForDisplay(config.ScratchDir(), config.Style()) << "\n";
      break;
    case 'g':
      if (config.GeneratePassFile()) out << config.PassFile() << " generated\n";
      break;
    case 'v':
      config.SetVerbose(!config.IsVerbose());
      util::TLog::SetVerbose(config.IsVerbose());
      out << (config.IsVerbose() ? "verbose mode enabled\n" : "verbose mode disabled\n");
      break;
    default:
      WriteCommandList(out);
      break;
  }
  return true;
}

void RunServer(TServerConfiguration& config, TServerHost& host,
               const TProcessRegistries& registries) {
  OpenLog(config);
  THangupWatcher hangups;
  TServerContainer container(config, host, registries);
  std::shared_ptr<const rpc::TTlsServerContext> tls;
  if (config.IsTlsEnabled()) tls = LoadServerTls(config, std::cout);
  container.SetTls(tls, config.IsTlsRequired());
  WarnAboutExposure(config, std::cout);
  std::cout << "Starting " << rpc::kProductName << " on port " << config.Port();
  if (!config.BindAddress().empty()) std::cout << " at " << config.BindAddress();
  std::cout << "\n";
  if (tls) {
    std::cout << "TLS certificate SHA-256 fingerprint: " << tls->Fingerprint() << "\n";
    if (config.IsTlsRequired()) std::cout << "TLS required: plain connections are refused\n";
  }
  std::cout << "\n"
            << "Type ? for available commands\n"
            << std::flush;
  try {
    container.StartServer(config.Port(), config.BindAddress());
    util::TLog::Write(std::string(rpc::kProductName) + " " + rpc::kProductVersion +
                      " started, listening on " + ListeningText(config) + " port " +
                      std::to_string(config.Port()));
    try {
      ConsoleLoop(config, host);
    } catch (...) {
      StopServing(container);
      throw;
    }
    util::TLog::Write("Stopping");
    StopServing(container);
    EndStartedPrograms(config);
    util::TLog::Write("Stopped");
  } catch (const std::exception& e) {
    util::TLog::Write(std::string("Server ended by an error: ") + e.what());
    throw;
  }
}

int ServerMain(const TProcessRegistries& registries, std::vector<std::string> args,
               std::string argv0) {
  int code = 0;
  // The configuration, the plug-in holder and the host outlive the server:
  // a connection thread still inside a method when the stop gave up waiting
  // may read them until the process ends.
  std::unique_ptr<TServerConfiguration> config;
  std::unique_ptr<TTallow> tallow;
  std::unique_ptr<TServerHost> host;
  try {
    std::cout << rpc::kProductName << " " << rpc::kProductVersion << "\n"
              << "Copyright (c) 2026 The Korvid Server developers\n"
              << std::flush;
    // Before any thread starts: stop signals become a stop request.
    platform::InstallStopHandler();
    config = TServerConfiguration::ForThisProcess(std::move(args), argv0);
    util::TLog::SetVerbose(config->IsVerbose());
    // Not when interrupted at the password prompt.
    if (!platform::StopRequested()) {
      tallow = std::make_unique<TTallow>(config->InstallDir());
      tallow->Init();
      host = std::make_unique<TServerHost>(*tallow);
      RunServer(*config, *host, registries);
    }
  } catch (const EStartRefused& e) {
    std::cout << e.what() << std::endl;
    code = 1;
  } catch (const std::exception& e) {
    std::cout << util::ErrorClassName(e) << ": " << e.what() << std::endl;
    code = 1;
  } catch (...) {
    std::cout << "Exception: unknown error" << std::endl;
    code = 1;
  }
  std::cout.flush();
  return code;
}

std::string ScratchDirForDisplay(const std::string& dir, util::PathStyle style) {
  // A root keeps its separator: "C:\" (3 characters) on Windows, "/" here.
  std::size_t rootLength = style == util::PathStyle::Windows ? 3 : 1;
  if (dir.size() <= rootLength) return dir;
  return util::ExcludeTrailingSeparator(dir, style);
}

}  // namespace korvid
