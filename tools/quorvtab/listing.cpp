/*
 * Sorts the callers' records, cuts them to the number asked for and writes them as text columns,
 * CSV or JSON. The sorting works on pointers into the TableView, which therefore has to outlive
 * them. Names are turned into UTF-8 as they are written out. The lines that are not records appear
 * in the text form alone, and the cut does not touch them.
 */
#include "tools/quorvtab/listing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "door/ratio_record.h"
#include "tools/quorvtab/text_forms.h"

namespace quorvel::quorvtab {

namespace {

// The CSV figures are written in this order, so it must agree with the header line in csv_listing.
constexpr std::array<Figure, figure_count> figures_in_order = {
    Figure::per_hundred, Figure::per_message, Figure::messages, Figure::calls};

Figure figure_for(SortKey key) {
  switch (key) {
    case SortKey::per_message: return Figure::per_message;
    case SortKey::messages: return Figure::messages;
    case SortKey::calls: return Figure::calls;
    default: return Figure::per_hundred;
  }
}

// Names that differ only in letter case compare equal and fall back to the line number, which
// gives them a fixed order although std::sort is not stable.
bool by_name(const CallerRecord* left, const CallerRecord* right) {
  const std::string a = to_lower_ascii(left->name), b = to_lower_ascii(right->name);
  if (a != b) return a < b;
  return left->line < right->line;
}

std::string text_listing(const TableView& view, const std::vector<const CallerRecord*>& records) {
  const std::array<std::string, 5> headers = {"Name", "Per 100 calls", "Calls/message",
                                              "Messages", "Calls"};
  std::array<std::size_t, 5> widths{};
  for (std::size_t column = 0; column < headers.size(); ++column)
    widths[column] = headers[column].size();
  for (const CallerRecord* record : records) {
    // Widths are counted in the table's own one-byte characters. The row is padded first and
    // turned into UTF-8 afterwards, because a glyph of several bytes would otherwise throw the
    // columns out.
    widths[0] = std::max(widths[0], record->name.size());
    for (std::size_t figure = 0; figure < figure_count; ++figure)
      widths[figure + 1] = std::max(widths[figure + 1], record->texts[figure].size());
  }
  auto row = [&](const std::array<std::string, 5>& cells) {
    std::string line = left_aligned(cells[0], widths[0]);
    for (std::size_t column = 1; column < cells.size(); ++column)
      line += "  " + right_aligned(cells[column], widths[column]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return utf8_glyphs(line) + "\n";
  };
  std::string out = row(headers);
  for (const CallerRecord* record : records)
    out += row({record->name, record->texts[0], record->texts[1], record->texts[2],
                record->texts[3]});
  if (!view.other_lines.empty()) {
    out += "\nLines that are not records:\n";
    // The last line's number sets the width, which relies on other_lines being in the table's
    // order.
    const std::size_t number_width = std::to_string(view.other_lines.back().line).size();
    for (const TableLine& other : view.other_lines) {
      std::string line = right_aligned(std::to_string(other.line), number_width) + ": ";
      out += utf8_glyphs(line + other.text) + "\n";
    }
  }
  return out;
}

std::string csv_listing(const std::vector<const CallerRecord*>& records) {
  std::string out = "line,name,per_hundred,per_message,messages,calls\n";
  for (const CallerRecord* record : records) {
    std::string name = "\"";
    for (char c : utf8_glyphs(record->name)) {
      // A quote inside the quoted field is doubled: Al "Ace" becomes "Al ""Ace""".
      if (c == '"') name += '"';
      name += c;
    }
    // Appended piece by piece: GCC 12 at -O3 sees an overlap in a chain of +.
    name += '"';
    out += std::to_string(record->line);
    out += ',';
    out += name;
    for (Figure figure : figures_in_order) {
      out += ',';
      out += number_text(record->value_of(figure), "");
    }
    out += "\n";
  }
  return out;
}

std::string json_listing(const std::vector<const CallerRecord*>& records) {
  static constexpr std::array<const char*, figure_count> keys = {"per_hundred", "per_message",
                                                                 "messages", "calls"};
  std::string out = "[";
  for (const CallerRecord* record : records) {
    // A length of 1 means only the opening bracket is there, so this is the first record and needs
    // no comma before it.
    out += out.size() == 1 ? "\n  " : ",\n  ";
    out += "{\"line\": " + std::to_string(record->line) +
           ", \"name\": " + json_string(utf8_glyphs(record->name));
    for (std::size_t figure = 0; figure < figure_count; ++figure)
      out += std::string(", \"") + keys[figure] +
             "\": " + number_text(record->values[figure], "null");
    out += "}";
  }
  return out + (records.empty() ? "]\n" : "\n]\n");
}

}  // namespace

std::vector<const CallerRecord*> sorted_records(const std::vector<CallerRecord>& records,
                                                SortKey key, bool reverse) {
  std::vector<const CallerRecord*> sorted;
  for (const CallerRecord& record : records) sorted.push_back(&record);
  if (key == SortKey::name) {
    std::sort(sorted.begin(), sorted.end(), by_name);
  } else {
    const Figure figure = figure_for(key);
    std::sort(sorted.begin(), sorted.end(), [figure](const CallerRecord* a, const CallerRecord* b) {
      const double x = a->value_of(figure), y = b->value_of(figure);
      // NaN compares false with everything, which would break the ordering std::sort requires, so
      // such records are put after all numbers: 5, NaN, 9 becomes 9, 5, NaN.
      if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
      if (!std::isnan(x) && x != y) return x > y;
      return by_name(a, b);
    });
  }
  // The whole order is turned round, ties and NaN included: 9, 5, NaN becomes NaN, 5, 9.
  if (reverse) std::reverse(sorted.begin(), sorted.end());
  return sorted;
}

std::string listing(const TableView& view, const ListOptions& options) {
  std::vector<const CallerRecord*> records = sorted_records(view.records, options.sort,
                                                            options.reverse);
  // Cut after sorting and reversing, so top counts from whichever end comes first.
  if (options.top && records.size() > *options.top) records.resize(*options.top);
  switch (options.format) {
    case ListFormat::csv: return csv_listing(records);
    case ListFormat::json: return json_listing(records);
    default: return text_listing(view, records);
  }
}

}  // namespace quorvel::quorvtab
