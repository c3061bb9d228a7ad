#pragma once
// The program's one argument: the drop file's path.

#include <string>

#include "runtime/machine.h"

namespace quorvel {

// The argument text from the command tail: leading spaces dropped, ended
// before the first CR or NUL, a to z upper-cased, trailing spaces kept, not
// split into words.
std::string command_tail(Machine& machine);
// The same in the letter case the BBS wrote it, for naming the drop file
// to the sysop.
std::string argument_as_written(Machine& machine);

}  // namespace quorvel
