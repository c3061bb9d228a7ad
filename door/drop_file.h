#pragma once
// The DOOR.SYS drop file the BBS writes for the caller, read whole into a
// table of its first 150 lines.

#include <array>
#include <string>
#include <string_view>

#include "runtime/channels.h"

namespace quorvel {

inline constexpr std::string_view default_drop_file = "Door.SYS";
inline constexpr int drop_file_slots = 150;

// The lines of the drop file that the door uses.
inline constexpr int name_slot = 10;      // the user's full name
inline constexpr int calls_slot = 16;     // total times on
inline constexpr int messages_slot = 52;  // total messages left

class DropFileTable {
 public:
  // Slot n (1 to 150) holds line n without its line end; slots past the
  // file's last line hold the empty text.
  const std::string& slot(int n) const { return lines_.at(static_cast<std::size_t>(n - 1)); }
  std::string& slot(int n) { return lines_.at(static_cast<std::size_t>(n - 1)); }

 private:
  std::array<std::string, drop_file_slots> lines_;
};

// Reads the drop file on channel 1 and closes the channel again. Lines past
// the 150th are never read: no size of drop file can keep the run reading.
DropFileTable read_drop_file(Channels& channels, std::string_view path);

}  // namespace quorvel
