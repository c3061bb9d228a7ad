// The tracer that stops the real door at one of its system calls: what the
// tests of other programs at every step rest on.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/door_process.h"
#include "tests/support/system_call_stop.h"

namespace quorvel {
namespace {

using testing::run_door_stopped_at;
using testing::ScratchDirectory;
using testing::StoppedCall;
using testing::StoppedRun;

const std::string old_table = "Lord Of The Late Night 0      333.33 3      1000  \r\n";
const std::string new_table = old_table + "TEST CALLER            16     6.25   40     250   \r\n";

// The same files for every run, the lock file an earlier run made among
// them, so that each run makes the same calls.
void lay_out(const ScratchDirectory& dir) {
  dir.write("DOOR.SYS", testing::drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", old_table);
  dir.write("quorv.lck", "");
}

class SystemCallStop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  }
};

// A stop counts for a step only if the same call is the same step in every
// run: two runs of the same door on the same files make the same calls (in
// directories of DOS names, where no run lists the temporary directory that
// other tests fill and empty meanwhile). In a sanitizer build the
// run-time's own calls, some of which follow the random address layout,
// are left out of the count, as no step of the door.
TEST_F(SystemCallStop, RunsOnTheSameFilesMakeTheSameNumberOfCalls) {
  long counted[2] = {0, 0};
  for (long& calls : counted) {
    ScratchDirectory dir(testing::ScratchName::dos_name);
    lay_out(dir);
    StoppedRun run;
    try {
      run = run_door_stopped_at(dir.path(), {}, testing::no_stop, {});
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    EXPECT_EQ(run.run.status, 0) << run.run.output;
    EXPECT_FALSE(run.stop);
    EXPECT_EQ(dir.read("quorv.dat"), new_table);
    calls = run.calls;
  }
  EXPECT_GT(counted[0], 0);
  EXPECT_EQ(counted[0], counted[1]);
}

// Stopped at its last call, the door has done its work; the action (here a
// shell command) runs while it stands, and the door then ends as it would.
TEST_F(SystemCallStop, AShellCommandRunsWhileTheDoorStandsAtItsLastCall) {
  ScratchDirectory dir(testing::ScratchName::dos_name);
  lay_out(dir);
  StoppedRun counting;
  try {
    counting = run_door_stopped_at(dir.path(), {}, testing::no_stop, {});
  } catch (const testing::TracingRefused& refused) {
    GTEST_SKIP() << refused.what();
  }
  lay_out(dir);
  StoppedRun run = run_door_stopped_at(dir.path(), {}, counting.calls,
                                       testing::shell_command(dir.path(), "cp quorv.dat seen"));
  ASSERT_TRUE(run.stop);
  EXPECT_EQ(run.stop->index, counting.calls);
  EXPECT_EQ(run.stop->name, "exit_group");
  EXPECT_EQ(run.stop->text(), "call " + std::to_string(counting.calls) + ", exit_group");
  EXPECT_EQ(run.calls, counting.calls);
  EXPECT_EQ(run.run.status, 0) << run.run.output;
  EXPECT_EQ(dir.read("seen"), new_table);
}

// A door killed while it stands ends with the signal, as run_door tells it
// (1000 + the signal).
TEST_F(SystemCallStop, ADoorKilledAtTheStopEndsWithTheSignal) {
  ScratchDirectory dir(testing::ScratchName::dos_name);
  lay_out(dir);
  StoppedRun run;
  try {
    run = run_door_stopped_at(dir.path(), {}, 1,
                              [](const StoppedCall& call) { ::kill(call.process, SIGKILL); });
  } catch (const testing::TracingRefused& refused) {
    GTEST_SKIP() << refused.what();
  }
  ASSERT_TRUE(run.stop);
  EXPECT_EQ(run.stop->index, 1);
  EXPECT_EQ(run.run.status, 1000 + SIGKILL);
  EXPECT_EQ(dir.read("quorv.dat"), old_table);
}

}  // namespace
}  // namespace quorvel
