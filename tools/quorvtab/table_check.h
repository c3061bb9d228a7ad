#pragma once
// quorvtab check: what in the table the door would take otherwise than
// its sysop may think, each finding with the lines it is about. Made while
// the table is read, in memory of a few dozen bytes a record (its name
// field and line) and the findings themselves.

#include <cstddef>
#include <cstdint>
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
// letter case. Each kind in the order of its first line.
class TableCheck {
 public:
  explicit TableCheck(std::uint64_t table_bytes = 0);
  // Each line of the table, in order.
  void add(std::size_t line, std::string_view text);
  std::vector<Finding> findings();
  std::size_t records() const { return callers_.size(); }
  std::size_t other_lines() const { return other_count_; }

 private:
  // A record's name field with A to Z lowered, as three big-endian numbers
  // (22 bytes and 2 zero bytes), which A to Z it had in upper case, and
  // its line.
  struct Caller {
    std::uint64_t key[3];
    std::uint32_t upper;
    std::uint32_t line;
  };
  std::vector<Caller> callers_;
  std::vector<Finding> not_records_, figures_;
  // The other lines long enough to hold a name field, for the end.
  std::string long_others_;
  std::vector<std::pair<std::size_t, std::size_t>> long_other_ends_;  // line, end
  std::size_t other_count_ = 0;
};

std::vector<Finding> check_table(const std::vector<TableLine>& lines);

// The findings, a line each, and a closing line that counts them.
void write_check_report(TextOutput& out, const std::vector<Finding>& findings,
                        std::size_t records, std::size_t other_lines,
                        const std::string& table_name);

}  // namespace quorvel::quorvtab
