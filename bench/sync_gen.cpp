// Makes the file tree of the sync benchmark: FILES files of mixed sizes that
// add up to about TOTAL bytes, spread over nested directories, with content
// from a fixed seed so that every run sees the same tree.
//
//   sync_gen DIR [FILES=2000] [TOTAL=200000000] [SEED=1]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/OpenFile.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [FILES] [TOTAL_BYTES] [SEED]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int64_t total = argc > 3 ? std::atoll(argv[3]) : 200000000;
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
  std::mt19937_64 rng(seed);

  // Sizes: most files small (source files, resources), some medium, a few
  // large (libraries, assets); then scaled so that they add up to `total`.
  std::vector<double> weights(static_cast<size_t>(files));
  double sum = 0;
  for (double& w : weights) {
    const double pick = std::uniform_real_distribution<double>(0, 1)(rng);
    if (pick < 0.80) {
      w = std::uniform_real_distribution<double>(0.2, 16)(rng);  // ~KiB
    } else if (pick < 0.97) {
      w = std::uniform_real_distribution<double>(32, 512)(rng);
    } else {
      w = std::uniform_real_distribution<double>(2048, 8192)(rng);
    }
    sum += w;
  }
  std::vector<char> block(1 << 20);
  for (char& c : block) c = static_cast<char>(rng());
  int64_t written = 0;
  for (int i = 0; i < files; ++i) {
    const int64_t size =
        static_cast<int64_t>(weights[static_cast<size_t>(i)] / sum * static_cast<double>(total));
    const std::string dir =
        root + "/mod" + std::to_string(i % 25) + "/part" + std::to_string(i % 7);
    if (!korvid::platform::CreateDirectories(dir)) {
      std::fprintf(stderr, "cannot create %s\n", dir.c_str());
      return 1;
    }
    auto file = korvid::platform::TFile::Open(
        dir + "/file" + std::to_string(i) + ".dat",
        {.Write = true, .Creation = korvid::platform::KCreation::CreateNew});
    // Distinct content per file: a rotating window over the random block.
    int64_t left = size;
    size_t offset = static_cast<size_t>(rng() % block.size());
    while (left > 0) {
      const size_t n =
          static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size() - offset)));
      file.Write(block.data() + offset, static_cast<int64_t>(n));
      left -= static_cast<int64_t>(n);
      offset = 0;
    }
    file.Close();
    written += size;
  }
  std::printf("%d files, %lld bytes in %s\n", files, static_cast<long long>(written), root.c_str());
  return 0;
}
