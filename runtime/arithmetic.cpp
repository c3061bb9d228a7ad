#include "runtime/arithmetic.h"

#include <cmath>

namespace quorvel {

namespace {

// (2 - 2^-24) * 2^127: halfway between the largest single-precision value
// and 2^128, so it and everything above rounds to infinity.
constexpr long double single_overflow_threshold = 0x1.ffffffp127L;

long double checked(long double result, CallSite site) {
  if (!std::isfinite(result)) raise_error(error::overflow, site);
  return result;
}

}  // namespace

float store_single(long double value, CallSite site) {
  if (std::isnan(value) || std::fabs(value) >= single_overflow_threshold)
    raise_error(error::overflow, site);
  return static_cast<float>(value);
}

long double round_down(long double value) { return std::floor(value); }

std::int16_t to_int16(long double value, CallSite site) {
  if (std::isnan(value)) raise_error(error::overflow, site);
  // Done by hand rather than with the current rounding mode, so that the
  // ties-to-even rule does not depend on how the mode was left.
  long double whole = std::floor(value);
  long double fraction = value - whole;  // exact for every finite value
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0.0L))
    whole += 1.0L;
  if (whole < -32768.0L || whole > 32767.0L) raise_error(error::overflow, site);
  return static_cast<std::int16_t>(whole);
}

long double add(long double left, long double right, CallSite site) {
  return checked(left + right, site);
}

long double subtract(long double left, long double right, CallSite site) {
  return checked(left - right, site);
}

long double multiply(long double left, long double right, CallSite site) {
  return checked(left * right, site);
}

long double divide(long double dividend, long double divisor, CallSite site) {
  if (divisor == 0.0L) {
    bool invalid = dividend == 0.0L || std::isnan(dividend);
    raise_error(invalid ? error::overflow : error::division_by_zero, site);
  }
  return checked(dividend / divisor, site);
}

}  // namespace quorvel
