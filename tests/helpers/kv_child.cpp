// Child program for the process tests. Every argument is also an order:
//   --report=PATH   write argc/argv, working directory, environment and the
//                   open descriptors to PATH (lines "argv=", "cwd=", "env=",
//                   "fd=N:target", "sid=", "pid="; see self/ChildSelf.h)
//   --out=TEXT      write TEXT and LF to standard output
//   --err=TEXT      write TEXT and LF to standard error
//   --out-bytes=N   write N bytes ("o" lines of 64) to standard output
//   --err-bytes=N   the same to standard error
//   --sleep=MS      sleep MS milliseconds
//   --wait-for=PATH wait until PATH exists (at most 120 s)
//   --signal=N      end by signal N (on Windows: as a stop with it ends a
//                   program, status 128 + N)
//   --echo-input    copy standard input to standard output until its end,
//                   then write "input ended" to standard error
//   --grandchild=PATH  start a child that sleeps 120 s and write its pid to
//                   PATH (it stays in our process group)
//   --exit=N        exit code (default: KV_CHILD_EXIT when set, else 0)
// Orders run in argument order, the exit last. Before them, KV_CHILD_OUT and
// KV_CHILD_ERR (when set) are written as lines to standard output and error,
// for runs that get no arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/self/ChildSelf.h"

namespace self = korvid::test::self;

namespace {

void WriteBytes(std::FILE* f, long long n) {
  std::string line(63, 'o');
  line += '\n';
  while (n > 0) {
    size_t k = n < 64 ? static_cast<size_t>(n) : 64;
    std::fwrite(line.data(), 1, k, f);
    n -= static_cast<long long>(k);
  }
  std::fflush(f);
}

void Report(const std::string& path, const std::vector<std::string>& args) {
  std::ofstream out(path, std::ios::binary);
  out << "argc=" << args.size() << "\n";
  for (const std::string& a : args) out << "argv=" << a << "\n";
  out << "cwd=" << self::CurrentDir() << "\n";
  for (const std::string& e : self::Environment()) out << "env=" << e << "\n";
  for (const std::string& h : self::OpenHandles()) out << "fd=" << h << "\n";
  out << "sid=" << self::SessionLeader() << "\n";
  out << "pid=" << self::ProcessId() << "\n";
}

void EchoInput() {
  char buf[4096];
  for (int64_t n; (n = self::ReadInput(buf, sizeof buf)) > 0;) {
    std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
  }
  std::fprintf(stderr, "input ended\n");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  self::ExactStreams();
  const std::vector<std::string> args = self::Arguments(argc, argv);
  int code = std::getenv("KV_CHILD_EXIT") ? std::atoi(std::getenv("KV_CHILD_EXIT")) : 0;
  if (const char* text = std::getenv("KV_CHILD_OUT")) std::printf("%s\n", text);
  std::fflush(stdout);
  if (const char* text = std::getenv("KV_CHILD_ERR")) std::fprintf(stderr, "%s\n", text);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& key) -> const char* {
      return a.compare(0, key.size(), key) == 0 ? a.c_str() + key.size() : nullptr;
    };
    if (const char* v = value("--report=")) {
      Report(v, args);
    } else if (const char* v = value("--out=")) {
      std::printf("%s\n", v);
      std::fflush(stdout);
    } else if (const char* v = value("--err=")) {
      std::fprintf(stderr, "%s\n", v);
      std::fflush(stderr);
    } else if (const char* v = value("--out-bytes=")) {
      WriteBytes(stdout, std::atoll(v));
    } else if (const char* v = value("--err-bytes=")) {
      WriteBytes(stderr, std::atoll(v));
    } else if (const char* v = value("--sleep=")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(v)));
    } else if (const char* v = value("--wait-for=")) {
      for (int k = 0; k < 12000 && !std::filesystem::exists(v); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (const char* v = value("--signal=")) {
      std::fflush(nullptr);
      self::EndBySignal(std::atoi(v));
    } else if (a == "--echo-input") {
      EchoInput();
    } else if (const char* v = value("--grandchild=")) {
      const std::string file = v;
      std::ofstream(file + ".tmp") << self::StartSleepingChild() << "\n";
      std::filesystem::rename(file + ".tmp", file);
    } else if (const char* v = value("--exit=")) {
      code = std::atoi(v);
    }
  }
  return code;
}
