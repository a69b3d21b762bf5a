// Child program for the process tests. Every argument is also an order:
//   --report=PATH   write argc/argv, working directory, environment and the
//                   open descriptors to PATH (lines "argv=", "cwd=", "env=",
//                   "fd=N:target", "sid=", "pid=")
//   --out=TEXT      write TEXT and LF to standard output
//   --err=TEXT      write TEXT and LF to standard error
//   --out-bytes=N   write N bytes ("o" lines of 64) to standard output
//   --err-bytes=N   the same to standard error
//   --sleep=MS      sleep MS milliseconds
//   --wait-for=PATH wait until PATH exists (at most 120 s)
//   --signal=N      end by raising signal N
//   --echo-input    copy standard input to standard output until its end,
//                   then write "input ended" to standard error
//   --grandchild=PATH  start a child that sleeps 120 s and write its pid to
//                   PATH (it stays in our process group)
//   --exit=N        exit code (default: KV_CHILD_EXIT when set, else 0)
// Orders run in argument order, the exit last. Before them, KV_CHILD_OUT and
// KV_CHILD_ERR (when set) are written as lines to standard output and error,
// for runs that get no arguments.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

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

void Report(const std::string& path, int argc, char** argv) {
  std::ofstream out(path, std::ios::binary);
  out << "argc=" << argc << "\n";
  for (int i = 0; i < argc; ++i) out << "argv=" << argv[i] << "\n";
  out << "cwd=" << std::filesystem::current_path().string() << "\n";
  for (char** e = environ; *e != nullptr; ++e) out << "env=" << *e << "\n";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    out << "fd=" << entry.path().filename().string() << ":"
        << std::filesystem::read_symlink(entry.path(), ec2).string() << "\n";
  }
  // Field 6 of /proc/self/stat is the session id.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 1));
    std::string state, ppid, pgrp, session;
    rest >> state >> ppid >> pgrp >> session;
    out << "sid=" << session << "\n";
  }
  out << "pid=" << getpid() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int code = std::getenv("KV_CHILD_EXIT") ? std::atoi(std::getenv("KV_CHILD_EXIT")) : 0;
  if (const char* text = std::getenv("KV_CHILD_OUT")) std::printf("%s\n", text);
  std::fflush(stdout);
  if (const char* text = std::getenv("KV_CHILD_ERR")) std::fprintf(stderr, "%s\n", text);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      std::string k = key;
      return a.compare(0, k.size(), k) == 0 ? argv[i] + k.size() : nullptr;
    };
    if (const char* v = value("--report=")) {
      Report(v, argc, argv);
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
      std::raise(std::atoi(v));
    } else if (a == "--echo-input") {
      char buf[4096];
      ssize_t n;
      while ((n = read(0, buf, sizeof buf)) > 0) {
        std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
      }
      std::fprintf(stderr, "input ended\n");
      std::fflush(stderr);
    } else if (const char* v = value("--grandchild=")) {
      pid_t pid = fork();
      if (pid == 0) {
        sleep(120);
        _exit(0);
      }
      std::ofstream(std::string(v) + ".tmp") << pid << "\n";
      std::filesystem::rename(std::string(v) + ".tmp", v);
    } else if (const char* v = value("--exit=")) {
      code = std::atoi(v);
    }
  }
  return code;
}
