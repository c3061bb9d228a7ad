#pragma once
// Runs the real quorvtab as a sysop would, in a directory of the test's,
// with its standard output and standard error kept apart.

#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace quorvel::testing {

struct ToolRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// quorvtab with the arguments, started in the directory.
ToolRun run_quorvtab(const std::filesystem::path& directory,
                     const std::vector<std::string>& arguments);

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);

}  // namespace quorvel::testing
