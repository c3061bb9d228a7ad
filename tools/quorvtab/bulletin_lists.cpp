#include <algorithm>
#include <cmath>

#include "runtime/ascii_case.h"
#include "table/ratio_record.h"
#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/text_forms.h"

namespace quorvel::quorvtab {

namespace {

// Lines of each form's screen besides the lists' callers: the title (the
// ANSI form's box takes three), the time, a blank line, each list's
// heading and column names, the line after each list, the callers who
// only read.
std::size_t fixed_lines(BulletinFormat format) { return format == BulletinFormat::ansi ? 11 : 10; }

bool name_first(const ShownCaller& a, const ShownCaller& b) {
  const std::string x = to_lower_ascii(a.name), y = to_lower_ascii(b.name);
  return x != y ? x < y : a.line < b.line;
}

ShownCaller shown(const Record& record) {
  ShownCaller caller;
  caller.line = record.line;
  caller.name = record.name;
  for (std::size_t figure = 0; figure < figure_count; ++figure)
    caller.texts[figure] = record.texts[figure];
  return caller;
}

}  // namespace

std::size_t callers_on_screen(BulletinFormat format, std::size_t screen_rows) {
  const std::size_t lines = screen_rows == 0 ? 0 : screen_rows - 1;
  return lines > fixed_lines(format) ? (lines - fixed_lines(format)) / 2 : 0;
}

std::size_t callers_in_each_list(const BulletinOptions& options) {
  if (options.top) return *options.top;
  return options.format == BulletinFormat::html
             ? page_list_rows
             : callers_on_screen(options.format, options.screen_rows);
}

BulletinCollector::BulletinCollector(const BulletinOptions& options)
    : rows_(callers_in_each_list(options)), min_calls_(options.min_calls) {}

// Keeps the caller when it is among the first rows_ by its keys (highest
// first) and then name; the list stays in its order.
void BulletinCollector::offer(std::vector<Kept>& list, Kept kept, std::size_t figures) const {
  auto before = [figures](const Kept& a, const Kept& b) {
    for (std::size_t at = 0; at < figures; ++at)
      if (a.keys[at] != b.keys[at]) return a.keys[at] > b.keys[at];
    return name_first(a.caller, b.caller);
  };
  if (list.size() == rows_ && (rows_ == 0 || !before(kept, list.back()))) return;
  list.insert(std::upper_bound(list.begin(), list.end(), kept, before), std::move(kept));
  if (list.size() > rows_) list.pop_back();
}

void BulletinCollector::add(std::size_t line, std::string_view text) {
  const std::optional<Record> record = record_of(line, text);
  if (!record) return;
  ++callers_;
  const double messages = figure_value(record->text_of(Figure::messages));
  const double calls = figure_value(record->text_of(Figure::calls));
  if (messages == 0) ++only_read_;
  if (std::isnan(calls)) return;
  // The lists' last callers are compared first: most callers go no further.
  const bool may_post = messages > 0 && calls >= min_calls_;
  const bool may_call = most_calls_.size() < rows_ || calls >= most_calls_.back().keys[0];
  if (may_post) {
    const double per_hundred = figure_value(record->text_of(Figure::per_hundred));
    if (!std::isnan(per_hundred) &&
        (top_posters_.size() < rows_ || per_hundred >= top_posters_.back().keys[0]))
      offer(top_posters_, {{per_hundred, messages}, shown(*record)}, 2);
  }
  if (may_call) offer(most_calls_, {{calls}, shown(*record)}, 1);
}

BulletinLists BulletinCollector::lists() const {
  BulletinLists lists;
  lists.callers = callers_;
  lists.only_read = only_read_;
  for (const Kept& kept : top_posters_) lists.top_posters.push_back(kept.caller);
  for (const Kept& kept : most_calls_) lists.most_calls.push_back(kept.caller);
  return lists;
}

BulletinLists bulletin_lists(const std::vector<TableLine>& lines, const BulletinOptions& options) {
  BulletinCollector collector(options);
  for (const TableLine& line : lines) collector.add(line.line, line.text);
  return collector.lists();
}

std::string bulletin(const BulletinLists& lists, const BulletinOptions& options) {
  switch (options.format) {
    case BulletinFormat::ansi: return bulletin_ansi(lists, options);
    case BulletinFormat::html: return bulletin_html(lists, options);
    default: return bulletin_text(lists, options);
  }
}

std::string table_time_text(const TableTime& time) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = time.month >= 1 && time.month <= 12 ? months[time.month - 1] : "?";
  return std::to_string(time.day) + " " + month + " " + std::to_string(time.year) + " " +
         two_digits(time.hour) + ":" + two_digits(time.minute);
}

}  // namespace quorvel::quorvtab
