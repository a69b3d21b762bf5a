// The window between the restricted-mode check and the write: uploads into
// a session directory that a program in the session keeps swapping with a
// link leading outside (renameat2 with RENAME_EXCHANGE, as fast as it can),
// counted by where they land. Bounded by the number of uploads.
//
//   sandbox_race [--puts 2000]
//
// Prints the uploads that landed outside, inside, and were refused.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BenchSupport.h"
#include "methods/FileService.h"
#include "methods/RemoteError.h"
#include "methods/SessionPaths.h"

using namespace korvid;
namespace fs = std::filesystem;

namespace {

class TSettings : public methods::TPathSettings {
 public:
  explicit TSettings(std::string base) : base_(std::move(base)) {}
  std::string BaseScratchDir() const override { return base_; }
  std::string InstallDir() const override { return base_; }
  bool Restricted() const override { return true; }

 private:
  std::string base_;
};

class TBytes : public rpc::TInStream {
 public:
  int64_t Read(void* buf, int64_t count) override {
    if (done_ || count < 1) return 0;
    static_cast<char*>(buf)[0] = 'x';
    done_ = true;
    return 1;
  }

 private:
  bool done_ = false;
};

size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind('f', 0) == 0) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TBenchArgs args(argc, argv);
  const long long puts = args.Number("--puts", 2000);
  char tmpl[] = "/tmp/korvid-race-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string top = fs::canonical(tmpl).string() + "/";
  const std::string base = top + "base/";
  const std::string session = base + "s/";
  const std::string outside = top + "outside/";
  fs::create_directories(session + "d");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, session + "l");

  TSettings settings(base);
  methods::TSessionPaths paths(settings);
  paths.SetName("s");
  std::string text;
  int32_t code = 0;
  methods::TFileService files(paths, methods::TLastError(text, code),
                              [](const std::string&) { return true; });

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const std::string d = session + "d", l = session + "l";
    while (!stop.load(std::memory_order_relaxed)) {
      if (::syscall(SYS_renameat2, AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE) ==
          0) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  long refused = 0, failed = 0;
  const auto start = bench::Clock::now();
  for (long long i = 0; i < puts; ++i) {
    TBytes data;
    const bool ok = methods::RunRecordingErrors<bool>(methods::TLastError(text, code), [&] {
      return files.PutFile("d", "f" + std::to_string(i), 738000, 1000, 1, &data, 0, nullptr);
    });
    if (!ok && code == kErrRestricted) ++refused;
    if (!ok && code != kErrRestricted) ++failed;
    if (i % 500 == 499) std::fprintf(stderr, "%lld of %lld uploads\n", i + 1, puts);
  }
  const double seconds = bench::Seconds(start);
  stop = true;
  swapper.join();
  // Where the two names point now does not matter: both are looked into.
  const size_t out = CountFiles(outside);
  const size_t in = CountFiles(session + "d") + CountFiles(session + "l") - out;
  std::printf("uploads %lld, swaps %ld, %.1f s\n", puts, swaps.load(), seconds);
  std::printf("landed outside: %zu (%.1f %%), inside: %zu, refused: %ld, other failures: %ld\n",
              out, 100.0 * static_cast<double>(out) / static_cast<double>(puts), in, refused,
              failed);
  std::error_code ec;
  fs::remove_all(top, ec);
  return 0;
}
