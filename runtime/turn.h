#pragma once
// Taking a directory's turn: while one run holds it, runs on other nodes
// that share the directory wait for it, so that only one at a time works
// on the files there. It is held to the end of the run.

#include <string_view>

#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

// Takes the turn on the lock file of the name (created when missing, never
// deleted). Raises 70 "Permission denied" when another run holds the turn
// past the wait, 75 when the lock file cannot be used, and what
// canonical_path raises for the name.
void take_turn(Machine& machine, std::string_view lock_file_name,
               CallSite site = CallSite::current());

}  // namespace quorvel
