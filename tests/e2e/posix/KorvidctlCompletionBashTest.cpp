// The bash completion korvidctl generates, run by bash for the words typed so
// far (a POSIX system's bash; the content of the script is checked on every
// system by KorvidctlTargetTest).
#include <gtest/gtest.h>

#include "e2e/KorvidctlSupport.h"

namespace korvid::test {
namespace {

// Runs the generated bash completion `script` for the words typed so far.
std::string Complete(const std::string& script, const std::string& line) {
  TChildProcess bash({"/bin/bash",
                      {"-c", "source " + script + "; COMP_WORDS=(" + line +
                                 "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _korvidctl; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\""},
                      "",
                      false});
  bash.CloseInput();
  bash.WaitExit(60000);
  return bash.Output();
}

class KorvidctlCompletionBashTest : public KorvidctlFixture {};

TEST_F(KorvidctlCompletionBashTest, CompletesCommandsAndTheirOptions) {
  TCtlResult bash = RunRaw({"completion", "bash"});
  ASSERT_EQ(bash.Code, 0) << bash.Output;
  WriteFile(Temp("korvidctl.bash"), bash.Output);
  EXPECT_EQ(Complete(Temp("korvidctl.bash"), "korvidctl sy"), "sync\n");
  EXPECT_EQ(Complete(Temp("korvidctl.bash"), "korvidctl --port 5 sync --no"), "--no-delete\n");
  EXPECT_TRUE(Contains(Complete(Temp("korvidctl.bash"), "korvidctl get --"), "--recursive"));
  EXPECT_TRUE(Contains(Complete(Temp("korvidctl.bash"), "korvidctl get --"), "--timeout"));
}

}  // namespace
}  // namespace korvid::test
