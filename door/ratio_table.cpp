#include "door/ratio_table.h"

#include <string>

#include "table/ratio_record.h"
#include "table/table_replacement.h"

namespace quorvel {

namespace {

// How many bytes of plain lines (see Channels::plain_lines_ahead) come
// before the first that holds the key in lower case: those lines are not
// the caller's and are copied as they are. The key holds no line end, so a
// place where it stands lies within one line.
std::size_t lines_without_key(std::string_view lines, std::string_view key) {
  const std::size_t at = find_lowered(lines, key);
  if (at == std::string_view::npos) return lines.size();
  const std::size_t line_feed = lines.rfind('\n', at);
  return line_feed == std::string_view::npos ? 0 : line_feed + 1;
}

}  // namespace

void update_ratio_table(Program& program, const RatioFields& fields) {
  const std::string record = make_ratio_record(fields);
  const std::string key = search_key(fields);
  rewrite_ratio_table(program, [&](Channels& channels) {
    bool found = false;
    std::string line;  // one text for every line: no allocation per line
    while (!channels.at_end(table_channel)) {
      // Lines that are read and written back as the same bytes, and are not
      // the caller's, go over in one piece; every other line one at a time.
      const std::string_view plain = channels.plain_lines_ahead(table_channel);
      if (const std::size_t others = lines_without_key(plain, key); others != 0) {
        channels.write_plain_lines(new_table_channel, plain.substr(0, others));
        channels.take_plain_lines(table_channel, others);
        continue;
      }
      channels.read_line(table_channel, line);
      if (is_callers_line(line, key)) {
        channels.write_line(new_table_channel, record);
        found = true;
      } else {
        channels.write_line(new_table_channel, line);
      }
    }
    if (!found) channels.write_line(new_table_channel, record);
  });
}

}  // namespace quorvel
