#pragma once
// One run of the program: the start-up checks in their order, the
// program's own steps, and the single way out through finish_run.

#include <functional>
#include <optional>

#include "runtime/channels.h"
#include "runtime/command_shell.h"
#include "runtime/console.h"
#include "runtime/machine.h"
#include "runtime/termination.h"

namespace quorvel {

// What the program's own steps work with during the run.
class Program {
 public:
  Machine& machine;
  Console& console;
  Channels& channels;
  CommandShell& shell;
  Termination& termination;
};

using ProgramSteps = std::function<void(Program&)>;

// Starts the run, runs the steps and ends the run normally with
// end_program, or with the fatal end when a step raises a run-time error.
// Returns the exit status, which the machine has been given.
std::uint8_t run_program(Machine& machine, const ProgramSteps& steps);

}  // namespace quorvel
