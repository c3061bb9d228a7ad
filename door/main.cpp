// quorv14: the ratio door. Run by the BBS for one caller, with the drop
// file's path as its argument.

#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/questions.h"
#ifdef _WIN32
#include "runtime/host/windows/windows_machine.h"
#else
#include "runtime/host/linux/linux_machine.h"
#endif
#include "runtime/program.h"

// The tests build a second door that gives up on a busy table sooner, so
// that they need not wait the full bound; the door itself has no setting
// for it.
#ifdef QUORVEL_TEST_TURN_WAIT_MS
constexpr std::chrono::milliseconds turn_wait{QUORVEL_TEST_TURN_WAIT_MS};
#else
constexpr std::chrono::milliseconds turn_wait = quorvel::host::default_turn_wait;
#endif

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#ifdef _WIN32
  quorvel::host::WindowsMachine machine(arguments, turn_wait);
#else
  quorvel::host::LinuxMachine machine(arguments, turn_wait);
#endif
  if (quorvel::answer_question(machine)) return 0;
  const int status = quorvel::run_program(machine, quorvel::run_door);
#ifndef _WIN32
  // The run has ended the process's part: what the machine changed of the
  // process itself (its signal dispositions, its descriptors) ends with
  // it, so it is not put back first; what outlives it, the terminal, was.
  std::exit(status);
#else
  return status;
#endif
}
