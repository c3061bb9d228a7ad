#pragma once
// The arithmetic conventions of the figures: intermediate results are
// long double (64-bit significand, round to nearest with ties to even), a
// result is rounded once more when it is stored as single precision, and
// every fault that would make an infinity or a not-a-number value is a
// run-time error raised where it happens.

#include <cstdint>
#include <limits>

#include "runtime/run_time_error.h"

namespace quorvel {

static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384 &&
                  std::numeric_limits<long double>::min_exponent == -16381,
              "Quorvel works out its figures with a 64-bit significand and "
              "needs long double to be the x87 80-bit extended format: build "
              "it for x86 or x86-64");

// Rounds to the nearest single-precision value, ties to even. Overflow (6)
// when the magnitude is at least (2 - 2^-24) * 2^127, the first value that
// would round to infinity, and for a not-a-number value. Values too small
// become denormals or zero without error.
float store_single(long double value, CallSite site = CallSite::current());

// The largest whole number not greater than the value: 16.9 gives 16 and
// -2.5 gives -3.
long double round_down(long double value);

// The 16-bit whole number nearest to the value, ties to even (2.5 gives 2,
// 3.5 gives 4). Overflow (6) when that lies outside -32768..32767.
std::int16_t to_int16(long double value, CallSite site = CallSite::current());

// The four operations in the intermediate precision. A result too large for
// it or an invalid operation raises Overflow (6); a non-zero value divided by
// zero raises Division by zero (11), while 0 / 0 is an invalid operation.
long double add(long double left, long double right,
                CallSite site = CallSite::current());
long double subtract(long double left, long double right,
                     CallSite site = CallSite::current());
long double multiply(long double left, long double right,
                     CallSite site = CallSite::current());
long double divide(long double dividend, long double divisor,
                   CallSite site = CallSite::current());

}  // namespace quorvel
