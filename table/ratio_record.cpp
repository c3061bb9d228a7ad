#include "table/ratio_record.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/ascii_case.h"
#include "runtime/byte_masks.h"

namespace quorvel {

namespace {

bool is_number_character(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' ||
         c == 'e' || c == ',';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A word of a number field: number characters with at least one digit.
bool is_number_word(std::string_view word) {
  return std::all_of(word.begin(), word.end(), is_number_character) &&
         std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Without the lower-case copy: the table's every line is tested.
bool lowered_equals(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != pattern[i]) return false;
  return true;
}

// Thirty-two places are tried at a time on the pattern's first two bytes
// with the 0x20 bit set (a superset of their lower-case matches); only the
// places that pass are compared in full.
std::size_t find_lowered(std::string_view text, std::string_view pattern) {
  constexpr std::size_t none = std::string_view::npos;
  if (text.empty()) return none;
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return none;
  const std::size_t last_start = text.size() - pattern.size();
  auto matches_at = [&](std::size_t at) {
    return lowered_equals(text.substr(at, pattern.size()), pattern);
  };
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (pattern.size() >= 2) {
      const auto first = static_cast<std::uint8_t>(pattern[0] | 0x20);
      const auto second = static_cast<std::uint8_t>(pattern[1] | 0x20);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      auto hits_of = [&](std::size_t from) {
        const byte_masks::Block here = byte_masks::load(bytes + from);
        const byte_masks::Block next = byte_masks::load(bytes + from + 1);
        return byte_masks::bits(((here | 0x20) == first) & ((next | 0x20) == second));
      };
      // The loads stay inside the text: at + 33 <= its size.
      for (; at <= last_start && at + 33 <= text.size(); at += 32) {
        for (std::uint32_t hits = hits_of(at) | hits_of(at + 16) << 16; hits != 0;
             hits &= hits - 1) {
          const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(hits));
          if (place <= last_start && matches_at(place)) return place;
        }
      }
    }
  }
  for (; at <= last_start; ++at)
    if (matches_at(at)) return at;
  return none;
}

bool record_numbers(std::string_view line, std::array<std::string_view, 4>& numbers) {
  if (line.size() <= name_field_width || line[name_field_width] != ' ') return false;
  std::string_view rest = line.substr(name_field_width);
  std::size_t count = 0;
  while (!rest.empty()) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    if (end == 0) break;
    const std::string_view word = rest.substr(0, end);
    if (!is_number_word(word) || count == numbers.size()) return false;
    numbers[count++] = word;
    rest.remove_prefix(end);
  }
  return count == numbers.size();
}

bool has_record_shape(std::string_view line) {
  std::array<std::string_view, 4> numbers;
  return record_numbers(line, numbers);
}

std::string make_ratio_record(const RatioFields& fields) {
  std::string record = fields.name;
  for (const std::string* field : {&fields.messages_per_hundred, &fields.calls_per_message,
                                   &fields.messages, &fields.calls}) {
    record += ' ';
    record += *field;
  }
  return record;
}

std::string search_key(const RatioFields& fields) { return to_lower_ascii(fields.name); }

std::size_t find_text(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t lines_without_key(std::string_view lines, std::string_view key) {
  const std::size_t at = find_lowered(lines, key);
  if (at == std::string_view::npos) return lines.size();
  const std::size_t line_feed = lines.rfind('\n', at);
  return line_feed == std::string_view::npos ? 0 : line_feed + 1;
}

bool is_callers_line(std::string_view line, std::string_view key) {
  if (find_lowered(line, key) == std::string_view::npos) return false;
  // Another caller's record can hold the key too (a name with one more
  // character in front); in a record only the name field decides.
  if (has_record_shape(line)) return lowered_equals(line.substr(0, name_field_width), key);
  return true;
}

}  // namespace quorvel
