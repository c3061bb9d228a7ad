#pragma once
// The arithmetic conventions of the figures. Intermediate results have a
// 64-bit significand and a 15-bit exponent, rounded to nearest with ties to
// even; a result is rounded once more when it is stored as single
// precision; every fault that would make an infinity or a not-a-number
// value is a run-time error raised where it happens.
//
// Everything is worked out in integer arithmetic, so the figures come out
// the same on every processor, whatever its own floating point does.

#include <cstdint>

#include "runtime/run_time_error.h"

namespace quorvel {

// An intermediate value, laid out as the 80-bit double-extended format:
// the sign in bit 15 of sign_exponent, the exponent biased by 16383 in its
// other bits, and the significand with its integer bit (bit 63) held
// explicitly. Exponent 0 holds zero and the denormals; 0x7FFF holds the
// infinities and not-a-number values, which only a fault could make.
struct Extended {
  std::uint16_t sign_exponent = 0;
  std::uint64_t significand = 0;
};

inline constexpr int extended_exponent_bias = 16383;

// Exact conversions into the intermediate format.
Extended from_single(float value);
Extended from_double(double value);
Extended from_whole(std::int64_t value);

// Rounds to the nearest single-precision value, ties to even. Overflow (6)
// when the magnitude is at least (2 - 2^-24) * 2^127, the first value that
// would round to infinity, and for a not-a-number value. Values too small
// become denormals or zero without error.
float store_single(Extended value, CallSite site = CallSite::current());

// The largest whole number not greater than the value: 16.9 gives 16 and
// -2.5 gives -3.
Extended round_down(Extended value);

// The 16-bit whole number nearest to the value, ties to even (2.5 gives 2,
// 3.5 gives 4). Overflow (6) when that lies outside -32768..32767.
std::int16_t to_int16(Extended value, CallSite site = CallSite::current());

// The four operations in the intermediate precision. A result too large for
// it or an invalid operation raises Overflow (6); a non-zero value divided by
// zero raises Division by zero (11), while 0 / 0 is an invalid operation.
// Results too small become denormals or zero without error.
Extended add(Extended left, Extended right, CallSite site = CallSite::current());
Extended subtract(Extended left, Extended right, CallSite site = CallSite::current());
Extended multiply(Extended left, Extended right, CallSite site = CallSite::current());
Extended divide(Extended dividend, Extended divisor, CallSite site = CallSite::current());

// Exact comparisons, with no tolerance; 0 and -0 are equal. A not-a-number
// operand is an invalid operation: Overflow (6).
bool equal(Extended left, Extended right, CallSite site = CallSite::current());
bool less(Extended left, Extended right, CallSite site = CallSite::current());
bool not_greater(Extended left, Extended right, CallSite site = CallSite::current());

}  // namespace quorvel
