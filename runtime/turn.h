#pragma once
// Taking a directory's turn: while one run holds it, runs on other nodes
// that share the directory wait for it, so that only one at a time works
// on the files there. It is held to the end of the run, or until the run
// lets it go before it waits on a person.

#include <string_view>

#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

// Takes the turn on the lock file of the name (created when missing, with
// the permissions of the file permissions_from names, and never deleted).
// Raises 70 "Permission denied" when another run holds the turn past the
// wait; for a lock file that cannot be made or used, what the create of a
// new file there raises (75, 67 when the directory has no room, ...); and
// what canonical_path raises for the names.
void take_turn(Machine& machine, std::string_view lock_file_name,
               std::string_view permissions_from, CallSite site = CallSite::current());

// Makes sure the turn taken is still this run's: the lock file it locked
// still stands at its name. Raises 70 "Permission denied" when it does not
// (the lock file was removed, renamed away or replaced while the run held
// it: another run may hold the turn now), and what the failure of the look
// raises when the host could not tell.
void confirm_turn(Machine& machine, CallSite site = CallSite::current());

}  // namespace quorvel
