// Reading 1 MiB data frames from a transport that hands out little per read
// (16 KiB by default: one TLS record per read), through TFrameReader::Next
// (the frame lands in its own payload, as stream data that a method reads in
// small pieces and JSON frames do) against NextInto straight into a buffer
// (each byte written once: the strongest plain alternative). Rounds
// alternate; prints medians, the ratio and CPU seconds per GiB.
//
//   frame_bench [--size-mb N] [--rounds N] [--piece BYTES]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "rpc/Frame.h"

using namespace korvid;
using bench::Clock;
using bench::Median;
using bench::Seconds;

namespace {

double OwnCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same frames over and over, at most `piece` bytes per read.
class TPieceTransport final : public rpc::TTransport {
 public:
  TPieceTransport(const std::string& wire, size_t piece) : wire_(wire), piece_(piece) {}
  size_t Read(void* buf, size_t count) override {
    if (at_ == wire_.size()) at_ = 0;
    size_t n = std::min({count, piece_, wire_.size() - at_});
    std::memcpy(buf, wire_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool WaitReadable(int) override { return true; }
  void Write(const void*, size_t, const void*, size_t) override {}
  void Shutdown() override {}

 private:
  const std::string& wire_;
  size_t piece_;
  size_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::TBenchArgs args(argc, argv);
  const int64_t sizeMb = args.Number("--size-mb", 256);
  const int rounds = static_cast<int>(args.Number("--rounds", 5));
  const size_t piece = static_cast<size_t>(args.Number("--piece", 16384));
  const size_t payload = rpc::kMaxDataPayload;

  std::string wire(5 + payload, '\0');
  const uint32_t length = static_cast<uint32_t>(payload + 1);
  wire[0] = static_cast<char>(length >> 24);
  wire[1] = static_cast<char>(length >> 16);
  wire[2] = static_cast<char>(length >> 8);
  wire[3] = static_cast<char>(length);
  wire[4] = static_cast<char>(rpc::kFrameData);
  for (size_t i = 0; i < payload; ++i) wire[5 + i] = static_cast<char>(i * 131);

  std::vector<double> next, into, nextCpu, intoCpu;
  std::vector<char> dst(payload);
  for (int r = 0; r < rounds; ++r) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool direct = (pass == 0) == (r % 2 == 1);  // alternate which goes first
      TPieceTransport transport(wire, piece);
      rpc::TFrameReader reader(transport, rpc::kMaxJsonPayload, payload);
      rpc::TFrame frame;
      const auto start = Clock::now();
      const double cpu = OwnCpu();
      for (int64_t i = 0; i < sizeMb; ++i) {
        size_t got = 0;
        bool ok = direct ? reader.NextInto(frame, dst.data(), dst.size(), got) : reader.Next(frame);
        if (!ok || (direct ? got : frame.Payload.size()) != payload) {
          std::fprintf(stderr, "frame %lld came out wrong\n", static_cast<long long>(i));
          return 1;
        }
      }
      (direct ? into : next).push_back(Seconds(start));
      (direct ? intoCpu : nextCpu).push_back(OwnCpu() - cpu);
    }
  }
  const double mib = static_cast<double>(sizeMb);
  const double gib = mib / 1024;
  std::printf("%lld frames of 1 MiB, %zu bytes per read, %d rounds; medians\n",
              static_cast<long long>(sizeMb), piece, rounds);
  std::printf("%-28s %10.1f MiB/s %8.3f CPU s/GiB\n", "NextInto (into a buffer)",
              mib / Median(into), Median(intoCpu) / gib);
  std::printf("%-28s %10.1f MiB/s %8.3f CPU s/GiB\n", "Next (into the frame)", mib / Median(next),
              Median(nextCpu) / gib);
  std::printf("%-28s %10.2f\n", "Next / NextInto speed", Median(into) / Median(next));
  return 0;
}
