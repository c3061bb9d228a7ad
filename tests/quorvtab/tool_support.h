#pragma once
// Runs the real quorvtab as a sysop would, in a directory of the test's,
// with its standard output and standard error kept apart.

#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace quorvel::testing {

inline const std::string brief_wait_quorvtab = QUORVTAB_BRIEF_WAIT_BINARY;

struct ToolRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// How the tool is started, besides its arguments.
struct ToolSetup {
  // The tool to run: the tool itself, or its build that gives up on a
  // busy table after 1.5 s.
  std::string program = QUORVTAB_BINARY;
  // Words before the tool's own (a tracer that starts it).
  std::vector<std::string> before;
  // A shell redirection of standard output (">/dev/full", ">&-"), which
  // then is not kept.
  std::string output_redirection;
  // Entries besides PATH.
  std::vector<std::string> environment;
};

// quorvtab with the arguments, started in the directory.
ToolRun run_quorvtab(const std::filesystem::path& directory,
                     const std::vector<std::string>& arguments, const ToolSetup& setup = {});

// The same, returning at once; finish_quorvtab waits for its end.
struct StartedTool {
  StartedDoor door;
  std::filesystem::path err_file;
};
StartedTool start_quorvtab(const std::filesystem::path& directory,
                           const std::vector<std::string>& arguments, const ToolSetup& setup = {});
ToolRun finish_quorvtab(const StartedTool& tool);

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);

}  // namespace quorvel::testing
