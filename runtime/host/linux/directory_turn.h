#pragma once
// The directory's turn on a Linux host: an exclusive lock on a lock file
// beside the ratio table. Open-file-description locks are used: they
// belong to the open file rather than to the process, so no other open of
// the same file by this process can drop them, and they work on NFS too.
// The lock is held as long as the descriptor is open, so it dies with the
// process whatever ends it.

#include <chrono>
#include <string>

#include "runtime/host/linux/dos_failures.h"
#include "runtime/machine.h"
#include "runtime/turn_wait.h"

namespace quorvel::host {

// What taking the turn came to: the turn held on the descriptor; or no
// descriptor and no host error where no lock file can be made (see
// take_turn_on); or the host's failure, and what it was doing then (a
// lock another run held past the wait fails as EAGAIN in the lock).
struct TurnOutcome {
  int descriptor = -1;    // open while the turn is held; -1 without a turn
  FileIdentity identity;  // of the lock file, while the turn is held
  int host_error = 0;
  HostOperation failed_in = HostOperation::create;
};

// Opens (or creates) the lock file at the host path and locks it whole,
// waiting at most `wait` for another holder to let go. A lock file made
// here appears with the owner and group of the file at model_path,
// readable and writable by each class of users who may write that file
// and by nobody else: every user who may change the table may take the
// turn, and no one who may only read it can hold it. Where model_path
// names no regular file that anybody may write (a read-only table, which
// a delete by another interpreter still removes; nothing; a link), the
// lock file is modelled on the directory instead, for the classes who may
// change it. The lock granted is the turn only while the file locked
// stands at the path: one removed, renamed away or replaced meanwhile is
// let go, and the turn taken on what stands there now, within the same
// wait. Something there that is no file (a directory, a FIFO, a link)
// fails as EACCES in the create. No lock file is made where the directory
// takes no new file, or the file system no change: nothing there can be
// changed then.
TurnOutcome take_turn_on(const std::string& host_path, const std::string& model_path,
                         std::chrono::milliseconds wait);

// Whether the lock file of the identity still stands at the host path:
// 1 when it does, 0 when it does not (nothing there, or another entry), -1
// with errno when the host could not look.
int stands_at(const std::string& host_path, const FileIdentity& lock_file);

}  // namespace quorvel::host
