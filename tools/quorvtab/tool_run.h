#pragma once
// One run of the sysop's tool on the run-time, as run_program runs the
// door's, but the way a Unix tool ends: a run-time error is no report on
// the screen and no key prompt; it comes back for the tool to say on
// standard error. The channels are closed and an error's clean-up (a new
// table's removal) is done as at the door's end.

#include <optional>
#include <string>

#include "runtime/program.h"

namespace quorvel::quorvtab {

struct ToolOutcome {
  std::optional<RuntimeError> error;
  // What the run was doing when the error came, its files named as on the
  // host ("taking the turn at the ratio table with the lock file
  // /srv/bbs/doors/quorvel/quorv.lck").
  std::string step;
  std::uint8_t exit_status = 0;
};

ToolOutcome run_tool(Machine& machine, const ProgramSteps& steps);

}  // namespace quorvel::quorvtab
