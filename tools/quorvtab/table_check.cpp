#include "tools/quorvtab/table_check.h"

#include <algorithm>
#include <limits>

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

std::string joined(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// The figures the door writes for the record's own calls and messages.
void check_figures(const Record& record, std::vector<Finding>& findings) {
  const std::string_view calls = record.text_of(Figure::calls);
  const std::string_view messages = record.text_of(Figure::messages);
  // The door's figure texts are their fields without the filling blanks.
  std::string per_hundred_field, per_message_field;
  try {
    const CallerStats stats = compute_stats(record.name, calls, messages);
    per_hundred_field = number_field(stats.messages_per_hundred);
    per_message_field = number_field(stats.calls_per_message);
  } catch (const RunTimeErrorRaised& raised) {
    findings.push_back({{record.line}, quoted(record.name) + ": the figures cannot be worked out from " +
                                           joined(calls, " calls and ") + joined(messages, " messages (") +
                                           std::string(message_text(raised.key())) + ")"});
    return;
  }
  std::string_view per_hundred = per_hundred_field;
  std::string_view per_message = per_message_field;
  while (per_hundred.ends_with(' ')) per_hundred.remove_suffix(1);
  while (per_message.ends_with(' ')) per_message.remove_suffix(1);
  if (per_hundred == record.text_of(Figure::per_hundred) &&
      per_message == record.text_of(Figure::per_message))
    return;
  findings.push_back(
      {{record.line}, quoted(record.name) + ": " + joined(record.text_of(Figure::per_hundred), " messages per 100 calls and ") +
                          joined(record.text_of(Figure::per_message), " calls per message disagree with its ") +
                          joined(calls, " calls and ") + joined(messages, " messages: the door works out ") +
                          joined(per_hundred, " and ") + std::string(per_message)});
}

// The key as three numbers, from 22 bytes.
void key_of(std::string_view field, std::uint64_t (&key)[3]) {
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
  std::string text;
  for (std::size_t at = 0; at < name_field_width; ++at)
    text += static_cast<char>(key[at / 8] >> (56 - 8 * (at % 8)) & 0xFF);
  return text;
}

std::string name_of(const std::uint64_t (&key)[3], std::uint32_t upper) {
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
}

void TableCheck::KeptLines::add(std::size_t line, std::string_view text) {
  texts += text;
  ends.emplace_back(line, texts.size());
}

std::string_view TableCheck::KeptLines::text(std::size_t at) const {
  const std::size_t start = at == 0 ? 0 : ends[at - 1].second;
  return std::string_view(texts).substr(start, ends[at].second - start);
}

void TableCheck::add(std::size_t line, std::string_view text) {
  const std::optional<Record> record = record_of(line, text);
  if (!record) {
    others_.add(line, text);
    return;
  }
  scratch_.clear();
  check_figures(*record, scratch_);
  if (!scratch_.empty()) disagreeing_.add(line, text);
  if (line > std::numeric_limits<std::uint32_t>::max()) raise_error(error::out_of_memory);
  Caller caller{};
  const std::string_view field = text.substr(0, name_field_width);
  key_of(field, caller.key);
  for (std::size_t at = 0; at < field.size(); ++at)
    if (is_ascii_upper(field[at])) caller.upper |= std::uint32_t{1} << at;
  caller.line = static_cast<std::uint32_t>(line);
  callers_.push_back(caller);
}

void TableCheck::for_each_finding(const std::function<void(const Finding&)>& each) {
  Finding finding;
  for (std::size_t at = 0; at < others_.ends.size(); ++at) {
    const std::string_view text = others_.text(at);
    finding.lines = {others_.ends[at].first};
    finding.text = text.empty() ? "not a record (a blank line)" : "not a record: " + quoted(text);
    each(finding);
  }
  for (std::size_t at = 0; at < disagreeing_.ends.size(); ++at) {
    scratch_.clear();
    check_figures(*record_of(disagreeing_.ends[at].first, disagreeing_.text(at)), scratch_);
    for (const Finding& figures : scratch_) each(figures);
  }

  std::sort(callers_.begin(), callers_.end(), [](const Caller& a, const Caller& b) {
    if (!key_equal(a.key, b.key)) return key_less(a.key, b.key);
    return a.line < b.line;
  });
  // The other lines that are a caller's by the door's rule: each place a
  // name field may stand in them is looked up among the keys, and a line
  // that holds one is tested as the door tests it.
  std::vector<std::pair<std::size_t, std::size_t>> holders;  // first caller of the key, line
  for (std::size_t other = 0; other < others_.ends.size(); ++other) {
    const std::string_view text = others_.text(other);
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at + name_field_width <= text.size(); ++at) {
      Caller probe{};
      key_of(text.substr(at, name_field_width), probe.key);
      const auto first = std::lower_bound(
          callers_.begin(), callers_.end(), probe,
          [](const Caller& a, const Caller& b) { return key_less(a.key, b.key); });
      if (first == callers_.end() || !key_equal(first->key, probe.key)) continue;
      const std::size_t index = static_cast<std::size_t>(first - callers_.begin());
      if (std::find(found.begin(), found.end(), index) != found.end()) continue;
      if (!is_callers_line(text, key_text(first->key))) continue;
      found.push_back(index);
      holders.emplace_back(index, others_.ends[other].first);
    }
  }
  std::sort(holders.begin(), holders.end());

  // The callers with more than one line, and those with more than one
  // spelling, as their first line and where their records start; the
  // findings' words are made as they are said.
  struct Group {
    std::size_t first_line, start, end;
  };
  std::vector<Group> repeated, case_twins;
  auto holders_of = [&holders](std::size_t start) {
    return std::equal_range(holders.begin(), holders.end(), std::pair<std::size_t, std::size_t>{start, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  // Two spellings of one key differ exactly where their upper-case
  // letters do.
  auto spellings_of = [this](const Group& group) {
    std::vector<const Caller*> spellings;
    for (std::size_t at = group.start; at < group.end; ++at)
      if (std::none_of(spellings.begin(), spellings.end(),
                       [&](const Caller* seen) { return seen->upper == callers_[at].upper; }))
        spellings.push_back(&callers_[at]);
    return spellings;
  };
  for (std::size_t start = 0; start < callers_.size();) {
    std::size_t end = start + 1;
    while (end < callers_.size() && key_equal(callers_[end].key, callers_[start].key)) ++end;
    const auto [first_holder, last_holder] = holders_of(start);
    const Group group{std::min<std::size_t>(callers_[start].line,
                                            first_holder == last_holder ? callers_[start].line
                                                                        : first_holder->second),
                      start, end};
    if (end - start + static_cast<std::size_t>(last_holder - first_holder) > 1) repeated.push_back(group);
    if (end - start > 1 && spellings_of(group).size() > 1)
      case_twins.push_back({callers_[start].line, start, end});
    start = end;
  }
  auto by_first_line = [](const Group& a, const Group& b) { return a.first_line < b.first_line; };
  std::sort(repeated.begin(), repeated.end(), by_first_line);
  std::sort(case_twins.begin(), case_twins.end(), by_first_line);

  for (const Group& group : repeated) {
    finding.lines.clear();
    for (std::size_t at = group.start; at < group.end; ++at) finding.lines.push_back(callers_[at].line);
    const auto [first_holder, last_holder] = holders_of(group.start);
    for (auto holder = first_holder; holder != last_holder; ++holder)
      finding.lines.push_back(holder->second);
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
