// TLLDBKernel drives LLDB's machine-interface front end: other arguments and
// command-file option, the prompt "(gdb)" without a blank as reply terminator,
// and a reply that has started may end without a prompt after 5000 ms of
// silence.
#pragma once

#include "debug/GDBKernel.h"

namespace korvid {

class TLLDBKernel : public TGDBKernel {
 public:
  TLLDBKernel(const std::string& LauncherPath, const std::string& CommandFile);

  std::string CommandFileOption() const override { return "--source"; }
  // True once 5000 ms have passed since the first empty poll (the moment is
  // noted on the first call of a wait).
  bool ReplyIdleExpired(TIdleMoment& IdleMoment) override;

  static constexpr std::chrono::milliseconds kReplyIdleTimeout{5000};
};

}  // namespace korvid
