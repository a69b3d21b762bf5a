// Running the real korvidctl binary against the real server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/ServerFixture.h"
#include "support/TestFiles.h"

namespace korvid::test {

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct TCtlResult {
  int Code = -1;
  std::string Output;  // standard output and error together
};

class KorvidctlFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The start line may come just before the port accepts connections.
    for (int i = 0;; ++i) {
      try {
        Server().OpenSession("probe");
        break;
      } catch (const client::EClientError&) {
        if (i >= 1000) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    passwordFile_ = Temp("password.txt");
    WriteFile(passwordFile_, Server().Password() + "\n");
  }

  // A path in this test's temporary directory.
  std::string Temp(const std::string& rel) const { return temp_.Path() + "/" + rel; }
  // The session scratch directory of the name the commands use.
  std::string Session() { return NativePath(Server().ScratchDir() + "alice/"); }

  // korvidctl with the connection options of this server, session "alice".
  std::vector<std::string> CtlArgs(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--port",          std::to_string(server_->Port()),
                                    "--password-file", passwordFile_,
                                    "--name",          "alice"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Runs korvidctl to its end with `input` on standard input.
  TCtlResult Ctl(const std::vector<std::string>& args, const std::string& input = "") {
    return RunRaw(CtlArgs(args), input);
  }

  // korvidctl with `args` alone, run in `workDir` (empty: the test's own).
  static TCtlResult RunRaw(const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& workDir = "") {
    TChildProcess child(
        {.Program = KORVIDCTL_BIN, .Args = args, .WorkDir = workDir, .TextOutput = true});
    if (!input.empty()) child.Write(input);
    child.CloseInput();
    TCtlResult r;
    std::optional<int> code = child.WaitExit(120000);
    r.Code = code ? *code : -1;
    r.Output = child.Output();
    return r;
  }

  std::string passwordFile_;
  TTempDir temp_;
};

}  // namespace korvid::test
