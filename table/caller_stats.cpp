/*
 * Turns a caller's two count texts into single-precision figures, and those into the padded texts
 * of the ratio record. compute_stats does the parsing and dividing; make_fields takes its result
 * and fits each text to its field's width.
 */
#include "table/caller_stats.h"

#include "runtime/arithmetic.h"
#include "runtime/number_format.h"
#include "runtime/number_parse.h"

namespace quorvel {

CallerStats compute_stats(std::string_view name, std::string_view calls_text,
                          std::string_view messages_text, CallSite site) {
  CallerStats stats;
  stats.name = name;
  stats.calls = store_single(from_double(parse_number(calls_text, site)), site);
  stats.messages = store_single(from_double(parse_number(messages_text, site)), site);
  // Both figures start from the stored singles, so rounding in a count carries into them.
  const Extended calls = from_single(stats.calls);
  const Extended messages = from_single(stats.messages);
  const Extended zero = from_whole(0);
  // Each count is a divisor below, so a zero in either skips both divisions.
  if (!equal(messages, zero, site) && !equal(calls, zero, site)) {
    stats.calls_per_message = store_single(divide(calls, messages, site), site);
    // round_down sees the unrounded quotient: storing it first could round
    // a quotient just below a whole number up to it.
    const Extended per_hundred = divide(multiply(messages, from_whole(100), site), calls, site);
    // With 7 calls and 2 messages, 200 / 7 = 28.57 is stored as 28.
    stats.messages_per_hundred = store_single(round_down(per_hundred), site);
  }
  return stats;
}

RatioFields make_fields(const CallerStats& stats) {
  RatioFields fields;
  fields.messages_per_hundred = number_field(stats.messages_per_hundred);
  fields.calls_per_message = number_field(stats.calls_per_message);
  fields.messages = number_field(stats.messages);
  fields.calls = number_field(stats.calls);
  fields.name = fit_field(stats.name, name_field_width);
  return fields;
}

std::string fit_field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::string trim_leading_spaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // substr would throw on npos, so a text of spaces alone gives an empty one.
  return first == std::string_view::npos ? std::string()
                                         : std::string(text.substr(first));
}

// Too long a number loses its last characters without an error: 1234567 becomes 123456.
std::string number_field(float value) {
  return fit_field(trim_leading_spaces(format_number(value)),
                   number_field_width);
}

}  // namespace quorvel
