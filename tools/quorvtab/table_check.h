#pragma once
// quorvtab check: what in the table the door would take otherwise than
// its sysop may think, each finding with the lines it is about. Made while
// the table is read, in memory of a few dozen bytes a record (its name
// field and line) and the findings themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/quorvtab/table_view.h"
#include "tools/quorvtab/text_output.h"

namespace quorvel::quorvtab {

struct Finding {
  std::vector<std::size_t> lines;  // 1-based, in order
  std::string text;                // UTF-8, no line end
};

// In this order: lines that are not records; records whose figures are not
// what the door works out from their own calls and messages; callers the
// door finds more than one line for (every line that holds the caller's
// key, as the door's update rewrites each); names that differ only in
// letter case. Each kind in the order of its first line. The lines that
// are findings by themselves are kept as their text until the report is
// made, each finding's words made only then.
class TableCheck {
 public:
  explicit TableCheck(std::uint64_t table_bytes = 0);
  // Each line of the table, in order.
  void add(std::size_t line, std::string_view text);
  // Each finding in turn, once all lines are added (once).
  void for_each_finding(const std::function<void(const Finding&)>& each);
  std::vector<Finding> findings();
  std::size_t records() const { return callers_.size(); }
  std::size_t other_lines() const { return others_.ends.size(); }

 private:
  // A record's name field with A to Z lowered, as three big-endian numbers
  // (22 bytes and 2 zero bytes), which A to Z it had in upper case, and
  // its line.
  struct Caller {
    std::uint64_t key[3];
    std::uint32_t upper;
    std::uint32_t line;
  };
  // Lines kept whole, one after another.
  struct KeptLines {
    std::string texts;
    std::vector<std::pair<std::size_t, std::size_t>> ends;  // line, end in texts
    void add(std::size_t line, std::string_view text);
    std::string_view text(std::size_t at) const;
  };
  std::vector<Caller> callers_;
  KeptLines others_, disagreeing_;
  std::vector<Finding> scratch_;
};

std::vector<Finding> check_table(const std::vector<TableLine>& lines);

// The findings, a line each, and a closing line that counts them; the
// answer is their count.
std::size_t write_check_report(TextOutput& out, TableCheck& check, const std::string& table_name);

}  // namespace quorvel::quorvtab
