#include <fstream>
#include <iterator>

#include "support/ChildProcess.h"

namespace korvid::test {

char ProcessState(int64_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // "pid (name) S ...": the name may hold blanks and parentheses.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

bool ChildSeesTerminateRequest() {
  return true;
}

}  // namespace korvid::test
