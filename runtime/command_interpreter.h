#pragma once
// The host's own command interpreter. A host without the DOS command
// interpreter still has C:\COMMAND.COM: this is it. It knows the commands
// the program hands it, "del NAME" and "ren OLD NEW", and EXIT; names go
// through the same DOS-name mapping as the channels, and nothing is ever
// passed to a shell. It prints the DOS interpreter's messages.

#include <string_view>

#include "runtime/machine.h"

namespace quorvel::host {

// True for the interpreter's own paths: \COMMAND.COM and C:\COMMAND.COM, in
// any letter case, with either separator.
bool is_builtin_interpreter(std::string_view program);

// Runs the parameter text as DOS hands it to the interpreter (length byte,
// characters, CR): "/C command" carries out one command; an empty text
// reads commands from standard input until EXIT or its end.
void run_builtin_interpreter(Machine& machine, std::string_view parameter_text);

// Carries out one command line.
void run_builtin_command(Machine& machine, std::string_view command);

}  // namespace quorvel::host
