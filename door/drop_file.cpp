#include "door/drop_file.h"

namespace quorvel {

DropFileTable read_drop_file(Channels& channels, std::string_view path) {
  constexpr Channel channel = 1;
  DropFileTable table;
  channels.open_input(channel, path);
  int line = 0;
  while (!channels.at_end(channel)) {
    ++line;
    std::string text = channels.read_line(channel);
    if (line <= drop_file_slots) table.slot(line) = std::move(text);
  }
  channels.close_channel(channel);
  return table;
}

}  // namespace quorvel
