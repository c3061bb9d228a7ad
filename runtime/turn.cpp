#include "runtime/turn.h"

#include <string>

#include "runtime/file_names.h"

namespace quorvel {

void take_turn(Machine& machine, Channels& channels, std::string_view lock_file_name,
               std::string_view permissions_from, CallSite site) {
  const std::string path = canonical_path(machine, lock_file_name, site);
  const DosReply reply = machine.take_turn(path, canonical_path(machine, permissions_from, site));
  if (reply.done()) return;
  // Another run's turn, held past the wait, is a lock violation: 70. The
  // lock file is otherwise a new file the run makes, or opens for writing.
  if (reply.kind == DosReply::Kind::refused) {
    const std::uint16_t extended = machine.extended_error();
    if (extended == extended_error::lock_violation || extended == extended_error::sharing_violation)
      raise_error(error::permission_denied, site);
    if (reply.code == dos_error::path_not_found) raise_error(error::path_not_found, site);
  }
  raise_error(channels.create_refusal_error(reply), site);
}

void confirm_turn(Machine& machine, Channels& channels, CallSite site) {
  const DosReply reply = machine.confirm_turn();
  if (reply.done()) return;
  if (reply.kind == DosReply::Kind::refused &&
      machine.extended_error() == extended_error::lock_violation)
    raise_error(error::permission_denied, site);
  raise_error(channels.failure_error(reply), site);
}

}  // namespace quorvel
