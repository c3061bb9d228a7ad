#include "door/drop_file.h"

namespace quorvel {

DropFileTable read_drop_file(Channels& channels, std::string_view path) {
  constexpr Channel channel = 1;
  DropFileTable table;
  channels.open_input(channel, path);
  // Lines after the last slot are never read: no size of drop file can
  // keep the run reading.
  int filled = 0;
  while (filled < drop_file_slots && !channels.at_end(channel))
    table.slot(++filled) = channels.read_line(channel);
  channels.close_channel(channel);
  return table;
}

}  // namespace quorvel
