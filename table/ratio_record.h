#pragma once
// The lines of the ratio table quorv.dat: one 50-character ratio record per
// caller, made of the five field texts, and the rules by which a line is
// known for a caller's. The door and the sysop's tools read the table by
// these rules alone.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "table/caller_stats.h"

namespace quorvel {

inline constexpr std::size_t ratio_record_length = 50;

// The five field texts in record order, joined by single spaces.
std::string make_ratio_record(const RatioFields& fields);
// The name field in lower case: 22 characters.
std::string search_key(const RatioFields& fields);
// The 1-based position of the first place the pattern stands in the text,
// bytes compared exactly; 0 when there is none. An empty text gives 0, an
// empty pattern in a non-empty text 1.
std::size_t find_text(std::string_view text, std::string_view pattern);

// Whether the text with A to Z lowered is the (lower-case) pattern.
bool lowered_equals(std::string_view text, std::string_view pattern);
// Where the lower-case pattern first stands in the text with A to Z
// lowered, or npos: find_text (to_lower_ascii (text), pattern) less one
// (ascii_case.h), without making the lower-case copy.
std::size_t find_lowered(std::string_view text, std::string_view pattern);

// A line in the shape of a ratio record: the name field, a blank, then
// four numbers and nothing else. The shape is taken loosely, so that a
// record a sysop has touched by hand (end spaces cut or added, a field
// aligned otherwise) is still known for one.
bool has_record_shape(std::string_view line);
// The four number words of a line in that shape, in record order (messages
// per hundred calls, calls per message, messages, calls), as the shape
// takes them: split at blanks and tabs. False for a line of any other
// shape (the words then hold nothing of use).
bool record_numbers(std::string_view line, std::array<std::string_view, 4>& numbers);

// Whether a table line is the caller's: its lower-case text holds the key,
// unless it is the ratio record of another caller.
bool is_callers_line(std::string_view line, std::string_view key);

// How many bytes of whole lines ended by LF (the plain lines of
// Channels::plain_lines_ahead) come before the first that holds the key in
// lower case: those lines are none of the caller's, and a copy may take
// them as they are. The key holds no line end, so a place where it stands
// lies within one line.
std::size_t lines_without_key(std::string_view lines, std::string_view key);

}  // namespace quorvel
