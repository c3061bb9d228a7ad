/*
 * Turns a table's lines into findings and prints them as a report. check_table splits the lines
 * into records and others, recomputes each record's figures through the door's own code, then
 * groups records by lower-cased name field to find callers with several lines or several
 * spellings. The groups point into one local view, so that view has to outlive them. check_report
 * splits the lines again just to count them, so it needs the same lines check_table was given.
 */
#include "tools/quorvtab/table_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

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

// The figures the door writes for the record's own calls and messages.
void check_figures(const CallerRecord& record, std::vector<Finding>& findings) {
  const std::string& calls = record.text_of(Figure::calls);
  const std::string& messages = record.text_of(Figure::messages);
  RatioFields fields;
  try {
    // Works from the texts the record holds, not the parsed values, so the input is exactly what
    // stands in the table. A run-time error here becomes the record's one figure finding, and the
    // comparison below is skipped.
    fields = make_fields(compute_stats(record.name, calls, messages));
  } catch (const RunTimeErrorRaised& raised) {
    findings.push_back({{record.line}, quoted(record.name) + ": the figures cannot be worked out from " +
                                           calls + " calls and " + messages + " messages (" +
                                           std::string(message_text(raised.key())) + ")"});
    return;
  }
  const std::string per_hundred = without_end_blanks(fields.messages_per_hundred);
  const std::string per_message = without_end_blanks(fields.calls_per_message);
  // Compared as text, not as numbers: a figure equal in value but written with other digits still
  // counts as a disagreement. The record's texts were split at blanks, so the worked-out fields
  // must lose their end blanks first or padding alone would differ.
  if (per_hundred == record.text_of(Figure::per_hundred) &&
      per_message == record.text_of(Figure::per_message))
    return;
  findings.push_back(
      {{record.line}, quoted(record.name) + ": " + record.text_of(Figure::per_hundred) +
                          " messages per 100 calls and " + record.text_of(Figure::per_message) +
                          " calls per message disagree with its " + calls + " calls and " +
                          messages + " messages: the door works out " + per_hundred + " and " +
                          per_message});
}

}  // namespace

std::vector<Finding> check_table(const std::vector<TableLine>& lines) {
  const TableView view = view_of(lines);
  std::vector<Finding> findings;
  for (const TableLine& other : view.other_lines)
    findings.push_back({{other.line}, other.text.empty() ? "not a record (a blank line)"
                                                         : "not a record: " + quoted(other.text)});
  for (const CallerRecord& record : view.records) check_figures(record, findings);

  // Every record's key, and the lines that are the caller's by the door's
  // rule: the records with that name field and each other line that holds
  // the key somewhere.
  struct Caller {
    // Pointers into view.records, which stay good because the view is const and its vector never
    // grows.
    std::vector<const CallerRecord*> records;
    // A set, so a line that holds the key twice counts once and the numbers come out ascending.
    std::set<std::size_t> lines;
  };
  std::unordered_map<std::string, Caller> callers;
  // The map has no order of its own; this keeps the keys as first met, so the report comes out the
  // same on each run.
  std::vector<std::string> keys_in_order;
  for (const CallerRecord& record : view.records) {
    // The whole field with its trailing blanks, so each key is exactly name_field_width bytes and
    // can be matched against windows of that width below.
    const std::string key = to_lower_ascii(record.text.substr(0, name_field_width));
    Caller& caller = callers[key];
    if (caller.records.empty()) keys_in_order.push_back(key);
    caller.records.push_back(&record);
    caller.lines.insert(record.line);
  }
  for (const TableLine& other : view.other_lines) {
    if (other.text.size() < name_field_width) continue;
    const std::string lowered = to_lower_ascii(other.text);
    // Slides a window of the field's width along the line one byte at a time, since a damaged line
    // may hold the name at any offset. Looking up with find rather than [] keeps stray text from
    // becoming a caller.
    for (std::size_t at = 0; at + name_field_width <= lowered.size(); ++at) {
      auto found = callers.find(lowered.substr(at, name_field_width));
      if (found != callers.end()) found->second.lines.insert(other.line);
    }
  }
  std::vector<Finding> repeated, case_twins;
  for (const std::string& key : keys_in_order) {
    const Caller& caller = callers[key];
    if (caller.lines.size() > 1)
      repeated.push_back({{caller.lines.begin(), caller.lines.end()},
                          "more than one line is " + quoted(caller.records.front()->name) +
                              "'s: the door's next run for the caller writes its record over each"});
    std::vector<std::string> names;
    std::vector<std::size_t> twin_lines;
    for (const CallerRecord* record : caller.records) {
      if (std::find(names.begin(), names.end(), record->name) != names.end()) continue;
      names.push_back(record->name);
      twin_lines.push_back(record->line);
    }
    if (names.size() > 1) {
      std::string text = "names that differ only in letter case:";
      for (std::size_t at = 0; at < names.size(); ++at)
        text += (at == 0 ? " " : ", ") + quoted(names[at]);
      case_twins.push_back({twin_lines, text});
    }
  }
  // Gathered apart in one pass over the callers and joined here, so all repeated callers stand
  // before the case twins.
  findings.insert(findings.end(), repeated.begin(), repeated.end());
  findings.insert(findings.end(), case_twins.begin(), case_twins.end());
  return findings;
}

std::string check_report(const std::vector<Finding>& findings, const std::vector<TableLine>& lines,
                         const std::string& table_name) {
  std::string out;
  for (const Finding& finding : findings) out += lines_text(finding.lines) + ": " + finding.text + "\n";
  const TableView view = view_of(lines);
  out += table_name + ": " + std::to_string(view.records.size()) + " records, " +
         std::to_string(view.other_lines.size()) + " other lines: ";
  out += findings.empty() ? "nothing to report\n"
                          : std::to_string(findings.size()) +
                                (findings.size() == 1 ? " finding\n" : " findings\n");
  return out;
}

}  // namespace quorvel::quorvtab
