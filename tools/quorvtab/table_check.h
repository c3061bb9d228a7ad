#pragma once
// quorvtab check: what in the table the door would take otherwise than
// its sysop may think, each finding with the lines it is about. Made while
// the table is read, in memory of a few dozen bytes a record (its name
// field and line) and the findings themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/quorvtab/kept_lines.h"
#include "tools/quorvtab/table_view.h"
#include "tools/quorvtab/text_output.h"

namespace quorvel::quorvtab {

struct Finding {
  std::vector<std::size_t> lines;  // 1-based, in order
  std::string text;                // UTF-8, no line end
};

// In this order: lines that are not records; records whose figures are not
// what the door works out from their own calls and messages (or are, for
// a longer count that the door's 6-column field cut: said as such);
// callers the door finds more than one line for (every line that holds
// the caller's key, as the door's update rewrites each); names that differ
// only in letter case; and the bytes after a Ctrl-Z that ends the table,
// which the door never reads. Each kind in the order of its first line.
// The lines that are findings by themselves are kept as their text until
// the report is made, each finding's words made only then.
class TableCheck {
 public:
  explicit TableCheck(std::uint64_t table_bytes = 0);
  // Each line of the table, in order.
  void add(std::size_t line, std::string_view text);
  // Each finding in turn, once all lines are added (once).
  void for_each_finding(const std::function<void(const Finding&)>& each);
  std::vector<Finding> findings();
  // The Ctrl-Z that ended the table's read, if any.
  void end_mark(const EndMark& mark) { end_mark_ = mark; }
  std::size_t records() const { return callers_.size(); }
  std::size_t other_lines() const { return others_.size(); }

 private:
  // A record's name field with A to Z lowered, as three big-endian numbers
  // (22 bytes and 2 zero bytes), which A to Z it had in upper case, and
  // its line.
  struct Caller {
    std::uint64_t key[3];
    std::uint32_t upper;
    std::uint32_t line;
  };
  // The callers with more than one line, or with more than one spelling:
  // their first line, and where their records stand among callers_.
  struct Group {
    std::size_t first_line, start, end;
  };
  // The other lines that are a caller's by the door's rule, as the index
  // of the caller's first record in callers_ (sorted by key) and the line.
  using Holders = std::vector<std::pair<std::size_t, std::size_t>>;
  Holders other_lines_of_callers() const;
  // The spellings of a group's name, one caller each.
  std::vector<const Caller*> spellings_of(const Group& group) const;
  void say_callers_findings(const std::function<void(const Finding&)>& each);
  std::vector<Caller> callers_;
  // The lines that are not records, and the records whose figures are
  // not the door's for their counts, kept whole.
  KeptLines others_, disagreeing_;
  EndMark end_mark_;
  std::vector<Finding> scratch_;
};

std::vector<Finding> check_table(const std::vector<TableLine>& lines);

// The findings, a line each, and a closing line that counts them; the
// answer is their count.
std::size_t write_check_report(TextOutput& out, TableCheck& check, const std::string& table_name);

}  // namespace quorvel::quorvtab
