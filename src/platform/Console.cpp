#include "platform/Console.h"

#include "platform/OsPrimitives.h"
#include "platform/Signals.h"

namespace korvid::platform {

namespace {
std::string gPending;  // bytes read past the last returned line
bool gInputEnded = false;

// Moves the first line out of gPending; false when it holds no line end yet.
bool TakeLine(std::string& line) {
  auto nl = gPending.find('\n');
  if (nl == std::string::npos) return false;
  line.assign(gPending, 0, nl);
  gPending.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
}  // namespace

KInputResult ReadInputLine(std::string& line) {
  line.clear();
  for (;;) {
    if (StopRequested()) return KInputResult::StopRequested;
    if (TakeLine(line)) return KInputResult::Line;
    if (gInputEnded) {
      if (gPending.empty()) return KInputResult::EndOfInput;
      line.swap(gPending);
      gPending.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return KInputResult::Line;
    }
    char buf[4096];
    const int64_t got = os::ReadConsoleChunk(buf, sizeof buf);
    if (got > 0) gPending.append(buf, static_cast<size_t>(got));
    if (got == 0) gInputEnded = true;
  }
}

}  // namespace korvid::platform
