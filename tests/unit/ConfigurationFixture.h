// A server configuration run against a private install directory and current
// directory, for the configuration tests of every platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/ServerConfiguration.h"
#include "support/TestFiles.h"

namespace korvid::test {

namespace fs = std::filesystem;
// A configuration run against a private install directory and current
// directory: what it wrote, whether it ended the process, whether it prompted.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "cwd");
  }

  std::string Bin() const { return (root_ / "bin").string() + "/"; }
  std::string Cwd() const { return (root_ / "cwd").string(); }

  std::unique_ptr<TServerConfiguration> Run(const std::vector<std::string>& args,
                                            util::PathStyle style = util::PathStyle::Posix,
                                            const std::string& exe = "") {
    out_.str("");
    exitCode_.reset();
    prompts_ = 0;
    TConfigurationHost host;
    host.ExecutablePath = exe.empty() ? Bin() + "korvid" : exe;
    host.CurrentDir = style == util::PathStyle::Windows ? "C:\\k\\cwd" : Cwd();
    host.Style = style;
    host.Out = &out_;
    host.Exit = [this](int code) { exitCode_ = code; };
    host.Prompt = [this] {
      ++prompts_;
      return answer_;
    };
    auto config = std::make_unique<TServerConfiguration>(host);
    config->Init(args);
    return config;
  }

  test::TTempDir temp_;
  const fs::path root_{temp_.Path()};
  std::ostringstream out_;
  std::optional<int> exitCode_;
  int prompts_ = 0;
  std::optional<std::string> answer_ = "typed";  // what the operator types
};

}  // namespace korvid::test
