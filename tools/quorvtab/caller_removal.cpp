/*
 * Picks a caller's lines out of the ratio table by a key made from the name, either to show them
 * or to rewrite the table without them.
 */
#include "tools/quorvtab/caller_removal.h"

#include "door/caller_stats.h"
#include "door/ratio_record.h"
#include "door/table_replacement.h"

namespace quorvel::quorvtab {

std::string removal_key(std::string_view name) {
  RatioFields fields;
  fields.name = fit_field(name, name_field_width);
  return search_key(fields);
}

std::vector<TableLine> callers_lines(const std::vector<TableLine>& lines, std::string_view key) {
  std::vector<TableLine> found;
  for (const TableLine& line : lines)
    if (is_callers_line(line.text, key)) found.push_back(line);
  return found;
}

std::vector<TableLine> remove_callers_lines(Program& program, std::string_view key) {
  std::vector<TableLine> removed;
  rewrite_ratio_table(program, [&](Channels& channels) {
    removed.clear();  // the copy starts again from the first line if it is run again
    std::string line;
    for (std::size_t number = 1; !channels.at_end(table_channel); ++number) {
      channels.read_line(table_channel, line);
      if (is_callers_line(line, key))
        removed.push_back({number, line});
      else
        channels.write_line(new_table_channel, line);
    }
  });
  return removed;
}

}  // namespace quorvel::quorvtab
