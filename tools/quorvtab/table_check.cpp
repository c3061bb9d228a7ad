#include "tools/quorvtab/table_check.h"

#include <algorithm>
#include <limits>

#include "door/caller_stats.h"
#include "door/ratio_record.h"
#include "runtime/messages.h"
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
      value = value << 8 | (at < field.size() ? lowered_ascii(field[at]) : 0);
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
    if (upper >> at & 1) name[at] = static_cast<char>(name[at] - 0x20);
  return without_end_blanks(name);
}

}  // namespace

TableCheck::TableCheck(std::uint64_t table_bytes) {
  // Room for every record at once (a record takes at least 31 bytes with
  // its line end): pages never written take no memory, and none is copied.
  callers_.reserve(table_bytes / 31 + 1);
}

void TableCheck::add(std::size_t line, std::string_view text) {
  const std::optional<Record> record = record_of(line, text);
  if (!record) {
    ++other_count_;
    not_records_.push_back({{line}, text.empty() ? "not a record (a blank line)"
                                                 : "not a record: " + quoted(text)});
    if (text.size() >= name_field_width) {
      long_others_ += text;
      long_other_ends_.emplace_back(line, long_others_.size());
    }
    return;
  }
  check_figures(*record, figures_);
  if (line > std::numeric_limits<std::uint32_t>::max()) raise_error(error::out_of_memory);
  Caller caller{};
  const std::string_view field = text.substr(0, name_field_width);
  key_of(field, caller.key);
  for (std::size_t at = 0; at < field.size(); ++at)
    if (field[at] >= 'A' && field[at] <= 'Z') caller.upper |= std::uint32_t{1} << at;
  caller.line = static_cast<std::uint32_t>(line);
  callers_.push_back(caller);
}

std::vector<Finding> TableCheck::findings() {
  std::sort(callers_.begin(), callers_.end(), [](const Caller& a, const Caller& b) {
    if (!key_equal(a.key, b.key)) return key_less(a.key, b.key);
    return a.line < b.line;
  });
  // The other lines that are a caller's by the door's rule: each place a
  // name field may stand in them is looked up among the keys, and a line
  // that holds one is tested as the door tests it.
  std::vector<std::pair<std::size_t, std::size_t>> holders;  // first caller of the key, line
  std::size_t start = 0;
  for (const auto& [line, end] : long_other_ends_) {
    const std::string_view text = std::string_view(long_others_).substr(start, end - start);
    start = end;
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
      holders.emplace_back(index, line);
    }
  }
  std::sort(holders.begin(), holders.end());

  std::vector<Finding> repeated, case_twins;
  auto holder = holders.begin();
  for (std::size_t first = 0; first < callers_.size();) {
    std::size_t last = first + 1;
    while (last < callers_.size() && key_equal(callers_[last].key, callers_[first].key)) ++last;
    std::vector<std::size_t> lines;
    for (std::size_t at = first; at < last; ++at) lines.push_back(callers_[at].line);
    for (; holder != holders.end() && holder->first < last; ++holder)
      if (holder->first == first) lines.push_back(holder->second);
    std::sort(lines.begin(), lines.end());
    const Caller& earliest = callers_[first];
    if (lines.size() > 1)
      repeated.push_back({lines, "more than one line is " + quoted(name_of(earliest.key, earliest.upper)) +
                                     "'s: the door's next run for the caller writes its record over each"});
    // Two spellings of one key differ exactly where their upper-case
    // letters do.
    std::vector<std::uint32_t> spellings;
    std::vector<std::size_t> twin_lines;
    for (std::size_t at = first; at < last; ++at) {
      if (std::find(spellings.begin(), spellings.end(), callers_[at].upper) != spellings.end())
        continue;
      spellings.push_back(callers_[at].upper);
      twin_lines.push_back(callers_[at].line);
    }
    if (twin_lines.size() > 1) {
      std::string text = "names that differ only in letter case:";
      for (std::size_t at = 0; at < spellings.size(); ++at)
        text += (at == 0 ? " " : ", ") + quoted(name_of(callers_[first].key, spellings[at]));
      case_twins.push_back({twin_lines, text});
    }
    first = last;
  }
  auto by_first_line = [](const Finding& a, const Finding& b) { return a.lines.front() < b.lines.front(); };
  std::sort(repeated.begin(), repeated.end(), by_first_line);
  std::sort(case_twins.begin(), case_twins.end(), by_first_line);

  std::vector<Finding> all = std::move(not_records_);
  all.insert(all.end(), figures_.begin(), figures_.end());
  all.insert(all.end(), repeated.begin(), repeated.end());
  all.insert(all.end(), case_twins.begin(), case_twins.end());
  return all;
}

std::vector<Finding> check_table(const std::vector<TableLine>& lines) {
  TableCheck check;
  for (const TableLine& line : lines) check.add(line.line, line.text);
  return check.findings();
}

void write_check_report(TextOutput& out, const std::vector<Finding>& findings,
                        std::size_t records, std::size_t other_lines,
                        const std::string& table_name) {
  for (const Finding& finding : findings) {
    if (!out.wanted()) return;
    out.write(lines_text(finding.lines) + ": " + finding.text + "\n");
  }
  out.write(table_name + ": " + std::to_string(records) + " records, " +
            std::to_string(other_lines) + " other lines: " +
            (findings.empty() ? std::string("nothing to report\n")
                              : std::to_string(findings.size()) +
                                    (findings.size() == 1 ? " finding\n" : " findings\n")));
}

}  // namespace quorvel::quorvtab
