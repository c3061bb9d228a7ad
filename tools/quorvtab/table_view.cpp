/*
 * Splits a table line into a record of views on it, and turns figure texts into numbers only when
 * asked, so an unreadable figure does not cost the record.
 */
#include "tools/quorvtab/table_view.h"

#include <cmath>
#include <limits>

#include "runtime/number_parse.h"
#include "table/caller_stats.h"
#include "table/ratio_record.h"

namespace quorvel::quorvtab {

std::optional<Record> record_of(std::size_t line, std::string_view text) {
  Record record;
  if (!record_numbers(text, record.texts)) return std::nullopt;
  record.line = line;
  record.text = text;
  std::string_view name = text.substr(0, name_field_width);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  record.name = name;
  return record;
}

double figure_value(std::string_view text) {
  try {
    return parse_number(text);
  } catch (const RunTimeErrorRaised&) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

std::optional<double> record_figure(const Record& record, Figure figure) {
  // An unreadable messages text gives NaN, which does not equal 0, so calls per message is then
  // still read from its own text.
  if (figure == Figure::per_message && figure_value(record.text_of(Figure::messages)) == 0)
    return std::nullopt;
  const double value = figure_value(record.text_of(figure));
  if (std::isnan(value)) return std::nullopt;
  return value;
}

}  // namespace quorvel::quorvtab
