#include "runtime/host/linux/linux_machine.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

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

// Once the break check has gone off, Ctrl-C never stops the door's own
// steps (with it on again, only the programs the door starts may be
// stopped); what was found is put back when the machine goes.
TEST(LinuxMachine, WithTheBreakCheckOffCtrlCDoesNotStopTheRun) {
  {
    LinuxMachine machine;
    machine.set_break_check(false);
    ::raise(SIGINT);  // would end this test program if it were not ignored
    machine.set_break_check(true);
    ::raise(SIGINT);
    machine.end_process(0);
  }
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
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

// A caller gone without a hang-up must not hold the node: the key wait
// ends after its limit. Run in a child whose keyboard is a terminal nobody
// types on.
TEST(LinuxMachine, TheKeyWaitEndsAfterItsLimitWithNoKey) {
  int master = -1;
  pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    LinuxMachine machine({}, host::default_turn_wait, std::chrono::milliseconds(100));
    const Byte key = machine.flush_keyboard_and_wait_key();
    machine.end_process(0);
    ::_exit(key == 0 ? 0 : 1);
  }
  int status = -1;
  for (int tries = 0; tries < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++tries)
    ::usleep(10000);
  if (!WIFEXITED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the key wait did not end";
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(master);
}

}  // namespace
}  // namespace quorvel
