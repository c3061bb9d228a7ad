/*
 * Parses the input and checks the outcome by itself, then against a second parse with blanks put
 * in front, and for plain decimals against strtod. A raised error is caught into the same kind of
 * value as a parsed number, so two outcomes compare as one.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/number_parse.h"
#include "fuzz/targets.h"

namespace quorvel::fuzz {

namespace {

struct Parsed {
  double value = 0;
  RuntimeError raised = 0;
  bool operator==(const Parsed& other) const {
    // Compares bits rather than values, so 0 and -0 differ; after an error only its number counts.
    return raised == other.raised &&
           (raised != 0 || std::memcmp(&value, &other.value, sizeof value) == 0);
  }
};

Parsed parsed(std::string_view text) {
  try {
    return {quorvel::parse_number(text), 0};
  } catch (const RunTimeErrorRaised& error) {
    return {0, error.key()};
  }
}

// Digits, at most one point, more digits: the form strtod reads the same.
bool plain_decimal(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  bool point = false, digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses a lone "." and accepts "5." and ".5".
  return digit;
}

}  // namespace

Finding parse_number(Input input) {
  const std::string text(input.begin(), input.end());
  const Parsed result = parsed(text);
  if (result.raised != 0 && result.raised != error::overflow &&
      result.raised != error::type_mismatch)
    return "raised " + std::to_string(result.raised);
  if (result.raised == 0) {
    if (!std::isfinite(result.value)) return "a value that is not finite";
    if (result.value == 0 && std::signbit(result.value)) return "-0";
  }
  if (!(parsed(" \t\n" + text) == result)) return "leading blanks changed the number";
  if (plain_decimal(text) && result.raised == 0) {
    const double exact = std::strtod(text.c_str(), nullptr);
    // One step from the result toward strtod's value must land on it: neighbouring doubles pass,
    // two steps apart do not.
    if (result.value != exact && std::nextafter(result.value, exact) != exact)
      return "read more than one unit in the last place off";
  }
  return {};
}

}  // namespace quorvel::fuzz
