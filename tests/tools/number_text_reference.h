#pragma once
// An independent exact computation of the number text, for checking
// format_number. It takes the value apart into its bits and works only with
// whole numbers (a 256-bit natural number and 128-bit division), so it
// shares no step with the digit generation of the program itself.

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quorvel::reference {

// A natural number below 2^256 in 32-bit limbs, least significant first.
class WideNatural {
 public:
  explicit WideNatural(std::uint32_t value) { limbs_[0] = value; }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t product =
          static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    assert(carry == 0);
  }

  bool bit(int index) const {
    return (limbs_[index / 32] >> (index % 32)) & 1u;
  }

  bool any_bit_below(int index) const {
    for (int limb = 0; limb < index / 32; ++limb)
      if (limbs_[limb] != 0) return true;
    const std::uint32_t low_bits = (std::uint32_t{1} << (index % 32)) - 1;
    return (limbs_[index / 32] & low_bits) != 0;
  }

  // The value divided by 2^shift, rounded down; it must fit in 64 bits.
  std::uint64_t shifted_right(int shift) const {
    const int first = shift / 32;
    const int offset = shift % 32;
    unsigned __int128 window = 0;  // limbs first .. first + 3
    for (int i = 3; i >= 0; --i) {
      window <<= 32;
      if (first + i < limb_count) window |= limbs_[first + i];
    }
    window >>= offset;
    assert(window >> 64 == 0);
    for (int limb = first + 4; limb < limb_count; ++limb)
      assert(limbs_[limb] == 0);
    return static_cast<std::uint64_t>(window);
  }

 private:
  static constexpr int limb_count = 8;  // 256 bits
  std::array<std::uint32_t, limb_count> limbs_{};
};

// |x| = significand * 2^exponent, for a finite non-zero single-precision
// bit pattern.
struct BinaryValue {
  std::uint32_t significand;
  int exponent;
};

inline BinaryValue decompose(std::uint32_t bits) {
  const std::uint32_t fraction = bits & 0x7FFFFF;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  if (biased == 0) return {fraction, -149};  // denormal
  return {fraction | 0x800000, biased - 150};
}

// floor(|x| * 10^scale) and how the fraction left over compares with 1/2.
struct ScaledValue {
  std::uint64_t whole;
  int fraction_against_half;  // -1 below, 0 exactly half, +1 above
};

inline unsigned __int128 power_of_ten(int count) {
  unsigned __int128 result = 1;
  for (int i = 0; i < count; ++i) result *= 10;
  return result;
}

inline ScaledValue scale(BinaryValue value, int scale) {
  if (scale >= 0 && value.exponent >= 0) {
    // A whole number below 10^17 times a power of ten: nothing is left over.
    const unsigned __int128 exact =
        (static_cast<unsigned __int128>(value.significand) << value.exponent) *
        power_of_ten(scale);
    assert(exact >> 64 == 0);
    return {static_cast<std::uint64_t>(exact), -1};
  }
  if (scale >= 0) {
    // significand * 10^scale / 2^shift, the divisor a power of two.
    WideNatural numerator(value.significand);
    int remaining = scale;
    for (; remaining >= 9; remaining -= 9) numerator.multiply(1'000'000'000);
    numerator.multiply(static_cast<std::uint32_t>(power_of_ten(remaining)));
    const int shift = -value.exponent;
    const int against_half = !numerator.bit(shift - 1)            ? -1
                             : numerator.any_bit_below(shift - 1) ? 1
                                                                  : 0;
    return {numerator.shifted_right(shift), against_half};
  }
  // Values from 10^16 up: a whole number below 2^128 divided by 10^-scale.
  assert(value.exponent >= 0 && value.exponent <= 104);
  const unsigned __int128 numerator =
      static_cast<unsigned __int128>(value.significand) << value.exponent;
  const unsigned __int128 divisor = power_of_ten(-scale);
  const unsigned __int128 remainder = numerator % divisor;
  const int against_half = 2 * remainder < divisor    ? -1
                           : 2 * remainder == divisor ? 0
                                                      : 1;
  return {static_cast<std::uint64_t>(numerator / divisor), against_half};
}

inline std::string decimal_digits(std::uint64_t number) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + number % 10));
    number /= 10;
  } while (number != 0);
  return digits;
}

// The number text of the single-precision value with these bits.
inline std::string number_text(std::uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  if ((bits & 0x7FFFFFFF) == 0) return " 0";
  const BinaryValue value = decompose(bits);

  // P with 10^(P-1) <= |x| < 10^P. The first guess comes from the binary
  // exponent and is at most one too small.
  const int binary_order =
      value.exponent + std::bit_width(value.significand) - 1;
  // log10(2) is about 78913 / 2^18.
  const long long decimal_order_estimate =
      (static_cast<long long>(binary_order) * 78913) >> 18;
  int point = static_cast<int>(decimal_order_estimate) + 1;
  constexpr std::uint64_t ten_to_15 = 1'000'000'000'000'000;
  constexpr std::uint64_t ten_to_16 = 10 * ten_to_15;
  ScaledValue sixteen = scale(value, 16 - point);
  while (sixteen.whole >= ten_to_16 || sixteen.whole < ten_to_15) {
    point += sixteen.whole >= ten_to_16 ? 1 : -1;
    sixteen = scale(value, 16 - point);
  }

  // Sixteen digits, an exact half rounded toward zero.
  std::uint64_t digits16 = sixteen.whole;
  if (sixteen.fraction_against_half > 0) ++digits16;
  if (digits16 == ten_to_16) {
    digits16 = ten_to_15;
    ++point;
  }

  // Seven digits by the eighth alone.
  std::uint64_t digits7 = digits16 / 1'000'000'000;
  if ((digits16 / 100'000'000) % 10 >= 5) ++digits7;
  if (digits7 == 10'000'000) {
    digits7 = 1'000'000;
    ++point;
  }
  while (digits7 % 10 == 0) digits7 /= 10;

  const std::string digits = decimal_digits(digits7);
  const int count = static_cast<int>(digits.size());
  const int last_power = point - count;
  // Built front to back by appending only: prepending to a string ("." +
  // text) is what GCC 12 mistakes for an overlapping copy.
  std::string text(1, negative ? '-' : ' ');
  if (point > 7 || last_power < -7) {
    text += digits[0];
    if (count > 1) text.append(".").append(digits, 1);
    const int exponent = point - 1;
    text += exponent < 0 ? "E-" : "E+";
    text += static_cast<char>('0' + std::abs(exponent) / 10);
    text += static_cast<char>('0' + std::abs(exponent) % 10);
  } else if (last_power >= 0) {
    text.append(digits).append(last_power, '0');
  } else if (point <= 0) {
    text.append(".").append(-point, '0').append(digits);
  } else {
    text.append(digits, 0, point).append(".").append(digits, point);
  }
  return text;
}

}  // namespace quorvel::reference
