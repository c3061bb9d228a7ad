#pragma once
// A command line that asks the program about itself instead of naming a
// drop file: `quorv14 --help` and `quorv14 --version`.

#include "runtime/machine.h"

namespace quorvel {

// When the whole command tail is exactly "--help" or "--version", writes the
// answer to standard output, ends the process with status 0 and returns
// true; the screen and every file stay untouched. Any other tail, these
// words with anything beside them included, is a drop file's path: false.
bool answer_question(Machine& machine);

}  // namespace quorvel
