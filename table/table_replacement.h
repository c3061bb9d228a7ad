#pragma once
// Replacing the ratio table: under the directory's turn, the table is
// copied to the new table quorv.tmp by the caller's rule, and the new table
// then takes the old one's place with "del quorv.dat" and
// "ren quorv.tmp quorv.dat". The door's update and the sysop's tools
// change the table only this way.

#include <functional>
#include <string_view>

#include "runtime/program.h"

namespace quorvel {

inline constexpr std::string_view ratio_table_name = "quorv.dat";
inline constexpr std::string_view temporary_table_name = "quorv.tmp";
// The lock file beside the table whose turn a run takes before it opens
// the table; created when missing and never deleted.
inline constexpr std::string_view turn_file_name = "quorv.lck";

inline constexpr Channel table_channel = 1;
inline constexpr Channel new_table_channel = 2;
// The new table, read again only when the commands lost it.
inline constexpr Channel kept_table_channel = 3;

// Copies the table, open for input on table_channel, to the new table,
// open for output on new_table_channel, line by line.
using TableCopy = std::function<void(Channels& channels)>;

// The whole replacement, from taking the table directory's turn (held to
// the end of the run, so that runs on other nodes wait) to the second
// command. The commands' own outcome is not looked at; but when the new
// table was not put in place the run ends with a numbered error rather
// than as a success.
void rewrite_ratio_table(Program& program, const TableCopy& copy);

}  // namespace quorvel
