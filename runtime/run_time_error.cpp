#include "runtime/run_time_error.h"

#include <string_view>

namespace quorvel {

CodeLocation CodeLocation::of(const std::source_location& site) {
  // Only the file's own name counts, so the location does not depend on the
  // directory the program was built in.
  std::string_view file = site.file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
  return {static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
          static_cast<std::uint16_t>(site.line())};
}

void raise_error(RuntimeError key, CallSite site) {
  throw RunTimeErrorRaised(key, CodeLocation::of(site));
}

}  // namespace quorvel
