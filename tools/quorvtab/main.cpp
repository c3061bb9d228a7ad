// quorvtab: the sysop's view of the ratio table the door keeps. Lists,
// checks and edits the table and makes the board's bulletin.

#include <string>
#include <vector>

#include "runtime/host/linux/linux_machine.h"
#include "runtime/host/linux/tool_files.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "tools/quorvtab/commands.h"
#include "tools/quorvtab/tool_machine.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::quorvtab;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  host::LinuxMachine host;
  ToolMachine machine(host);
  auto end = [&machine](int status) {
    machine.end_process(static_cast<std::uint8_t>(status));
    return status;
  };

  const ParsedCommandLine parsed = parse_command_line(arguments);
  if (!parsed.error.empty()) {
    say_error(machine, parsed.error);
    write_all(machine, standard_error, "Try 'quorvtab --help'.\n");
    return end(exit_usage);
  }
  const Invocation& invocation = parsed.invocation;
  if (invocation.command == Command::help) {
    write_all(machine, standard_output, usage_text);
    return end(exit_done);
  }
  if (invocation.command == Command::version) {
    write_all(machine, standard_output, "quorvtab (Quorvel) " QUORVEL_VERSION "\n");
    return end(exit_done);
  }

  // The bulletin's file is named from where the tool was started; the
  // table is then reached from its own directory.
  Output output;
  if (invocation.output) {
    output.file = *invocation.output;
    output.replace_file = [absolute = host::absolute_path(*invocation.output)](std::string_view bytes) {
      host::replace_file(absolute, bytes);
    };
  }
  const TablePlace place = table_place(invocation.table);
  if (!place.directory.empty()) {
    try {
      host::change_directory(place.directory);
    } catch (const RunTimeErrorRaised& raised) {
      say_error(machine, invocation.table + ": " + std::string(message_text(raised.key())));
      return end(exit_status_for(raised.key()));
    }
  }
  return run_command(machine, invocation, output);
}
