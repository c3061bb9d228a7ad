/*
 * Picks and orders the callers for the bulletin's two lists, then hands them to the writer of the
 * chosen format. One pass over the records takes the counts and gathers pointers; each list is
 * then sorted and cut to the rows asked for. The pointers lead into the table view, which must
 * outlive the lists.
 */
#include <algorithm>
#include <cmath>

#include "door/ratio_record.h"
#include "tools/quorvtab/bulletin.h"

namespace quorvel::quorvtab {

namespace {

// Names equal but for case are ordered by line, because std::sort keeps no order among equals.
bool name_first(const CallerRecord* a, const CallerRecord* b) {
  const std::string x = to_lower_ascii(a->name), y = to_lower_ascii(b->name);
  return x != y ? x < y : a->line < b->line;
}

}  // namespace

BulletinLists bulletin_lists(const TableView& view, const BulletinOptions& options) {
  BulletinLists lists;
  lists.callers = view.records.size();
  for (const CallerRecord& record : view.records) {
    const double messages = record.value_of(Figure::messages);
    const double calls = record.value_of(Figure::calls);
    if (messages == 0) ++lists.only_read;
    if (messages > 0 && calls >= options.min_calls && !std::isnan(record.value_of(Figure::per_hundred)))
      lists.top_posters.push_back(&record);
    // A NaN among the calls would break the strict ordering std::sort requires.
    if (!std::isnan(calls)) lists.most_calls.push_back(&record);
  }
  std::sort(lists.top_posters.begin(), lists.top_posters.end(),
            [](const CallerRecord* a, const CallerRecord* b) {
              // Of two callers at 50 per hundred, one with 20 messages comes before one with 10.
              for (Figure figure : {Figure::per_hundred, Figure::messages}) {
                const double x = a->value_of(figure), y = b->value_of(figure);
                if (x != y && !std::isnan(x) && !std::isnan(y)) return x > y;
              }
              return name_first(a, b);
            });
  std::sort(lists.most_calls.begin(), lists.most_calls.end(),
            [](const CallerRecord* a, const CallerRecord* b) {
              const double x = a->value_of(Figure::calls), y = b->value_of(Figure::calls);
              return x != y ? x > y : name_first(a, b);
            });
  if (lists.top_posters.size() > options.rows) lists.top_posters.resize(options.rows);
  if (lists.most_calls.size() > options.rows) lists.most_calls.resize(options.rows);
  return lists;
}

std::string bulletin(const TableView& view, const BulletinOptions& options) {
  const BulletinLists lists = bulletin_lists(view, options);
  switch (options.format) {
    case BulletinFormat::ansi: return bulletin_ansi(lists, options);
    case BulletinFormat::html: return bulletin_html(lists, options);
    default: return bulletin_text(lists, options);
  }
}

}  // namespace quorvel::quorvtab
