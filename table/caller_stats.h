#pragma once
// The caller's figures, worked out from the drop-file texts, and the five
// fixed-width field texts of the caller's ratio record made from them.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/run_time_error.h"

namespace quorvel {

inline constexpr std::size_t name_field_width = 22;
inline constexpr std::size_t number_field_width = 6;

struct CallerStats {
  std::string name;
  float calls = 0;
  float messages = 0;
  float calls_per_message = 0;     // 0 unless both counts are non-zero
  float messages_per_hundred = 0;  // a whole number, rounded down

  friend bool operator==(const CallerStats&, const CallerStats&) = default;
};

// In the order in which the ratio record holds them.
struct RatioFields {
  std::string name;                  // name_field_width
  std::string messages_per_hundred;  // number_field_width each
  std::string calls_per_message;
  std::string messages;
  std::string calls;

  friend bool operator==(const RatioFields&, const RatioFields&) = default;
};

// Reads both counts and works out the two figures. The errors of reading a
// count (6, 13) and Overflow (6) for a count or figure beyond single
// precision are raised before any later step.
CallerStats compute_stats(std::string_view name, std::string_view calls_text,
                          std::string_view messages_text,
                          CallSite site = CallSite::current());

RatioFields make_fields(const CallerStats& stats);

// Exactly width characters: the text cut or filled with spaces.
std::string fit_field(std::string_view text, std::size_t width);

// The text without the spaces (0x20 only) at its start.
std::string trim_leading_spaces(std::string_view text);

// The number text without its sign space, fitted to number_field_width.
std::string number_field(float value);

}  // namespace quorvel
