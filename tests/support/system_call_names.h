#pragma once
// The names of Linux system calls, and which of a call's arguments names
// the file it works on, so that a test can tell which step of a run it
// stopped at ("unlink quorv.dat" rather than "call 87").

#include <optional>
#include <string>

namespace quorvel::testing {

// Where a call's file is: a path at one argument (for the *at calls, taken
// from the directory descriptor just before it when the path is empty), or
// a descriptor.
struct FileArgument {
  enum Kind { path, descriptor } kind;
  int index;  // the argument's position, from 0
  bool after_directory_descriptor = false;
};

// "openat", or "system call 451" for a number this table does not know.
std::string system_call_name(long number);

// The argument that names the call's file, for the calls that work on one.
std::optional<FileArgument> file_argument(long number);

}  // namespace quorvel::testing
