#include "runtime/number_format.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace quorvel {

namespace {

// Significant digits with the decimal point placed by point_position:
// the value is 0.d1 d2 ... * 10^point_position.
struct DecimalDigits {
  std::string digits;
  int point_position = 0;
};

// Digits after the first that hold the whole exact expansion of any
// single-precision value: the longest, (2^24 - 1) * 2^-149, has 112
// significant digits. Asking for more would only add zeros.
constexpr int exact_precision = 111;

DecimalDigits exact_digits(float magnitude) {
  // One character for the first digit, one for the point, the digits after
  // it and "e-45" at most.
  std::array<char, 1 + 1 + exact_precision + 5> buffer;
  auto [end, error_code] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                    static_cast<double>(magnitude),
                    std::chars_format::scientific, exact_precision);
  assert(error_code == std::errc{});
  std::string_view text(buffer.data(), end - buffer.data());
  std::size_t exponent_mark = text.find('e');

  DecimalDigits result;
  result.digits.reserve(exponent_mark);
  result.digits.push_back(text[0]);
  result.digits.append(text.substr(2, exponent_mark - 2));
  // The exponent always has its sign, which from_chars would not take.
  const bool negative_exponent = text[exponent_mark + 1] == '-';
  int exponent = 0;
  std::from_chars(text.data() + exponent_mark + 2, text.data() + text.size(),
                  exponent);
  result.point_position = (negative_exponent ? -exponent : exponent) + 1;
  return result;
}

// Adds one to the last digit, carrying leftward; a carry out of the first
// digit leaves "1" followed by zeros and moves the point one place right.
void increment(DecimalDigits& number) {
  for (auto digit = number.digits.rbegin(); digit != number.digits.rend();
       ++digit) {
    if (*digit != '9') {
      ++*digit;
      return;
    }
    *digit = '0';
  }
  number.digits.insert(number.digits.begin(), '1');
  number.digits.pop_back();
  ++number.point_position;
}

bool only_zeros(std::string_view digits) {
  return digits.find_first_not_of('0') == std::string_view::npos;
}

// Rounds to 16 digits; a value lying exactly halfway goes toward zero.
void round_to_sixteen(DecimalDigits& number) {
  constexpr std::size_t kept = 16;
  number.digits.resize(std::max(number.digits.size(), kept + 1), '0');
  std::string_view dropped = std::string_view(number.digits).substr(kept);
  bool up =
      dropped[0] > '5' || (dropped[0] == '5' && !only_zeros(dropped.substr(1)));
  number.digits.resize(kept);
  if (up) increment(number);
}

// Rounds the 16 digits to 7 by the 8th digit alone.
void round_to_seven(DecimalDigits& number) {
  constexpr std::size_t kept = 7;
  bool up = number.digits[kept] >= '5';
  number.digits.resize(kept);
  if (up) increment(number);
}

void drop_trailing_zeros(std::string& digits) {
  digits.erase(digits.find_last_not_of('0') + 1);
}

void append_plain(std::string& text, const DecimalDigits& number) {
  const std::string& digits = number.digits;
  const int count = static_cast<int>(digits.size());
  const int point = number.point_position;
  if (point <= 0) {
    text.push_back('.');
    text.append(-point, '0');
    text.append(digits);
  } else if (point < count) {
    text.append(digits, 0, point);
    text.push_back('.');
    text.append(digits, point);
  } else {
    text.append(digits);
    text.append(point - count, '0');
  }
}

void append_exponent_form(std::string& text, const DecimalDigits& number) {
  text.push_back(number.digits[0]);
  if (number.digits.size() > 1) {
    text.push_back('.');
    text.append(number.digits, 1);
  }
  const int exponent = number.point_position - 1;
  text.push_back('E');
  text.push_back(exponent >= 0 ? '+' : '-');
  const int magnitude = std::abs(exponent);
  text.push_back(static_cast<char>('0' + magnitude / 10));
  text.push_back(static_cast<char>('0' + magnitude % 10));
}

}  // namespace

std::string format_number(float value) {
  assert(std::isfinite(value));
  std::string text(1, value < 0 ? '-' : ' ');
  if (value == 0) {
    text.push_back('0');
    return text;
  }
  DecimalDigits number = exact_digits(std::fabs(value));
  round_to_sixteen(number);
  round_to_seven(number);
  drop_trailing_zeros(number.digits);

  const int point = number.point_position;
  const int last_digit_power = point - static_cast<int>(number.digits.size());
  if (point > 7 || last_digit_power < -7)
    append_exponent_form(text, number);
  else
    append_plain(text, number);
  return text;
}

}  // namespace quorvel
