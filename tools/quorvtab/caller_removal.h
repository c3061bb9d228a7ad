#pragma once
// quorvtab remove: a caller's lines taken out of the table, found by the
// door's own rule, and the table replaced as the door's update replaces it
// (under the table's turn, through quorv.tmp), so that runs on the nodes
// may go on meanwhile.

#include <string>
#include <string_view>
#include <vector>

#include "runtime/program.h"
#include "tools/quorvtab/table_view.h"

namespace quorvel::quorvtab {

// The key the door makes from a drop file's name: cut or filled to the
// name field's 22 characters, in lower case.
std::string removal_key(std::string_view name);

// The lines of the table that are the caller's (is_callers_line).
std::vector<TableLine> callers_lines(const std::vector<TableLine>& lines, std::string_view key);

// Replaces the ratio table quorv.dat of the working directory by its copy
// without the caller's lines; what was taken out comes back. Raises what
// rewrite_ratio_table raises; the table is then as it was.
std::vector<TableLine> remove_callers_lines(Program& program, std::string_view key);

}  // namespace quorvel::quorvtab
