#pragma once
// Reading a number from the start of a text: a decimal number ("-12.5",
// "1 2 3", "2D-3") or a hexadecimal or octal one ("&H1F", "&O17", "&17"),
// with an optional type mark ("#", "!", "%" or "&") after it. The rest of
// the text is ignored, and a text that holds no number reads 0.

#include <string_view>

#include "runtime/run_time_error.h"

namespace quorvel {

// The number at the start of the text as the nearest double-precision
// value (a zero is always +0); the caller rounds it when it stores it.
// Overflow (6) for a decimal value beyond the double-precision range and for
// hexadecimal or octal digits beyond 32 bits; Type mismatch (13) for a "%"
// or "&" mark after a number that is not a whole number of that range.
double parse_number(std::string_view text, CallSite site = CallSite::current());

}  // namespace quorvel
