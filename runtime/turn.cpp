/*
 * Asks the machine to take or confirm the turn and turns a reply that is not done into a numbered
 * error raised at the caller's site.
 */
#include "runtime/turn.h"

#include <string>

#include "runtime/file_errors.h"
#include "runtime/file_names.h"

namespace quorvel {

void take_turn(Machine& machine, std::string_view lock_file_name,
               std::string_view permissions_from, CallSite site) {
  // Made first, so a bad lock file name raises before permissions_from is looked at.
  const std::string path = canonical_path(machine, lock_file_name, site);
  const DosReply reply = machine.take_turn(path, canonical_path(machine, permissions_from, site));
  if (!reply.done()) raise_error(file_error_for(machine, reply, FileStep::take_turn), site);
}

void confirm_turn(Machine& machine, CallSite site) {
  const DosReply reply = machine.confirm_turn();
  if (!reply.done()) raise_error(file_error_for(machine, reply, FileStep::confirm_turn), site);
}

}  // namespace quorvel
