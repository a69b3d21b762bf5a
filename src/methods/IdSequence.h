// The ids the debug registries hand out: the first a random number from 0
// to 9999, each later one the next. Not synchronised: the owner's lock
// guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace korvid::methods {

class TIdSequence {
 public:
  int32_t Next() {
    if (last_ == -1) {
      std::mt19937 generator(
          static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
      last_ = std::uniform_int_distribution<int32_t>(0, 9999)(generator);
    } else {
      ++last_;
    }
    return last_;
  }

 private:
  int32_t last_ = -1;
};

}  // namespace korvid::methods
