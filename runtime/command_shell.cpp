#include "runtime/command_shell.h"

#include "runtime/file_control_block.h"

namespace quorvel {

std::string parameter_text(std::string_view command) {
  std::string text;
  if (command.empty()) {
    text += '\0';
  } else {
    text += static_cast<char>(3 + command.size());
    text += "/C ";
    text += command;
  }
  text += '\r';
  return text;
}

std::string interpreter_path(const std::vector<std::string>& environment) {
  // An empty COMSPEC names no program: it counts as not set.
  for (const std::string& entry : environment)
    if (entry.starts_with("COMSPEC=") && entry.size() > 8) return entry.substr(8);
  return std::string(default_interpreter);
}

void CommandShell::run_command(std::string_view command, CallSite site) {
  if (command.size() > longest_command) raise_error(error::illegal_function_call, site);
  LoadBlock block;
  block.parameter_text = parameter_text(command);
  fill_default_fcbs(command, block);
  const std::string interpreter = interpreter_path(machine_.environment_entries("COMSPEC="));
  // The interpreter is named as COMSPEC gives it; the step that runs the
  // command is the run's step again once it has started.
  Diagnostics& diagnostics = termination_.diagnostics();
  const Diagnostics step = diagnostics;
  diagnostics.begin_step("starting the command interpreter {1}", interpreter, {},
                         FileNaming::host);

  machine_.set_break_check(termination_.break_check_at_start());
  console_.step_back_for_command();

  const std::uint16_t result = machine_.load_and_execute(interpreter, block);

  console_.take_back_after_command();
  termination_.save_break_check(machine_.break_check());
  machine_.set_break_check(false);

  if (result == dos_error::not_enough_memory) raise_error(error::out_of_memory, site);
  if (result != 0) raise_error(error::illegal_function_call, site);
  diagnostics = step;
}

}  // namespace quorvel
