#pragma once
// quorvtab remove and show: a caller's lines, found by the door's own rule
// for the name the sysop typed; and the removal, which replaces the table
// as the door's update replaces it (under the table's turn, through
// quorv.tmp), so that runs on the nodes may go on meanwhile.

#include <string>
#include <string_view>
#include <vector>

#include "runtime/program.h"
#include "tools/quorvtab/kept_lines.h"

namespace quorvel::quorvtab {

// The key the door makes from a drop file's name: cut or filled to the
// name field's 22 characters, in lower case.
std::string removal_key(std::string_view name);

// The lines of the table that are the caller's (is_callers_line), looked
// for under each of the table names the typed name may stand for
// (table_names_for) while the table is read: the first of them with lines
// is the caller's. They are kept as KeptLines keeps them, in little more
// than their bytes: a caller may have a million lines.
class CallerSearch {
 public:
  explicit CallerSearch(const std::vector<std::string>& names);
  void add(std::size_t line, std::string_view text);
  // The key of the name found (of the first name when none was), and its
  // lines in order.
  const std::string& key() const;
  const KeptLines& lines() const;

 private:
  std::vector<std::string> keys_;
  std::vector<KeptLines> found_;
};

// Replaces the ratio table quorv.dat of the working directory by its copy
// without the caller's lines; what was taken out comes back. Raises what
// rewrite_ratio_table raises; the table is then as it was.
KeptLines remove_callers_lines(Program& program, std::string_view key);

}  // namespace quorvel::quorvtab
