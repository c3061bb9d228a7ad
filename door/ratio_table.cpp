#include "door/ratio_table.h"

#include <string>

#include "table/ratio_record.h"
#include "table/table_replacement.h"

namespace quorvel {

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
