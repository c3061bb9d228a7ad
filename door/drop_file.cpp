#include "door/drop_file.h"

namespace quorvel {

DropFileTable read_drop_file(Channels& channels, std::string_view path) {
  constexpr Channel channel = 1;
  DropFileTable table;
  channels.open_input(channel, path);
  // Lines after the last slot are read and passed over, not counted, so no
  // size of drop file can make the count wrap.
  int filled = 0;
  while (!channels.at_end(channel)) {
    std::string text = channels.read_line(channel);
    if (filled < drop_file_slots) table.slot(++filled) = std::move(text);
  }
  channels.close_channel(channel);
  return table;
}

}  // namespace quorvel
