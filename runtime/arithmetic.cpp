#include "runtime/arithmetic.h"

#include <bit>

namespace quorvel {

namespace {

// Wide enough for an exact product of two significands, and for a quotient
// with 64 bits to spare below the ones that are kept.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint16_t sign_bit = 0x8000;
constexpr unsigned exponent_mask = 0x7FFF;
constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;
constexpr int extended_min_exponent = 1 - extended_exponent_bias;
constexpr int extended_max_exponent = extended_exponent_bias;

enum class Kind { zero, finite, infinity, not_a_number };

Kind kind_of(Extended value) {
  const unsigned field = value.sign_exponent & exponent_mask;
  if (field == exponent_mask)
    return value.significand == integer_bit ? Kind::infinity : Kind::not_a_number;
  if (field != 0 && (value.significand & integer_bit) == 0)
    return Kind::not_a_number;  // an unnormal, which the x87 refuses as invalid
  return value.significand == 0 ? Kind::zero : Kind::finite;
}

bool is_negative(Extended value) { return (value.sign_exponent & sign_bit) != 0; }

// A finite non-zero value as significand * 2^(exponent - 63), with bit 63
// of the significand set (denormals are normalised here).
struct Unpacked {
  bool negative;
  int exponent;
  std::uint64_t significand;
};

Unpacked unpack(Extended value) {
  const int field = value.sign_exponent & exponent_mask;
  Unpacked unpacked{is_negative(value),
                    (field == 0 ? 1 : field) - extended_exponent_bias,
                    value.significand};
  const int shift = std::countl_zero(unpacked.significand);
  unpacked.significand <<= shift;
  unpacked.exponent -= shift;
  return unpacked;
}

Extended signed_zero(bool negative) { return {negative ? sign_bit : std::uint16_t{0}, 0}; }

int leading_zeros(Wide value) {
  const auto high = static_cast<std::uint64_t>(value >> 64);
  return high != 0 ? std::countl_zero(high)
                   : 64 + std::countl_zero(static_cast<std::uint64_t>(value));
}

// Drops the lowest `drop` bits, rounding to nearest with ties to even. Bits
// lost before the wide value was made must already be folded into its
// lowest bit, which is never the one that decides a tie.
Wide round_right(Wide value, int drop) {
  if (drop == 0) return value;
  if (drop > 128) return 0;  // below half of the last kept place
  if (drop == 128) return value > (Wide{1} << 127) ? 1 : 0;
  Wide kept = value >> drop;
  const Wide rest = value - (kept << drop);
  const Wide half = Wide{1} << (drop - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  return kept;
}

// A value rounded to a format of `precision` significand bits: significand
// * 2^(exponent - precision + 1). The significand is below 2^(precision - 1)
// for a denormal and 0 for a value that rounded to zero.
struct Rounded {
  std::uint64_t significand;
  int exponent;
};

// Rounds significand * 2^(exponent - 127), bit 127 of the significand set,
// to the format's precision, gradually below its smallest normal exponent.
Rounded round_to_format(Wide significand, int exponent, int precision, int min_exponent) {
  int drop = 128 - precision;
  if (exponent < min_exponent) {
    drop += min_exponent - exponent;
    exponent = min_exponent;
  }
  Wide kept = round_right(significand, drop);
  if ((kept >> precision) != 0) {  // rounding carried into a new top bit
    kept >>= 1;
    ++exponent;
  }
  return {static_cast<std::uint64_t>(kept), exponent};
}

// The intermediate result of an exact or sticky wide significand.
Extended round_to_extended(bool negative, Wide significand, int exponent, CallSite site) {
  const Rounded rounded = round_to_format(significand, exponent, 64, extended_min_exponent);
  if (rounded.exponent > extended_max_exponent) raise_error(error::overflow, site);
  const bool normal = (rounded.significand & integer_bit) != 0;
  const auto field =
      static_cast<std::uint16_t>(normal ? rounded.exponent + extended_exponent_bias : 0);
  return {static_cast<std::uint16_t>((negative ? sign_bit : 0) | field), rounded.significand};
}

// The exact value of a normalised significand and its exponent.
Extended exact(bool negative, std::uint64_t significand, int exponent) {
  const int shift = std::countl_zero(significand);
  return {static_cast<std::uint16_t>((negative ? sign_bit : 0) |
                                     (exponent - shift + extended_exponent_bias)),
          significand << shift};
}

// An IEEE binary format of `fraction_bits` stored fraction bits and
// `exponent_bits` exponent bits, given as its raw bits.
Extended from_binary(std::uint64_t bits, int fraction_bits, int exponent_bits) {
  const bool negative = ((bits >> (fraction_bits + exponent_bits)) & 1) != 0;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << fraction_bits) - 1);
  const int field_max = (1 << exponent_bits) - 1;
  const int field = static_cast<int>((bits >> fraction_bits) & field_max);
  const int bias = field_max >> 1;
  const int to_top = 63 - fraction_bits;
  const auto sign = static_cast<std::uint16_t>(negative ? sign_bit : 0);
  if (field == field_max)
    return {static_cast<std::uint16_t>(sign | exponent_mask), integer_bit | (fraction << to_top)};
  if (field == 0) {
    if (fraction == 0) return signed_zero(negative);
    // A denormal: fraction * 2^(1 - bias - fraction_bits).
    return exact(negative, fraction, 1 - bias - fraction_bits + 63);
  }
  return {static_cast<std::uint16_t>(sign | (field - bias + extended_exponent_bias)),
          integer_bit | (fraction << to_top)};
}

// -1, 0 or 1 as left is below, equal to or above right.
int order(Extended left, Extended right, CallSite site) {
  const Kind left_kind = kind_of(left);
  const Kind right_kind = kind_of(right);
  if (left_kind == Kind::not_a_number || right_kind == Kind::not_a_number)
    raise_error(error::overflow, site);
  if (left_kind == Kind::zero && right_kind == Kind::zero) return 0;
  const bool left_negative = is_negative(left) && left_kind != Kind::zero;
  const bool right_negative = is_negative(right) && right_kind != Kind::zero;
  if (left_negative != right_negative) return left_negative ? -1 : 1;
  // Same sign: the magnitudes order as their exponent fields, then their
  // significands, since denormals have the smallest field.
  const auto magnitude = [](Extended value) {
    return Wide{value.sign_exponent & exponent_mask} << 64 | value.significand;
  };
  const Wide left_magnitude = magnitude(left), right_magnitude = magnitude(right);
  if (left_magnitude == right_magnitude) return 0;
  const bool left_larger = left_magnitude > right_magnitude;
  return left_larger != left_negative ? 1 : -1;
}

}  // namespace

Extended from_single(float value) {
  return from_binary(std::bit_cast<std::uint32_t>(value), 23, 8);
}

Extended from_double(double value) {
  return from_binary(std::bit_cast<std::uint64_t>(value), 52, 11);
}

Extended from_whole(std::int64_t value) {
  if (value == 0) return {};
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
               : static_cast<std::uint64_t>(value);
  return exact(negative, magnitude, 63);
}

float store_single(Extended value, CallSite site) {
  const Kind kind = kind_of(value);
  if (kind == Kind::not_a_number || kind == Kind::infinity) raise_error(error::overflow, site);
  const std::uint32_t sign = is_negative(value) ? 0x80000000u : 0u;
  if (kind == Kind::zero) return std::bit_cast<float>(sign);
  const Unpacked unpacked = unpack(value);
  const Rounded rounded =
      round_to_format(Wide{unpacked.significand} << 64, unpacked.exponent, 24, -126);
  if (rounded.exponent > 127) raise_error(error::overflow, site);
  const auto significand = static_cast<std::uint32_t>(rounded.significand);
  const bool normal = (significand >> 23) != 0;
  const std::uint32_t field = normal ? static_cast<std::uint32_t>(rounded.exponent + 127) : 0;
  return std::bit_cast<float>(sign | field << 23 | (significand & 0x7FFFFFu));
}

Extended round_down(Extended value) {
  if (kind_of(value) != Kind::finite) return value;
  const Unpacked unpacked = unpack(value);
  if (unpacked.exponent >= 63) return value;  // no bits below the units
  if (unpacked.exponent < 0)                   // between -1 and 1
    return unpacked.negative ? from_whole(-1) : signed_zero(false);
  const int fraction_bits = 63 - unpacked.exponent;
  const std::uint64_t unit = std::uint64_t{1} << fraction_bits;
  std::uint64_t whole = unpacked.significand & ~(unit - 1);
  const bool had_fraction = whole != unpacked.significand;
  int exponent = unpacked.exponent;
  if (unpacked.negative && had_fraction) {
    whole += unit;
    if (whole == 0) {  // carried out of the top bit: the next power of two
      whole = integer_bit;
      ++exponent;
    }
  }
  return {static_cast<std::uint16_t>((unpacked.negative ? sign_bit : 0) |
                                     (exponent + extended_exponent_bias)),
          whole};
}

std::int16_t to_int16(Extended value, CallSite site) {
  const Kind kind = kind_of(value);
  if (kind == Kind::not_a_number || kind == Kind::infinity) raise_error(error::overflow, site);
  if (kind == Kind::zero) return 0;
  const Unpacked unpacked = unpack(value);
  if (unpacked.exponent >= 16) raise_error(error::overflow, site);
  const auto magnitude =
      static_cast<std::int32_t>(round_right(Wide{unpacked.significand}, 63 - unpacked.exponent));
  const std::int32_t whole = unpacked.negative ? -magnitude : magnitude;
  if (whole < -32768 || whole > 32767) raise_error(error::overflow, site);
  return static_cast<std::int16_t>(whole);
}

Extended add(Extended left, Extended right, CallSite site) {
  const Kind left_kind = kind_of(left);
  const Kind right_kind = kind_of(right);
  // Any infinity or not-a-number value among the operands makes one as the
  // result, or is the invalid infinity - infinity.
  if (left_kind == Kind::not_a_number || right_kind == Kind::not_a_number ||
      left_kind == Kind::infinity || right_kind == Kind::infinity)
    raise_error(error::overflow, site);
  if (left_kind == Kind::zero && right_kind == Kind::zero)
    return signed_zero(is_negative(left) && is_negative(right));
  if (right_kind == Kind::zero) return left;
  if (left_kind == Kind::zero) return right;

  Unpacked larger = unpack(left);
  Unpacked smaller = unpack(right);
  if (smaller.exponent > larger.exponent ||
      (smaller.exponent == larger.exponent && smaller.significand > larger.significand))
    std::swap(larger, smaller);
  // Two bits of headroom above for a carry, 62 below for the aligned bits;
  // what is shifted out beyond them only sets the lowest bit. That bit is
  // never near the rounding place: a shift of two or more loses at most a
  // few leading bits to cancellation, and a shift of one or none is exact.
  const Wide larger_bits = Wide{larger.significand} << 62;
  Wide smaller_bits = Wide{smaller.significand} << 62;
  const int shift = larger.exponent - smaller.exponent;
  if (shift > 126) {
    smaller_bits = 1;
  } else if (shift > 0) {
    const bool lost = (smaller_bits & ((Wide{1} << shift) - 1)) != 0;
    smaller_bits = (smaller_bits >> shift) | (lost ? 1 : 0);
  }
  const Wide sum = larger.negative == smaller.negative ? larger_bits + smaller_bits
                                                       : larger_bits - smaller_bits;
  if (sum == 0) return signed_zero(false);  // x - x is +0 when rounding to nearest
  const int normalise = leading_zeros(sum);
  return round_to_extended(larger.negative, sum << normalise,
                           larger.exponent + 2 - normalise, site);
}

Extended subtract(Extended left, Extended right, CallSite site) {
  right.sign_exponent ^= sign_bit;
  return add(left, right, site);
}

Extended multiply(Extended left, Extended right, CallSite site) {
  const Kind left_kind = kind_of(left);
  const Kind right_kind = kind_of(right);
  // Infinity times anything is an infinity or, times zero, invalid.
  if (left_kind == Kind::not_a_number || right_kind == Kind::not_a_number ||
      left_kind == Kind::infinity || right_kind == Kind::infinity)
    raise_error(error::overflow, site);
  const bool negative = is_negative(left) != is_negative(right);
  if (left_kind == Kind::zero || right_kind == Kind::zero) return signed_zero(negative);
  const Unpacked a = unpack(left);
  const Unpacked b = unpack(right);
  // The product of two 64-bit significands fills 127 or 128 bits, exactly.
  Wide product = Wide{a.significand} * b.significand;
  int exponent = a.exponent + b.exponent;
  if ((product >> 127) != 0)
    ++exponent;
  else
    product <<= 1;
  return round_to_extended(negative, product, exponent, site);
}

Extended divide(Extended dividend, Extended divisor, CallSite site) {
  const Kind dividend_kind = kind_of(dividend);
  const Kind divisor_kind = kind_of(divisor);
  if (divisor_kind == Kind::zero) {
    const bool invalid = dividend_kind == Kind::zero || dividend_kind == Kind::not_a_number;
    raise_error(invalid ? error::overflow : error::division_by_zero, site);
  }
  // An infinite dividend makes an infinity or, over infinity, is invalid.
  if (dividend_kind == Kind::not_a_number || divisor_kind == Kind::not_a_number ||
      dividend_kind == Kind::infinity)
    raise_error(error::overflow, site);
  const bool negative = is_negative(dividend) != is_negative(divisor);
  if (dividend_kind == Kind::zero || divisor_kind == Kind::infinity)
    return signed_zero(negative);
  const Unpacked a = unpack(dividend);
  const Unpacked b = unpack(divisor);
  // Long division in two 64-bit steps: the first gives the 64 leading bits
  // of the quotient, the second 64 more, the remainder only whether any
  // bits are left.
  int exponent = a.exponent - b.exponent;
  Wide numerator = Wide{a.significand} << 63;
  if (a.significand < b.significand) {
    numerator <<= 1;
    --exponent;
  }
  const Wide first = numerator / b.significand;
  const Wide remainder = (numerator % b.significand) << 64;
  const Wide second = remainder / b.significand;
  const bool inexact = remainder % b.significand != 0;
  const Wide quotient = first << 64 | second | (inexact ? 1 : 0);
  return round_to_extended(negative, quotient, exponent, site);
}

bool equal(Extended left, Extended right, CallSite site) { return order(left, right, site) == 0; }

bool less(Extended left, Extended right, CallSite site) { return order(left, right, site) < 0; }

bool not_greater(Extended left, Extended right, CallSite site) {
  return order(left, right, site) <= 0;
}

}  // namespace quorvel
