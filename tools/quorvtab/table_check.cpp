/*
 * Gathers a ratio table's lines one by one, then reports lines that are not records, figures that
 * disagree with their counts, callers held on more than one line, names that differ only in letter
 * case, and bytes after the end mark. A line added goes either to the other lines or, as a record,
 * to an entry of folded name key, upper-case mask and line number, its text being kept too if its
 * figures disagree. The findings' words are made only while reporting, and finding the callers'
 * lines first sorts those entries by key. Adding and reporting share scratch_, so each clears it
 * before use.
 */
#include "tools/quorvtab/table_check.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/ascii_case.h"
#include "runtime/messages.h"
#include "table/caller_stats.h"
#include "table/ratio_record.h"
#include "tools/quorvtab/text_forms.h"

namespace quorvel::quorvtab {

namespace {

// Appended piece by piece: GCC 12 at -O3 sees an overlap in a chain of +.
std::string quoted(std::string_view table_text) {
  std::string text(1, '"');
  text += utf8_glyphs(table_text);
  text += '"';
  return text;
}

std::string lines_text(const std::vector<std::size_t>& lines) {
  std::string text = lines.size() == 1 ? "line " : "lines ";
  for (std::size_t at = 0; at < lines.size(); ++at)
    text += (at == 0 ? "" : ", ") + std::to_string(lines[at]);
  return text;
}

std::string without_end_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Two string_views cannot be added with +, so the findings' texts are put together from pairs made
// here.
std::string joined(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// The figure texts the door writes for the counts (its fields without the
// filling blanks); raises what working them out raises.
std::pair<std::string, std::string> door_figures(std::string_view name, std::string_view calls,
                                                 std::string_view messages) {
  // The blanks that fill the door's fields are taken off below, since the record's figure texts
  // they are compared with have none.
  const CallerStats stats = compute_stats(name, calls, messages);
  std::pair<std::string, std::string> figures{number_field(stats.messages_per_hundred),
                                              number_field(stats.calls_per_message)};
  while (figures.first.ends_with(' ')) figures.first.pop_back();
  while (figures.second.ends_with(' ')) figures.second.pop_back();
  return figures;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The counts a count's field may stand for: a field of the door's full
// width may be a longer count cut to it, whose text the door writes with
// at most 7 digits (one more than the field holds); one in the exponent
// form ("1.2345" of "1.234568E+07") stands for too many to try.
std::vector<std::string> counts_of(std::string_view field, bool& too_many) {
  std::vector<std::string> counts{std::string(field)};
  // A field with room to spare was not cut, so it stands for itself alone.
  if (field.size() != number_field_width) return counts;
  if (!all_digits(field)) {
    too_many = true;
    return counts;
  }
  // "104355" stands for itself and for 1043550 to 1043559, eleven counts in all. The field itself
  // stays first, which check_figures relies on to tell whether a count was cut.
  for (char digit = '0'; digit <= '9'; ++digit) counts.push_back(std::string(field) + digit);
  return counts;
}

// "1043550 to 1043559 messages"
std::string range_text(const std::vector<std::string>& values, std::string_view what) {
  std::string text = values.front();
  // A single value is given without "to", as in "1043550 messages".
  if (values.back() != values.front()) {
    text += " to ";
    text += values.back();
  }
  text += ' ';
  text += what;
  return text;
}

// The figures the door writes for the record's own calls and messages,
// where a count may have been cut by the door's 6-column field.
void check_figures(const Record& record, std::vector<Finding>& findings) {
  const std::string_view calls = record.text_of(Figure::calls);
  const std::string_view messages = record.text_of(Figure::messages);
  const std::string_view per_hundred = record.text_of(Figure::per_hundred);
  const std::string_view per_message = record.text_of(Figure::per_message);
  std::pair<std::string, std::string> worked_out;
  // The counts are first taken as they stand. If they raise an error, that is the record's one
  // finding and no longer counts are tried.
  try {
    worked_out = door_figures(record.name, calls, messages);
  } catch (const RunTimeErrorRaised& raised) {
    findings.push_back({{record.line}, quoted(record.name) + ": the figures cannot be worked out from " +
                                           joined(calls, " calls and ") + joined(messages, " messages (") +
                                           std::string(message_text(raised.key())) + ")"});
    return;
  }
  if (worked_out.first == per_hundred && worked_out.second == per_message) return;

  // A count that fills its field may be the door's own cut of a longer
  // one: the record is the door's when a count it may stand for gives its
  // figures.
  bool too_many = false;
  // With both fields full of digits this makes 11 times 11, or 121, pairs to try. A field in the
  // exponent form adds only itself and sets too_many, which matters only if no pair fits.
  const std::vector<std::string> all_calls = counts_of(calls, too_many);
  const std::vector<std::string> all_messages = counts_of(messages, too_many);
  std::vector<std::string> fitting_calls, fitting_messages;
  for (const std::string& calls_count : all_calls)
    for (const std::string& messages_count : all_messages) {
      // A pair whose figures cannot be worked out does not fit; the error must not end the search,
      // as another pair may still fit.
      try {
        if (door_figures(record.name, calls_count, messages_count) !=
            std::pair<std::string, std::string>(per_hundred, per_message))
          continue;
      } catch (const RunTimeErrorRaised&) {
        continue;
      }
      // One count may fit with several partners, so each is kept once.
      if (std::find(fitting_calls.begin(), fitting_calls.end(), calls_count) == fitting_calls.end())
        fitting_calls.push_back(calls_count);
      if (std::find(fitting_messages.begin(), fitting_messages.end(), messages_count) ==
          fitting_messages.end())
        fitting_messages.push_back(messages_count);
    }
  if (!fitting_calls.empty()) {
    // At least one of the two is true here: were both counts to fit only as they stand, their
    // figures would have matched above and the function returned. The text therefore names at
    // least one cut count.
    const bool calls_cut = fitting_calls.front() != calls || fitting_calls.size() > 1;
    const bool messages_cut = fitting_messages.front() != messages || fitting_messages.size() > 1;
    std::string text = quoted(record.name) + ": ";
    if (calls_cut) text += joined(calls, " calls");
    if (calls_cut && messages_cut) text += " and ";
    if (messages_cut) text += joined(messages, " messages");
    text += " cut by the door's 6-column field: its figures are the door's for ";
    text += calls_cut ? range_text(fitting_calls, "calls") : joined(calls, " calls");
    text += " and ";
    text += messages_cut ? range_text(fitting_messages, "messages") : joined(messages, " messages");
    findings.push_back({{record.line}, text});
    return;
  }
  // Nothing that was tried fits, but an exponent-form count has values that were not tried, so the
  // record is called uncheckable, not wrong.
  if (too_many) {
    findings.push_back({{record.line}, quoted(record.name) + ": " + joined(calls, " calls and ") +
                                           joined(messages, " messages may be cut by the door's 6-column "
                                                            "field from a longer number: its figures "
                                                            "cannot be checked against them")});
    return;
  }
  findings.push_back(
      {{record.line}, quoted(record.name) + ": " + joined(per_hundred, " messages per 100 calls and ") +
                          joined(per_message, " calls per message disagree with its ") +
                          joined(calls, " calls and ") + joined(messages, " messages: the door works out ") +
                          joined(worked_out.first, " and ") + worked_out.second});
}

// The key as three numbers, from 22 bytes.
void key_of(std::string_view field, std::uint64_t (&key)[3]) {
  // The first byte goes into the highest bits, so comparing the words as numbers orders keys as
  // comparing their bytes would: a field starting "AB" gives a first word starting 0x61 0x62.
  // Bytes past the field's end count as 0, as the last two of the 24 do for a 22-byte field. The
  // cast to unsigned char keeps bytes above 0x7F from spreading their sign over the word.
  for (int word = 0; word < 3; ++word) {
    std::uint64_t value = 0;
    for (std::size_t at = word * 8u; at < word * 8u + 8; ++at)
      value = value << 8 | (at < field.size() ? static_cast<unsigned char>(ascii_lower(field[at])) : 0);
    key[word] = value;
  }
}

bool key_less(const std::uint64_t (&a)[3], const std::uint64_t (&b)[3]) {
  return std::lexicographical_compare(a, a + 3, b, b + 3);
}

bool key_equal(const std::uint64_t (&a)[3], const std::uint64_t (&b)[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The key's 22 bytes, and the record's name (its field with the letters
// that were in upper case raised, without its trailing blanks).
std::string key_text(const std::uint64_t (&key)[3]) {
  // Undoes key_of, save for letter case: byte 9, for one, is the second highest of word 1, so it
  // is shifted down by 48. The text keeps its trailing blanks and is in lower case.
  std::string text;
  for (std::size_t at = 0; at < name_field_width; ++at)
    text += static_cast<char>(key[at / 8] >> (56 - 8 * (at % 8)) & 0xFF);
  return text;
}

std::string name_of(const std::uint64_t (&key)[3], std::uint32_t upper) {
  // Bit n of the mask belongs to byte n of the field, so the blanks may come off only after the
  // letters are raised.
  std::string name = key_text(key);
  for (std::size_t at = 0; at < name.size(); ++at)
    if (upper >> at & 1) name[at] = ascii_upper(name[at]);
  return without_end_blanks(name);
}

}  // namespace

TableCheck::TableCheck(std::uint64_t table_bytes) {
  // Room for every record at once (a record takes at least 31 bytes with
  // its line end): pages never written take no memory, and none is copied.
  callers_.reserve(table_bytes / 31 + 1);
  others_.expect_bytes(table_bytes);
}

void TableCheck::add(std::size_t line, std::string_view text) {
  const std::optional<Record> record = record_of(line, text);
  if (!record) {
    others_.add(line, text);
    return;
  }
  // The findings made here serve only to tell whether there are any. The line is kept and they are
  // made again when reported, so that their texts take no memory while the table is read.
  scratch_.clear();
  check_figures(*record, scratch_);
  if (!scratch_.empty()) disagreeing_.add(line, text);
  // An entry holds its line number in 32 bits; a higher number raises an error here, as the cast
  // below would silently cut it.
  if (line > std::numeric_limits<std::uint32_t>::max()) raise_error(error::out_of_memory);
  Caller caller{};
  const std::string_view field = text.substr(0, name_field_width);
  key_of(field, caller.key);
  // The key has lost the letter case, so the mask keeps it. One bit for each of the field's 22
  // bytes fits in 32.
  for (std::size_t at = 0; at < field.size(); ++at)
    if (is_ascii_upper(field[at])) caller.upper |= std::uint32_t{1} << at;
  caller.line = static_cast<std::uint32_t>(line);
  callers_.push_back(caller);
}

// callers_ must already be sorted by key and line, as say_callers_findings leaves it. Each pair
// returned is the index of a key's first entry, which is also its group's start, and the number of
// a line holding that caller.
TableCheck::Holders TableCheck::other_lines_of_callers() const {
  // Each place a name field may stand in the other lines is looked up
  // among the keys, and a line that holds one is tested as the door tests
  // it.
  Holders holders;
  others_.for_each_run([&](std::size_t first_line, std::size_t count, std::string_view text) {
    std::vector<std::size_t> found;
    // The sum stands on the left so that a line shorter than a name field is passed over;
    // subtracting from its size would wrap round. A line of 25 bytes has four places to look, 0 to
    // 3.
    for (std::size_t at = 0; at + name_field_width <= text.size(); ++at) {
      Caller probe{};
      key_of(text.substr(at, name_field_width), probe.key);
      const auto first = std::lower_bound(
          callers_.begin(), callers_.end(), probe,
          [](const Caller& a, const Caller& b) { return key_less(a.key, b.key); });
      if (first == callers_.end() || !key_equal(first->key, probe.key)) continue;
      const std::size_t index = static_cast<std::size_t>(first - callers_.begin());
      // A name standing twice in one line must count once, or the line would be listed twice for
      // its caller.
      if (std::find(found.begin(), found.end(), index) != found.end()) continue;
      if (!is_callers_line(text, key_text(first->key))) continue;
      found.push_back(index);
    }
    // Equal lines are the same callers' lines.
    for (std::size_t index : found)
      for (std::size_t line = first_line; line < first_line + count; ++line)
        holders.emplace_back(index, line);
  });
  // holders_of searches by index, and the first pair of each index must have its lowest line.
  std::sort(holders.begin(), holders.end());
  return holders;
}

// The first record of each spelling is returned, in line order. The pointers lead into callers_,
// so they hold only until it is next sorted or added to.
std::vector<const TableCheck::Caller*> TableCheck::spellings_of(const Group& group) const {
  // Two spellings of one key differ exactly where their upper-case
  // letters do.
  std::vector<const Caller*> spellings;
  for (std::size_t at = group.start; at < group.end; ++at)
    if (std::none_of(spellings.begin(), spellings.end(),
                     [&](const Caller* seen) { return seen->upper == callers_[at].upper; }))
      spellings.push_back(&callers_[at]);
  return spellings;
}

void TableCheck::say_callers_findings(const std::function<void(const Finding&)>& each) {
  // Equal keys come to stand side by side, the earliest line first; the grouping, the lookup and
  // the choice of the spelling to show all rest on this.
  std::sort(callers_.begin(), callers_.end(), [](const Caller& a, const Caller& b) {
    if (!key_equal(a.key, b.key)) return key_less(a.key, b.key);
    return a.line < b.line;
  });
  const Holders holders = other_lines_of_callers();
  // Only the index is compared, so the 0 beside it has no effect.
  auto holders_of = [&holders](std::size_t start) {
    return std::equal_range(holders.begin(), holders.end(), std::pair<std::size_t, std::size_t>{start, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  // The findings' words are made as they are said.
  std::vector<Group> repeated, case_twins;
  for (std::size_t start = 0; start < callers_.size();) {
    std::size_t end = start + 1;
    while (end < callers_.size() && key_equal(callers_[end].key, callers_[start].key)) ++end;
    const auto [first_holder, last_holder] = holders_of(start);
    const Group group{std::min<std::size_t>(callers_[start].line,
                                            first_holder == last_holder ? callers_[start].line
                                                                        : first_holder->second),
                      start, end};
    // One record and one other line that holds the caller are enough; the example above counts
    // three.
    if (end - start + static_cast<std::size_t>(last_holder - first_holder) > 1) repeated.push_back(group);
    if (end - start > 1 && spellings_of(group).size() > 1)
      case_twins.push_back({callers_[start].line, start, end});
    start = end;
  }
  auto by_first_line = [](const Group& a, const Group& b) { return a.first_line < b.first_line; };
  // The groups were found in key order; they are reported in the order of the table.
  std::sort(repeated.begin(), repeated.end(), by_first_line);
  std::sort(case_twins.begin(), case_twins.end(), by_first_line);

  // One Finding is used again for every report, so a receiver that wants to keep it must copy it,
  // as findings() does.
  Finding finding;
  for (const Group& group : repeated) {
    finding.lines.clear();
    for (std::size_t at = group.start; at < group.end; ++at) finding.lines.push_back(callers_[at].line);
    const auto [first_holder, last_holder] = holders_of(group.start);
    for (auto holder = first_holder; holder != last_holder; ++holder)
      finding.lines.push_back(holder->second);
    // The records' lines and the other lines were appended one after the other, each in order but
    // not together.
    std::sort(finding.lines.begin(), finding.lines.end());
    const Caller& earliest = callers_[group.start];
    finding.text = "more than one line is " + quoted(name_of(earliest.key, earliest.upper)) +
                   "'s: the door's next run for the caller writes its record over each";
    each(finding);
  }
  for (const Group& group : case_twins) {
    finding.lines.clear();
    finding.text = "names that differ only in letter case:";
    for (const Caller* spelling : spellings_of(group)) {
      finding.text += (finding.lines.empty() ? " " : ", ") + quoted(name_of(spelling->key, spelling->upper));
      finding.lines.push_back(spelling->line);
    }
    each(finding);
  }
}

void TableCheck::for_each_finding(const std::function<void(const Finding&)>& each) {
  Finding finding;
  others_.for_each([&](std::size_t line, std::string_view text) {
    finding.lines = {line};
    finding.text = text.empty() ? "not a record (a blank line)" : "not a record: " + quoted(text);
    each(finding);
  });
  disagreeing_.for_each([&](std::size_t line, std::string_view text) {
    scratch_.clear();
    // The record can be taken without a test, because add keeps a line here only after record_of
    // has accepted it.
    check_figures(*record_of(line, text), scratch_);
    for (const Finding& figures : scratch_) each(figures);
  });
  say_callers_findings(each);
  // An end mark with nothing after it loses nothing and is not reported.
  if (end_mark_.bytes_after > 0) {
    finding.lines = {end_mark_.line};
    finding.text = "a Ctrl-Z ends the table here: the door reads none of the " +
                   std::to_string(end_mark_.bytes_after) +
                   (end_mark_.bytes_after == 1 ? " byte" : " bytes") +
                   " after it, and its next update of the table drops them";
    each(finding);
  }
}

std::vector<Finding> TableCheck::findings() {
  std::vector<Finding> all;
  for_each_finding([&all](const Finding& finding) { all.push_back(finding); });
  return all;
}

std::vector<Finding> check_table(const std::vector<TableLine>& lines) {
  TableCheck check;
  for (const TableLine& line : lines) check.add(line.line, line.text);
  return check.findings();
}

std::size_t write_check_report(TextOutput& out, TableCheck& check, const std::string& table_name) {
  std::size_t count = 0;
  std::string line;
  check.for_each_finding([&](const Finding& finding) {
    // Counting goes on when no more output is wanted, so the number returned covers all findings;
    // only the making of their lines is spared.
    ++count;
    if (!out.wanted()) return;
    line = lines_text(finding.lines);
    line += ": ";
    line += finding.text;
    line += '\n';
    out.write(line);
  });
  out.write(table_name + ": " + std::to_string(check.records()) + " records, " +
            std::to_string(check.other_lines()) + " other lines: " +
            (count == 0 ? std::string("nothing to report\n")
                        : std::to_string(count) + (count == 1 ? " finding\n" : " findings\n")));
  return count;
}

}  // namespace quorvel::quorvtab
