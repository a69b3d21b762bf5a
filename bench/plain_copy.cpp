// The plain copy a user compares korvidctl put/get with: a file sent over one
// loopback TCP connection (TCP_NODELAY both ends) by a sender reading it in
// 1 MiB blocks, to a receiver writing what arrives into a file on the same
// disk through a 1 MiB buffer. Sender and receiver are two threads of this
// process; the time printed runs from the connect to the receiver's close.
//
//   plain_copy SOURCE TARGET [--fill]
//
// With --fill the receiver fills its whole buffer before each write (fewer,
// larger writes); without it every read is written as it comes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/OpenFile.h"
#include "platform/Socket.h"

using namespace korvid;

namespace {

constexpr size_t kBuffer = 1u << 20;

int64_t Receive(platform::TSocket& s, const std::string& target, bool fill) {
  platform::TFile f = platform::TFile::Open(target, {.Write = true,
                                                     .Creation = platform::KCreation::OpenOrCreate,
                                                     .Truncate = true,
                                                     .SharingLocks = true,
                                                     .NewFileMode = 0644});
  std::vector<char> buf(kBuffer);
  int64_t total = 0;
  for (;;) {
    size_t used = 0;
    bool end = false;
    do {
      size_t n = s.Read(buf.data() + used, buf.size() - used);
      if (n == 0) {
        end = true;
        break;
      }
      used += n;
    } while (fill && used < buf.size());
    if (used) f.Write(buf.data(), static_cast<int64_t>(used));
    total += static_cast<int64_t>(used);
    if (end) break;
  }
  f.Close();
  return total;
}

void Send(platform::TSocket& s, const std::string& source) {
  platform::TFile f = platform::TFile::Open(source, {.SharingLocks = true});
  std::vector<char> buf(kBuffer);
  for (;;) {
    int64_t n = f.Read(buf.data(), static_cast<int64_t>(buf.size()));
    if (n == 0) break;
    s.Write(buf.data(), static_cast<size_t>(n));
  }
  s.ShutdownWrite();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plain_copy SOURCE TARGET [--fill]\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string target = argv[2];
  const bool fill = argc > 3 && std::strcmp(argv[3], "--fill") == 0;
  try {
    platform::TListener listener;
    listener.Listen(0);
    int64_t received = 0;
    std::exception_ptr error;
    auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
      try {
        platform::TSocket s = listener.Accept();
        s.SetNoDelay();
        received = Receive(s, target, fill);
      } catch (...) {
        error = std::current_exception();
      }
    });
    std::exception_ptr sendError;
    try {
      platform::TSocket s = platform::ConnectTcp("127.0.0.1", listener.Port(), 10000);
      Send(s, source);
    } catch (...) {
      sendError = std::current_exception();
      listener.Stop();
    }
    receiver.join();
    if (sendError) std::rethrow_exception(sendError);
    if (error) std::rethrow_exception(error);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld bytes in %.3f s\n", static_cast<long long>(received), secs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plain_copy: %s\n", e.what());
    return 1;
  }
  return 0;
}
