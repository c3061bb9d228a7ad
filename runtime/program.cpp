/*
 * Carries a run from its checks to its exit status. A failed check on the DOS version, stack or
 * floating point ends the run before the console and channels exist. After that the steps run
 * inside a try block, and a normal return or a caught exception leads to Termination, which calls
 * back to close the channels.
 */
#include "runtime/program.h"

#include <exception>
#include <new>
#include <string>

namespace quorvel {

namespace {

// NO87 selects the software floating point; its value, when not blank, is
// shown at start.
std::optional<std::string> no87_value(Machine& machine) {
  // A bare "NO87=" gives an empty string, not nullopt, so it still selects software floating
  // point.
  for (const std::string& entry : machine.environment_entries("NO87="))
    if (entry.starts_with("NO87=")) return entry.substr(5);
  return std::nullopt;
}

void show_no87(Machine& machine, std::string_view value) {
  // An all-blank value makes the find return npos; min then cuts exactly the whole view.
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  if (value.empty()) return;
  std::string line(value);
  line += "\r\n";
  machine.write_file(standard_output,
                     {reinterpret_cast<const Byte*>(line.data()), line.size()});
}

}  // namespace

std::uint8_t run_program(Machine& machine, const ProgramSteps& steps) {
  Termination termination(machine);

  DosVersion version = machine.dos_version();
  if (version.major < 2) {
    machine.end_process(exit_start_up_failure);
    return exit_start_up_failure;
  }
  if (!machine.stack_fits()) return termination.base_layer_failure(error::stack_overflow);
  std::optional<std::string> no87 = no87_value(machine);
  if (no87) show_no87(machine, *no87);
  if (!machine.set_up_floating_point(no87.has_value()))
    return termination.base_layer_failure(error::floating_point_not_loaded);
  // Minor 0 to 9 fails, 10 passes. Key 9800h is reported without a location, so the empty one
  // never shows, and exits with 255.
  if (version.major == 2 && version.minor < 10) {
    termination.report_at_end(error::requires_dos_2_10, {});
    return termination.finish_run(error::requires_dos_2_10);
  }

  Console console(machine);
  termination.attach_console(console);
  termination.save_break_check(machine.break_check());
  machine.set_break_check(false);

  Channels channels(machine);
  // The routine refers to the local channels, so the run must be finished before this function
  // returns.
  termination.set_end_of_run_routine([&channels] { channels.close_all_channels(); });

  CommandShell shell(machine, console, termination);
  Program program{machine, console, channels, shell, termination};
  try {
    steps(program);
  } catch (const RunTimeErrorRaised& raised) {
    // Queued first, because finish_run writes only queued reports.
    termination.report_at_end(raised.key(), raised.where());
    return termination.finish_run(raised.key());
  } catch (const std::bad_alloc&) {
    termination.report_at_end(error::out_of_memory, CodeLocation::of(CallSite::current()));
    return termination.finish_run(error::out_of_memory);
  } catch (const std::exception&) {
    // A fault of the program's own: still one report and the same way out,
    // so the channels are closed and the terminal is put back.
    termination.report_at_end(error::unprintable, CodeLocation::of(CallSite::current()));
    return termination.finish_run(error::unprintable);
  }
  return termination.end_program();
}

}  // namespace quorvel
