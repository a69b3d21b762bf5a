/*
 * Serialises console writes with one function-local mutex shared by all callers.
 */
#include "util/ConsoleLine.h"

#include <iostream>
#include <mutex>

namespace korvid::util {

void WriteConsoleLine(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::cout << line << "\n>" << std::flush;
}

}  // namespace korvid::util
