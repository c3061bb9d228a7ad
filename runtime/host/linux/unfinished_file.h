#pragma once
// The new file a run is still writing (the new table, while it is copied),
// removed when a signal ends the door before the file is finished: a
// hang-up or a kill in the middle of the copy leaves no part of a table
// behind. One file at a time; the record is kept so that a signal handler
// never sees half of it.

#include <string_view>

namespace quorvel::host::unfinished_file {

// The host path of the file (relative to the working directory or
// absolute); a later one takes the place of an earlier.
void remember(std::string_view host_path);
void forget();
// Forgets the file when it is the one at the path.
void forget_if(std::string_view host_path);
// For a signal handler: removes the file remembered, if any, and forgets
// it. Async-signal-safe.
void remove_now();

}  // namespace quorvel::host::unfinished_file
