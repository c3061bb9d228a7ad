/*
 * Changes case in an owned copy, byte for byte, so the length stays the same.
 */
#include "runtime/ascii_case.h"

namespace quorvel {

std::string to_upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = ascii_upper(c);
  return upper;
}

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  // 'A' (41h) becomes 'a' (61h).
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

}  // namespace quorvel
