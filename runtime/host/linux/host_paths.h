#pragma once
// Inside the Linux host's file services: the walk from a full DOS path to
// the host entry it names, through the directory listings the run keeps
// (directory_listing.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/host/linux/directory_listing.h"
#include "runtime/host/linux/working_directory.h"

namespace quorvel::host {

// A DOS path walked down to the host entry it names.
struct Resolved {
  std::uint16_t refusal = 0;  // a DOS refusal of the walk itself
  int host_error = 0;         // a host failure met on the way
  std::string directory;      // the host directory of the last component
  std::string last_name;      // the last component as DOS names it
  std::optional<std::string> entry;  // the host entry it names, if any
  // A listing the walk went by was kept from before this lookup.
  bool by_kept_listing = false;
};

// What resolve asks of the host: the listings the run keeps, and the
// working directory, known once (null when it cannot be known).
struct LookupPlace {
  const WorkingDirectory* working;
  RunListings& listings;
  WorkingDescriptor& here;
};

// Walks a full DOS path down to its host entry, from the working
// directory for the part the path shares with it, else from the host's
// root. Only the directories of the path are looked at, and with
// directory_only the last one is not listed: only its directory is wanted.
Resolved resolve(std::string_view path, LookupPlace& place, bool directory_only = false);

}  // namespace quorvel::host
