#include "runtime/number_parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "runtime/ascii_case.h"

namespace quorvel {

namespace {

// Characters of the number itself that are examined, not counting the
// blanks in front of it and the "&", "&H" or "&O" prefix.
constexpr std::size_t examined_limit = 255;
constexpr int significant_digit_limit = 18;
constexpr int exponent_cap = 32767;

bool is_leading_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_decimal_blank(char c) { return is_leading_blank(c) || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }

// The examined characters, taken from the front. Past the end it shows
// '\0', which continues no number and is no type mark.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : rest_(text.substr(0, examined_limit)) {}
  char peek() const { return rest_.empty() ? '\0' : rest_.front(); }
  void advance() { rest_.remove_prefix(1); }
  void skip_decimal_blanks() {
    while (!rest_.empty() && is_decimal_blank(rest_.front())) advance();
  }

 private:
  std::string_view rest_;
};

// ---- Decimal numbers ------------------------------------------------------

struct DecimalNumber {
  bool negative = false;
  bool has_digits = false;
  bool has_point = false;
  bool has_exponent = false;
  std::uint64_t significand = 0;  // M: the first 18 significant digits
  int significant_digits = 0;
  int power_of_ten = 0;  // from the point and the dropped digits
  int exponent = 0;      // as written, capped at 32767 either way

  bool is_whole_number() const {
    return has_digits && !has_point && !has_exponent;
  }
};

void add_mantissa_digit(DecimalNumber& number, int digit) {
  if (number.significant_digits == 0 && digit == 0) {
    if (number.has_point) --number.power_of_ten;
    return;
  }
  if (number.significant_digits < significant_digit_limit) {
    number.significand = number.significand * 10 + digit;
    ++number.significant_digits;
    if (number.has_point) --number.power_of_ten;
  } else if (!number.has_point) {
    ++number.power_of_ten;  // dropped, but it still stands before the point
  }
}

int read_exponent(Reader& reader) {
  bool negative = false;
  if (is_sign(reader.peek())) {
    negative = reader.peek() == '-';
    reader.advance();
    reader.skip_decimal_blanks();
  }
  int magnitude = 0;
  while (is_digit(reader.peek())) {
    magnitude = std::min(magnitude * 10 + (reader.peek() - '0'), exponent_cap);
    reader.advance();
    reader.skip_decimal_blanks();
  }
  return negative ? -magnitude : magnitude;
}

// Reads up to the first character that cannot continue the number, with
// the blanks before that character skipped.
DecimalNumber read_decimal(Reader& reader) {
  DecimalNumber number;
  reader.skip_decimal_blanks();
  if (is_sign(reader.peek())) {
    number.negative = reader.peek() == '-';
    reader.advance();
    reader.skip_decimal_blanks();
  }
  for (;;) {
    const char c = reader.peek();
    if (is_digit(c)) {
      number.has_digits = true;
      add_mantissa_digit(number, c - '0');
    } else if (c == '.' && !number.has_point) {
      number.has_point = true;
    } else {
      break;
    }
    reader.advance();
    reader.skip_decimal_blanks();
  }
  const char letter = ascii_upper(reader.peek());
  if (letter == 'E' || letter == 'D') {
    number.has_exponent = true;
    reader.advance();
    reader.skip_decimal_blanks();
    number.exponent = read_exponent(reader);
  }
  return number;
}

// M times its power of ten, correctly rounded to double precision.
double magnitude_of(const DecimalNumber& number, CallSite site) {
  if (number.significand == 0) return 0.0;
  const int power = number.power_of_ten + number.exponent;

  // "<M>e<power>": at most 18 digits, "e", a sign and 5 digits.
  constexpr std::size_t significand_room = 18;
  std::array<char, significand_room + 1 + 6> text{};
  char* end = std::to_chars(text.data(), text.data() + significand_room,
                            number.significand)
                  .ptr;
  *end++ = 'e';
  end = std::to_chars(end, text.data() + text.size(), power).ptr;

  double magnitude = 0.0;
  const auto result = std::from_chars(text.data(), end, magnitude);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports both an overflow and an underflow to zero this way
    // and leaves the value alone (denormal results come back normally); the
    // value's order of magnitude tells which it was.
    const int decimal_order = number.significant_digits + power;
    if (decimal_order > 0) raise_error(error::overflow, site);
    return 0.0;
  }
  return magnitude;
}

void check_decimal_type_mark(char mark, const DecimalNumber& number,
                             double value, CallSite site) {
  if (mark == '%') {
    if (!number.is_whole_number() || value < -32768.0 || value > 32767.0)
      raise_error(error::type_mismatch, site);
  } else if (mark == '&') {
    // A text without mantissa digits is let through here: only a "%" turns
    // it into an error.
    if (number.has_digits && (!number.is_whole_number() ||
                              value < -2147483648.0 || value > 2147483647.0))
      raise_error(error::type_mismatch, site);
  }
}

double parse_decimal(std::string_view text, CallSite site) {
  Reader reader(text);
  const DecimalNumber number = read_decimal(reader);
  const double magnitude = magnitude_of(number, site);
  const double value = number.negative ? -magnitude : magnitude;
  check_decimal_type_mark(reader.peek(), number, value, site);
  return magnitude == 0.0 ? 0.0 : value;  // "-0" reads +0
}

// ---- Hexadecimal and octal numbers ----------------------------------------

int digit_value(char c, int base) {
  int value = -1;
  if (is_digit(c))
    value = c - '0';
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  return value < base ? value : -1;
}

// The text after the "&".
double parse_based(std::string_view text, CallSite site) {
  int base = 8;
  const char letter = text.empty() ? '\0' : ascii_upper(text.front());
  if (letter == 'H' || letter == 'O') {
    base = letter == 'H' ? 16 : 8;
    text.remove_prefix(1);
  }
  Reader reader(text);
  bool negative = false;
  if (is_sign(reader.peek())) {
    negative = reader.peek() == '-';
    reader.advance();
  }
  std::uint64_t digits = 0;
  for (int digit; (digit = digit_value(reader.peek(), base)) >= 0;
       reader.advance()) {
    digits = digits * base + digit;
    // Digits beyond 32 bits give no value that could be meant.
    if (digits > std::numeric_limits<std::uint32_t>::max())
      raise_error(error::overflow, site);
  }

  const std::int64_t signed_digits = negative
                                         ? -static_cast<std::int64_t>(digits)
                                         : static_cast<std::int64_t>(digits);
  const char mark = reader.peek();
  if (mark == '%' &&
      (signed_digits < std::numeric_limits<std::int16_t>::min() ||
       signed_digits > std::numeric_limits<std::int16_t>::max()))
    raise_error(error::type_mismatch, site);
  if (mark == '&' &&
      (signed_digits < std::numeric_limits<std::int32_t>::min() ||
       signed_digits > std::numeric_limits<std::int32_t>::max()))
    raise_error(error::type_mismatch, site);

  // The sign works on the 32-bit value as two's complement, and the value
  // is then read as a 16-bit number when its upper half is clear.
  const auto bits = static_cast<std::uint32_t>(signed_digits);
  if ((bits >> 16) == 0 && mark != '&') return static_cast<std::int16_t>(bits);
  return static_cast<std::int32_t>(bits);
}

}  // namespace

double parse_number(std::string_view text, CallSite site) {
  const std::size_t start =
      std::min(text.find_first_not_of(" \t\n"), text.size());
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '&')
    return parse_based(text.substr(1), site);
  return parse_decimal(text, site);
}

}  // namespace quorvel
