#include "runtime/host/linux_machine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using host::LinuxMachine;

TEST(LinuxMachine, TheCommandTailIsTheArgumentsJoinedBySingleSpaces) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(LinuxMachine(Arguments{}).command_tail(), "\r");
  EXPECT_EQ(LinuxMachine(Arguments{"  c:\\bbs\\door.sys"}).command_tail(),
            "  c:\\bbs\\door.sys\r");
  EXPECT_EQ(LinuxMachine(Arguments{"two", "words"}).command_tail(), "two words\r");
}

TEST(LinuxMachine, WithTheBreakCheckOffCtrlCDoesNotStopTheRun) {
  LinuxMachine machine;
  machine.set_break_check(false);
  ::raise(SIGINT);  // would end this test program if it were not ignored
  machine.set_break_check(true);
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  machine.end_process(0);
}

TEST(LinuxMachine, AProgramThatCannotBeStartedGivesItsDosError) {
  LinuxMachine machine;
  LoadBlock block;
  block.parameter_text = std::string("\x05/C x\r");
  if (!testing::under_emulator()) {  // which cannot show a failed start
    EXPECT_EQ(machine.load_and_execute("/nonexistent/interpreter", block), 2);
    EXPECT_EQ(machine.load_and_execute("/", block), 5);  // a directory
  }
  EXPECT_EQ(machine.load_and_execute("/bin/true", block), 0);
  machine.end_process(0);
}

}  // namespace
}  // namespace quorvel
