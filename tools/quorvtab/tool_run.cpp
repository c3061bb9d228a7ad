/*
 * Sets up the run-time's parts on one machine, runs the steps and turns the way they end into a
 * ToolOutcome.
 */
#include "tools/quorvtab/tool_run.h"

#include <new>

#include "runtime/messages.h"

namespace quorvel::quorvtab {

ToolOutcome run_tool(Machine& machine, const ProgramSteps& steps) {
  Termination termination(machine);
  Console console(machine);
  termination.attach_console(console);
  termination.save_break_check(machine.break_check());
  Channels channels(machine);
  // Holds channels by reference, so the run has to be ended before this function returns.
  termination.set_end_of_run_routine([&channels] { channels.close_all_channels(); });
  CommandShell shell(machine, console, termination);
  Program program{machine, console, channels, shell, termination};

  std::optional<RuntimeError> error;
  try {
    steps(program);
  } catch (const RunTimeErrorRaised& raised) {
    error = raised.key();
  } catch (const std::bad_alloc&) {
    // A name before :: is looked up among namespaces and types only, so the local variable error
    // doesn't hide this one.
    error = error::out_of_memory;
  }
  ToolOutcome outcome;
  if (!error) {
    outcome.exit_status = termination.end_program();
    return outcome;
  }
  outcome.error = error;
  std::string line = termination.diagnostics().line_for(machine, *error);
  const std::string said = ": " + std::string(message_text(*error));
  // Cuts the message off the line's end, as the caller gets the error itself and can word it.
  if (line.ends_with(said)) line.resize(line.size() - said.size());
  outcome.step = line;
  outcome.exit_status = termination.finish_run(error);
  return outcome;
}

}  // namespace quorvel::quorvtab
