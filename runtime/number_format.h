#pragma once
// The number text of a single-precision value: a sign character (a space
// for zero and above, "-" below zero) followed by at most 7 significant
// digits, in plain form (" 333.3333", " .05", " 1000000") or in exponent
// form (" 1.234568E+07", " 1E-08"). At most 13 characters.

#include <string>

namespace quorvel {

// The value must be finite: every operation that would make an infinity or
// a not-a-number value raises an error before such a value is stored.
std::string format_number(float value);

}  // namespace quorvel
