/*
 * Cuts the drop file's path out of the raw command tail, keeping inner spaces.
 */
#include "door/command_line.h"

#include "runtime/ascii_case.h"

namespace quorvel {

std::string argument_as_written(Machine& machine) {
  std::string tail = machine.command_tail();
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  // Length 2 keeps the NUL in the set of ends.
  return tail.substr(start, tail.find_first_of(std::string_view("\r\0", 2), start) - start);
}

std::string command_tail(Machine& machine) { return to_upper_ascii(argument_as_written(machine)); }

}  // namespace quorvel
