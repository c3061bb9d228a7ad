#pragma once
// The table's lines one at a time, as the door reads them, without keeping
// them: a command holds only what its answer needs, whatever the table's
// size.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/channels.h"

namespace quorvel::quorvtab {

// Calls each (line number from 1, text) for every line of the file open
// for input on the channel, to its end. The text lasts until each returns.
// Plain lines (Channels::plain_lines_ahead) are taken where the channel
// holds them, each exactly as read_line would read it; every other line
// is read by read_line.
template <class Each>
void for_each_line(Channels& channels, Channel channel, Each&& each) {
  std::size_t number = 0;
  std::string line;
  while (!channels.at_end(channel)) {
    const std::string_view plain = channels.plain_lines_ahead(channel);
    if (!plain.empty()) {
      // Every plain line ends in CR LF and holds no other CR.
      for (std::size_t at = 0; at < plain.size();) {
        const std::size_t end = plain.find('\r', at);
        each(++number, plain.substr(at, end - at));
        at = end + 2;
      }
      channels.take_plain_lines(channel, plain.size());
      continue;
    }
    channels.read_line(channel, line);
    each(++number, std::string_view(line));
  }
}

}  // namespace quorvel::quorvtab
