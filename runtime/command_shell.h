#pragma once
// Handing one command line to the command interpreter named by COMSPEC.
// While the interpreter runs the program steps back: the cursor is shown
// and the break check is as it was found; both are taken back afterwards.
// Only a failure to start the interpreter is an error; what the command
// itself does is its own business.

#include <string>
#include <string_view>

#include "runtime/console.h"
#include "runtime/machine.h"
#include "runtime/run_time_error.h"
#include "runtime/termination.h"

namespace quorvel {

inline constexpr std::size_t longest_command = 124;
inline constexpr std::string_view default_interpreter = "\\COMMAND.COM";

// The parameter text DOS hands the interpreter: a length byte, "/C " and
// the command, then CR; for an empty command the empty text (0, CR).
std::string parameter_text(std::string_view command);

// The value of the first environment entry that begins with "COMSPEC="
// and names something, else the default interpreter.
std::string interpreter_path(const std::vector<std::string>& environment);

class CommandShell {
 public:
  CommandShell(Machine& machine, Console& console, Termination& termination)
      : machine_(machine), console_(console), termination_(termination) {}

  // Raises 5 for a command over 124 bytes (before anything changes) and
  // when the interpreter cannot be started, 7 when memory is short.
  void run_command(std::string_view command, CallSite site = CallSite::current());

 private:
  Machine& machine_;
  Console& console_;
  Termination& termination_;
};

}  // namespace quorvel
