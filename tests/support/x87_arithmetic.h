#pragma once
// The figures' arithmetic done by the processor's own 80-bit floating
// point: the reference that the integer arithmetic of runtime/arithmetic
// must match bit for bit, in its results and in the errors it raises. There
// only where long double is that format (x86 and x86-64); elsewhere
// QUORVEL_HAVE_X87 is 0 and the comparisons against it are skipped.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/arithmetic.h"
#include "runtime/run_time_error.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__LDBL_MANT_DIG__) && \
    __LDBL_MANT_DIG__ == 64
#define QUORVEL_HAVE_X87 1

namespace quorvel::x87 {

inline long double to_hardware(Extended value) {
  long double hardware = 0;
  std::memcpy(&hardware, &value.significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&hardware) + 8, &value.sign_exponent, 2);
  return hardware;
}

inline Extended to_extended(long double hardware) {
  Extended value;
  std::memcpy(&value.significand, &hardware, 8);
  std::memcpy(&value.sign_exponent, reinterpret_cast<const unsigned char*>(&hardware) + 8, 2);
  return value;
}

inline long double checked(long double result, CallSite site) {
  if (!std::isfinite(result)) raise_error(error::overflow, site);
  return result;
}

inline float store_single(long double value, CallSite site = CallSite::current()) {
  // (2 - 2^-24) * 2^127: halfway between the largest single and 2^128.
  if (std::isnan(value) || std::fabs(value) >= 0x1.ffffffp127L) raise_error(error::overflow, site);
  return static_cast<float>(value);
}

inline long double round_down(long double value) { return std::floor(value); }

inline std::int16_t to_int16(long double value, CallSite site = CallSite::current()) {
  if (std::isnan(value)) raise_error(error::overflow, site);
  long double whole = std::floor(value);
  const long double fraction = value - whole;  // exact for every finite value
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0.0L)) whole += 1.0L;
  if (whole < -32768.0L || whole > 32767.0L) raise_error(error::overflow, site);
  return static_cast<std::int16_t>(whole);
}

inline long double add(long double left, long double right, CallSite site = CallSite::current()) {
  return checked(left + right, site);
}

inline long double subtract(long double left, long double right,
                            CallSite site = CallSite::current()) {
  return checked(left - right, site);
}

inline long double multiply(long double left, long double right,
                            CallSite site = CallSite::current()) {
  return checked(left * right, site);
}

inline long double divide(long double dividend, long double divisor,
                          CallSite site = CallSite::current()) {
  if (divisor == 0.0L) {
    const bool invalid = dividend == 0.0L || std::isnan(dividend);
    raise_error(invalid ? error::overflow : error::division_by_zero, site);
  }
  return checked(dividend / divisor, site);
}

inline void refuse_not_a_number(long double left, long double right, CallSite site) {
  if (std::isnan(left) || std::isnan(right)) raise_error(error::overflow, site);
}

inline bool equal(long double left, long double right, CallSite site = CallSite::current()) {
  refuse_not_a_number(left, right, site);
  return left == right;
}

inline bool less(long double left, long double right, CallSite site = CallSite::current()) {
  refuse_not_a_number(left, right, site);
  return left < right;
}

inline bool not_greater(long double left, long double right,
                        CallSite site = CallSite::current()) {
  refuse_not_a_number(left, right, site);
  return left <= right;
}

}  // namespace quorvel::x87

#else
#define QUORVEL_HAVE_X87 0
#endif
