/*
 * Splits raw table lines into caller records and other lines. read_lines numbers the lines as they
 * come off the channel, view_of sorts them by shape, and caller_record cuts a record into its name
 * field and four blank-separated figures. Each result holds its own copy of the text.
 */
#include "tools/quorvtab/table_view.h"

#include <cmath>
#include <limits>

#include "door/caller_stats.h"
#include "door/ratio_record.h"
#include "runtime/number_parse.h"

namespace quorvel::quorvtab {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Turns a failed parse into NaN, so one unreadable figure doesn't stop the whole table from being
// read.
double value_or_nan(std::string_view text) {
  try {
    return parse_number(text);
  } catch (const RunTimeErrorRaised&) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace

CallerRecord caller_record(std::size_t line, std::string_view text) {
  CallerRecord record;
  record.line = line;
  record.text = text;
  std::string_view name = text.substr(0, name_field_width);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  record.name = name;
  // substr throws when its start lies past the end, so the start is held to the text's length.
  std::string_view rest = text.substr(std::min(text.size(), name_field_width));
  for (std::size_t figure = 0; figure < figure_count; ++figure) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    record.texts[figure] = rest.substr(0, end);
    record.values[figure] = value_or_nan(record.texts[figure]);
    rest.remove_prefix(end);
  }
  return record;
}

std::vector<TableLine> read_lines(Channels& channels, Channel channel) {
  std::vector<TableLine> lines;
  while (!channels.at_end(channel)) {
    // Numbered before it is added, so the first line gets 1.
    TableLine line{lines.size() + 1, {}};
    channels.read_line(channel, line.text);
    lines.push_back(std::move(line));
  }
  return lines;
}

TableView view_of(const std::vector<TableLine>& lines) {
  TableView view;
  for (const TableLine& line : lines) {
    if (has_record_shape(line.text))
      view.records.push_back(caller_record(line.line, line.text));
    else
      view.other_lines.push_back(line);
  }
  return view;
}

}  // namespace quorvel::quorvtab
