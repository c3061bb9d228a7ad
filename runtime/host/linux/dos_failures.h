#pragma once
// The one translation of the Linux host's errors (errno values) into the
// DOS answers they stand for. Every host call that fails, in the door's
// file services and in the sysop's tool alike, comes through here.

#include <cstdint>

#include "runtime/machine.h"

namespace quorvel::host {

// What a host call was doing when it failed; the same errno means
// different things to DOS in different services. A sync is a directory's
// (its changes made lasting); a lock, the turn's lock file locked; an
// execute, a program started (DOS's load and execute).
enum class HostOperation : std::uint8_t {
  open, create, read, write, close, remove, rename, sync, lock, execute
};

// A host failure as DOS reports it: the reply, and the extended error that
// function 59h gives for it.
struct DosFailure {
  DosReply reply;
  std::uint16_t extended_error = 0;
};

// A write that meets a full disk answers done: what was written counts, and
// the caller reports the short count. A lock another holds (EAGAIN,
// EACCES) is a lock violation; any other failure to lock, access denied. A
// program that cannot be started answers with the code load and execute
// gives (2, 3, 8, 11, else 5).
DosFailure dos_failure_for(int error_number, HostOperation operation);

}  // namespace quorvel::host
