#pragma once
// Letter case as the program changes it, everywhere: only the letters A to
// Z and a to z change; every other byte, those from 80h up included, stays
// as it is, whatever the locale or the code page.

#include <string>
#include <string_view>

namespace quorvel {

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }

constexpr char ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 0x20) : c; }
constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 0x20) : c; }

// The text with a to z raised, and with A to Z lowered.
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);

}  // namespace quorvel
