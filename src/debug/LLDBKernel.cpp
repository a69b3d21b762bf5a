/*
 * Adapts the GDB kernel to LLDB's machine-interface front end by changing its launcher parameters,
 * capability flags and reply terminator. It also lets a reply that has started end after a stretch
 * of silence.
 */
#include "debug/LLDBKernel.h"

namespace korvid {

namespace {
constexpr char kLLDBPrompt[] = "(gdb)\n";
}  // namespace

TLLDBKernel::TLLDBKernel(const std::string& LauncherPath, const std::string& CommandFile)
    : TGDBKernel(LauncherPath, CommandFile) {
  FLauncherParams = "--interpreter";
  FCapabilities |= kCapLLDB | kCapPidNotification | kCapThreadNotification;
  FCapabilities &= ~(kCapPidInfoCommand | kCapApple);
  FGDBEndOfLineMarker = kLLDBPrompt;
  FGDBEndOfLineMarkerLen = static_cast<int32_t>(sizeof kLLDBPrompt - 1);
}

bool TLLDBKernel::ReplyIdleExpired(TIdleMoment& IdleMoment) {
  auto now = std::chrono::steady_clock::now();
  if (IdleMoment == TIdleMoment{}) {
    IdleMoment = now;
    return false;
  }
  return now - IdleMoment >= kReplyIdleTimeout;
}

}  // namespace korvid
