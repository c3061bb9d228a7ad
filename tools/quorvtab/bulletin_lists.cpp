#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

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

// Names A to Z with A to Z lowered, as unsigned bytes, then by line;
// without a lowered copy, as each caller offered is compared with many.
bool name_first(const ShownCaller& a, const ShownCaller& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t at = 0; at < common; ++at) {
    const auto x = static_cast<unsigned char>(ascii_lower(a.name[at]));
    const auto y = static_cast<unsigned char>(ascii_lower(b.name[at]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.line < b.line;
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

namespace {

// The lists' order: by the keys, highest first, then by name.
bool kept_before(const BulletinCollector::Kept& a, const BulletinCollector::Kept& b) {
  for (std::size_t at = 0; at < a.keys.size(); ++at)
    if (a.keys[at] != b.keys[at]) return a.keys[at] > b.keys[at];
  return name_first(a.caller, b.caller);
}

}  // namespace

// Keeps the caller when it is among the first rows_ by its keys and then
// name. The list is a heap whose top is the last of those kept, so that a
// caller is taken in or turned away in log(rows_) steps, however many the
// list holds (a web page's --top=1000000).
void BulletinCollector::offer(std::vector<Kept>& list, Kept kept) const {
  if (rows_ == 0) return;
  if (list.size() < rows_) {
    list.push_back(std::move(kept));
    std::push_heap(list.begin(), list.end(), kept_before);
    return;
  }
  if (!kept_before(kept, list.front())) return;
  std::pop_heap(list.begin(), list.end(), kept_before);
  list.back() = std::move(kept);
  std::push_heap(list.begin(), list.end(), kept_before);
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
  const bool may_call = most_calls_.size() < rows_ || calls >= most_calls_.front().keys[0];
  if (may_post) {
    const double per_hundred = figure_value(record->text_of(Figure::per_hundred));
    if (!std::isnan(per_hundred) &&
        (top_posters_.size() < rows_ || per_hundred >= top_posters_.front().keys[0]))
      offer(top_posters_, {{per_hundred, messages}, shown(*record)});
  }
  if (may_call) offer(most_calls_, {{calls, 0}, shown(*record)});
}

BulletinLists BulletinCollector::lists() const {
  BulletinLists lists;
  lists.callers = callers_;
  lists.only_read = only_read_;
  for (const std::vector<Kept>* list : {&top_posters_, &most_calls_}) {
    std::vector<Kept> in_order = *list;
    std::sort_heap(in_order.begin(), in_order.end(), kept_before);
    std::vector<ShownCaller>& shown_list = list == &top_posters_ ? lists.top_posters : lists.most_calls;
    for (Kept& kept : in_order) shown_list.push_back(std::move(kept.caller));
  }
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

std::string html_time_stamp(const TableTime& time) {
  auto stamp = [](long long year, int month, int day, int hour, int minute) {
    std::string text = std::to_string(year);
    for (const auto& [separator, value] : {std::pair{'-', month}, {'-', day}, {'T', hour}, {':', minute}}) {
      text += separator;
      text += two_digits(value);
    }
    return text;
  };
  constexpr int longest_offset = 23 * 60 + 59;
  if (time.utc_offset_minutes >= -longest_offset && time.utc_offset_minutes <= longest_offset) {
    const int offset = std::abs(time.utc_offset_minutes);
    std::string text = stamp(time.year, time.month, time.day, time.hour, time.minute);
    text += time.utc_offset_minutes < 0 ? '-' : '+';
    text += two_digits(offset / 60);
    text += ':';
    text += two_digits(offset % 60);
    return text;
  }
  // The civil date of the day count (days from 1 Mar of year 0 on, in
  // 400-year eras of 146097 days).
  const std::int64_t seconds = time.seconds_since_1970;
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  const std::int64_t in_day = seconds - days * 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  std::string text = stamp(year, month, day, static_cast<int>(in_day / 3600),
                           static_cast<int>(in_day % 3600 / 60));
  text += 'Z';
  return text;
}

}  // namespace quorvel::quorvtab
