#pragma once
// quorvtab check: what in the table the door would take otherwise than
// its sysop may think, each finding with the lines it is about.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/quorvtab/table_view.h"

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
std::vector<Finding> check_table(const std::vector<TableLine>& lines);

// The findings, a line each, and a closing line that counts them.
std::string check_report(const std::vector<Finding>& findings, const std::vector<TableLine>& lines,
                         const std::string& table_name);

}  // namespace quorvel::quorvtab
