// quorvtab: the sysop's view of the ratio table the door keeps. Lists,
// checks and edits the table and makes the board's bulletin.

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "runtime/host/linux/linux_machine.h"
#include "runtime/host/linux/terminal_guard.h"
#include "runtime/host/linux/tool_files.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "tools/quorvtab/commands.h"
#include "tools/quorvtab/tool_machine.h"

// The tests build a second tool that gives up on a busy table sooner, so
// that they need not wait the full bound; the tool has no setting for it.
#ifdef QUORVEL_TEST_TURN_WAIT_MS
constexpr std::chrono::milliseconds turn_wait{QUORVEL_TEST_TURN_WAIT_MS};
#else
constexpr std::chrono::milliseconds turn_wait = quorvel::host::default_turn_wait;
#endif

namespace {

// What the commands ask of the host beyond the machine.
quorvel::quorvtab::HostServices host_services(const quorvel::quorvtab::Invocation& invocation) {
  using namespace quorvel;
  using namespace quorvel::quorvtab;
  HostServices services;
  if (invocation.output) {
    services.output_file = *invocation.output;
    services.replace_file = [absolute = host::absolute_path(*invocation.output)](std::string_view bytes) {
      host::replace_file(absolute, bytes);
    };
  }
  services.last_change = [](const std::string& path) -> std::optional<TableTime> {
    const std::optional<host::LocalTime> time = host::last_change(path);
    if (!time) return std::nullopt;
    return TableTime{time->year,   time->month,  time->day,
                     time->hour,   time->minute, time->utc_offset_minutes,
                     time->seconds_since_1970};
  };
  services.read_only = [](const std::string& path) { return host::is_read_only_file(path); };
  services.names_alike = [](const std::string& name) { return host::names_alike(name); };
  using Clock = std::chrono::steady_clock;
  services.wait_for_new_table = [deadline = std::optional<Clock::time_point>()]() mutable {
    const Clock::time_point now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + turn_wait;
    if (now >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  };
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::quorvtab;
  // Before the machine stands something in for a closed standard output.
  host::note_standard_output();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  host::LinuxMachine host({}, turn_wait);
  // Ctrl-C is no key to the tool: it, and every other signal that would
  // end it and can be caught, ends it as SIGTERM does, removing the new
  // file it was writing. SIGPIPE and SIGXFSZ the host ignores: a reader
  // gone is a quiet end of the output, a file-size limit 61 (Disk full).
  host::terminal_guard::install_ending_handlers();
  ToolMachine machine(host, {host::hold_off_ending_signals, host::let_ending_signals_through});
  auto end = [&machine](int status) {
    // A signal held off since a removal's replacement ends the tool here,
    // with its own status, its report written.
    machine.let_held_signals_through();
    machine.end_process(static_cast<std::uint8_t>(status));
    return status;
  };
  BlockOutput out([](std::string_view block) { return host::write_standard_output(block); },
                  [] { host::close_standard_output(); });
  // Text the tool says about itself goes out as any other, every write
  // checked.
  auto answer = [&](std::string_view text) {
    try {
      out.write(text);
      out.finish();
    } catch (const RunTimeErrorRaised& raised) {
      say_error(machine, "standard output: " + std::string(message_text(raised.key())));
      return end(exit_status_for(raised.key()));
    }
    return end(exit_done);
  };

  const ParsedCommandLine parsed = parse_command_line(arguments);
  if (!parsed.error.empty()) {
    say_error(machine, parsed.error);
    write_all(machine, standard_error, "Try 'quorvtab --help'.\n");
    return end(exit_usage);
  }
  const Invocation& invocation = parsed.invocation;
  if (invocation.command == Command::help) return answer(usage_text);
  if (invocation.command == Command::version)
    return answer("quorvtab (Quorvel) " QUORVEL_VERSION "\n");

  // A bulletin never takes the table's place, nor that of a file the door
  // keeps in any directory (another board's or node's table, say): a slip
  // of the sysop's would lose that table.
  if (invocation.output &&
      host::names_table_or_doors_file(host::absolute_path(*invocation.output),
                                      host::absolute_path(invocation.table),
                                      {"QUORV.DAT", "QUORV.TMP", "QUORV.LCK"})) {
    say_error(machine, *invocation.output +
                           ": that is the ratio table, or the name of a file the door keeps "
                           "(quorv.dat, quorv.tmp, quorv.lck, in any directory): the bulletin "
                           "goes elsewhere");
    return end(exit_usage);
  }
  // The bulletin's file is named from where the tool was started; the
  // table is then reached from its own directory.
  const HostServices services = host_services(invocation);
  const TablePlace place = table_place(invocation.table);
  if (!place.directory.empty()) {
    try {
      host::change_directory(place.directory);
    } catch (const RunTimeErrorRaised& raised) {
      say_error(machine, invocation.table + ": " + std::string(message_text(raised.key())));
      return end(exit_status_for(raised.key()));
    }
  }
  return end(run_command(machine, invocation, services, out));
}
