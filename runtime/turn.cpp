#include "runtime/turn.h"

#include <string>

#include "runtime/file_names.h"

namespace quorvel {

void take_turn(Machine& machine, std::string_view lock_file_name, CallSite site) {
  const std::string path = canonical_path(machine, lock_file_name, site);
  const DosReply reply = machine.take_turn(path);
  if (reply.done()) return;
  // As for a file DOS will not open: a sharing or lock violation is 70,
  // anything else 75.
  const std::uint16_t extended = machine.extended_error();
  if (reply.kind == DosReply::Kind::refused &&
      (extended == extended_error::sharing_violation ||
       extended == extended_error::lock_violation))
    raise_error(error::permission_denied, site);
  if (reply.kind == DosReply::Kind::refused && reply.code == dos_error::path_not_found)
    raise_error(error::path_not_found, site);
  raise_error(error::path_file_access_error, site);
}

}  // namespace quorvel
