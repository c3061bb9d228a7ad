#pragma once
// The ratio table quorv.dat: one 50-character ratio record per caller,
// other lines carried over unchanged. The caller's record is rewritten in
// its place, or appended when the caller has none, through the temporary
// file quorv.tmp, which then takes the old table's place.

#include <cstddef>
#include <string>
#include <string_view>

#include "door/caller_stats.h"
#include "runtime/program.h"

namespace quorvel {

inline constexpr std::string_view ratio_table_name = "quorv.dat";
inline constexpr std::string_view temporary_table_name = "quorv.tmp";
// The lock file beside the table whose turn a run takes before it opens
// the table; created when missing and never deleted.
inline constexpr std::string_view turn_file_name = "quorv.lck";
inline constexpr std::size_t ratio_record_length = 50;

// The five field texts in record order, joined by single spaces.
std::string make_ratio_record(const RatioFields& fields);
// The name field in lower case: 22 characters.
std::string search_key(const RatioFields& fields);
// A to Z lowered; every other byte unchanged.
std::string to_lower_ascii(std::string_view text);
// The 1-based position of the first place the pattern stands in the text,
// bytes compared exactly; 0 when there is none. An empty text gives 0, an
// empty pattern in a non-empty text 1.
std::size_t find_text(std::string_view text, std::string_view pattern);

// Whether a table line is the caller's: its lower-case text holds the key,
// unless it is the ratio record of another caller.
bool is_callers_line(std::string_view line, std::string_view key);

// The whole update, from taking the table directory's turn (held to the
// end of the run, so that runs on other nodes wait) to the second command. The
// commands' own outcome is not looked at; but when the new table is still
// in quorv.tmp afterwards it was not put in place, and the run ends with
// error 75 rather than as a success.
void update_ratio_table(Program& program, const RatioFields& fields);

}  // namespace quorvel
