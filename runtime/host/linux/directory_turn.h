#pragma once
// The directory's turn on a Linux host: an exclusive lock on a lock file
// beside the ratio table. Open-file-description locks are used: they
// belong to the open file rather than to the process, so no other open of
// the same file by this process can drop them, and they work on NFS too.
// The lock is held as long as the descriptor is open, so it dies with the
// process whatever ends it.

#include <chrono>
#include <string>

#include "runtime/host/turn_wait.h"
#include "runtime/machine.h"

namespace quorvel::host {

struct TurnOutcome {
  DosReply reply;
  std::uint16_t extended_error = 0;  // for function 59h after a refusal
  int host_error = 0;   // a refusal the host met opening or making the file
  int descriptor = -1;  // open while the turn is held; -1 without a turn
};

// Opens (or creates) the lock file at the host path and locks it whole,
// waiting at most `wait` for another holder to let go. A lock file made
// here appears with the owner and group of the file at model_path (empty:
// as the process creates files), readable and writable by each class of
// users who may write that file and by nobody else: every user who may
// change the table may take the turn, and no one who may only read it can
// hold it.
TurnOutcome take_turn_on(const std::string& host_path, const std::string& model_path,
                         std::chrono::milliseconds wait);

}  // namespace quorvel::host
