// Reading the report kv_child writes with --report=PATH; the temporary
// directories, helper paths and waits of the tests that start it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

namespace korvid::test {

struct TKvChildReport {
  std::vector<std::string> Argv;
  std::vector<std::string> Env;
  std::vector<std::string> Fds;  // "N:target"
  std::string Cwd;
  std::string Sid;
  std::string Pid;

  // The report at `path`, waiting up to 60 s for it to be complete (the
  // last line is "pid=").
  static TKvChildReport Load(const std::string& path) {
    TKvChildReport r;
    for (int i = 0; i < 6000; ++i) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      if (text.find("\npid=") != std::string::npos && !text.empty() && text.back() == '\n') {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
          auto take = [&](const char* key, std::string& into) {
            std::string k = key;
            if (line.compare(0, k.size(), k) != 0) return false;
            into = line.substr(k.size());
            return true;
          };
          std::string v;
          if (take("argv=", v))
            r.Argv.push_back(v);
          else if (take("env=", v))
            r.Env.push_back(v);
          else if (take("fd=", v))
            r.Fds.push_back(v);
          else if (take("cwd=", v))
            r.Cwd = v;
          else if (take("sid=", v))
            r.Sid = v;
          else if (take("pid=", v))
            r.Pid = v;
        }
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return r;
  }

  // Descriptors above the standard three that lead to a pipe or socket.
  std::vector<std::string> ExtraPipes() const {
    std::vector<std::string> out;
    for (const std::string& f : Fds) {
      int n = std::stoi(f.substr(0, f.find(':')));
      std::string target = f.substr(f.find(':') + 1);
      if (n > 2 && (target.rfind("pipe:", 0) == 0 || target.rfind("socket:", 0) == 0)) {
        out.push_back(f);
      }
    }
    return out;
  }
  // Whether descriptor n (0 to 2) leads to the null device.
  bool NullStream(int n) const {
    const std::string target = FdTarget(n);
    return target == "/dev/null" || target == "NUL";
  }
  // Target of descriptor n, or "" when it is not open.
  std::string FdTarget(int n) const {
    std::string prefix = std::to_string(n) + ":";
    for (const std::string& f : Fds) {
      if (f.rfind(prefix, 0) == 0) return f.substr(prefix.size());
    }
    return "";
  }
};

}  // namespace korvid::test
