/*
 * Tests parse_number, which reads a number from the front of a text and either returns a double or
 * raises a run-time error. Most tests are tables passed to expect_values, which demands the exact
 * value and no error. A separate table lists the texts that must raise, with the error of each.
 * The remaining tests look at what those tables cannot show: the sign of a zero and the place an
 * error names.
 */
#include "runtime/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/raised.h"

namespace quorvel {
namespace {

using testing::raised_error;

// The text is a std::string because some rows are built from long runs of zeros or blanks.
struct ValueCase {
  std::string text;
  double value;
};

// The value starts as NaN, which equals nothing, so a parse that raises and assigns nothing fails
// the second check as well.
void expect_values(const std::vector<ValueCase>& cases) {
  for (const ValueCase& row : cases) {
    double value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(raised_error([&] { value = parse_number(row.text); }), 0)
        << '"' << row.text << '"';
    // Equality is exact, without tolerance, so a result one rounding step off fails. It cannot
    // tell -0 from 0.
    EXPECT_EQ(value, row.value) << '"' << row.text << '"';
  }
}

// Blanks, tabs and line ends are skipped even between digits, so "1 2 3" is 123. Reading stops at
// the first character that cannot continue the number, so "5-3" is 5. An exponent letter without
// digits adds nothing: "5E+" is 5.
TEST(ParseNumber, ReadsDecimalNumbers) {
  expect_values({
      {"123", 123},    {"  42", 42},
      {"\t\n 42", 42}, {"0012", 12},
      {"1 2 3", 123},  {"1\r2\t3\n4", 1234},
      {"\r7", 7},      {"12abc", 12},
      {"1,234", 1},    {"-5", -5},
      {"- 5", -5},     {"+7", 7},
      {"3.75", 3.75},  {".5", 0.5},
      {"5.", 5},       {"1.2.3", 1.2},
      {"0.05", 0.05},  {"1 . 5", 1.5},
      {"5-3", 5},      {"1E3", 1000},
      {"1e3", 1000},   {"1D3", 1000},
      {"1d3", 1000},   {"2E-2", 0.02},
      {"2D+2", 200},   {"- 1 . 5 e - 1", -0.15},
      {"1E3E4", 1000}, {"1E3.5", 1000},
      {"5E", 5},       {"5E+", 5},
      {"5Ex", 5},
  });
}

// A zero mantissa stays zero whatever its exponent, so "0E99999" must not raise overflow.
TEST(ParseNumber, ReadsZeroWithoutAMantissaDigit) {
  expect_values({
      {"", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"+E5", 0},
      {"--5", 0},
      {"  ", 0},
      {"0E99999", 0},
  });
}

TEST(ParseNumber, ReadsEveryZeroAsPositiveZero) {
  for (const char* text : {"-0", "-0.0E5", "-1E-400", "-2E-324", "-"}) {
    const double value = parse_number(text);
    EXPECT_EQ(value, 0.0) << text;
    // -0.0 compares equal to 0.0, so only signbit shows a negative zero.
    EXPECT_FALSE(std::signbit(value)) << text;
  }
}

// Leading zeros do not use up the 18 digits, before or after the point. In 123456789012345678901
// the last three digits are dropped, but the result is still 123456789012345678 times 1000.
TEST(ParseNumber, KeepsEighteenSignificantDigitsWithoutRounding) {
  expect_values({
      // 2^53 + 1 lies halfway between two doubles. The 18 digits end there,
      // so the 1 after them must not tip it upward; a 18th digit does.
      {"9007199254740993.001", 9007199254740992.0},
      {"9007199254740993.01", 9007199254740994.0},
      {"000000000000000000000009007199254740993.001", 9007199254740992.0},
      {"0.000000000000000000009007199254740993001", 9.007199254740993e-21},
      // Dropped digits before the point still count for the magnitude.
      {"123456789012345678901", 123456789012345678000.0},
      {"123456789012345678901.999", 123456789012345678000.0},
  });
}

// Half of the smallest denormal is about 2.47E-324, so 3E-324 rounds up to it and 2E-324 down to
// 0. In the last row the digit stands at 1E-241, and 1E400 brings it to 1E159, so a large exponent
// alone is no overflow.
TEST(ParseNumber, RoundsToTheNearestDouble) {
  expect_values({
      {"0.1", 0.1},
      {"179769313486231580e291", std::numeric_limits<double>::max()},
      {"5E-324", std::numeric_limits<double>::denorm_min()},
      {"3E-324", std::numeric_limits<double>::denorm_min()},
      {"2E-324", 0},
      {"4E-320", 4E-320},
      {"1E-400", 0},
      {"1E-99999999999", 0},
      {"." + std::string(240, '0') + "1E400", 1E159},
  });
}

// Leading blanks and the "&H" prefix are not counted, but blanks after the first digit are. With
// 253 blanks between them, the 2 in the fifth row is character 255 and is read; with 254 it is
// not.
TEST(ParseNumber, ExaminesAtMost255CharactersOfTheNumber) {
  expect_values({
      {std::string(254, '0') + "7", 7},
      {std::string(255, '0') + "7", 0},
      {std::string(300, ' ') + std::string(254, '0') + "7", 7},
      {std::string(254, ' ') + "7", 7},
      {" 1" + std::string(253, ' ') + "2", 12},
      {" 1" + std::string(254, ' ') + "2", 1},
      // A type mark past the limit is not seen either.
      {std::string(253, '0') + ".5%", 0.5},
      {"&H" + std::string(254, '0') + "F", 15},
      {"&H" + std::string(255, '0') + "F", 0},
  });
}

// The ends of the 16-bit range for "%" and of the 32-bit range for "&" are still accepted.
TEST(ParseNumber, AcceptsTypeMarksThatFitTheNumber) {
  expect_values({
      {"12%", 12},
      {"12 %", 12},
      {"1.5#", 1.5},
      {"1E3!", 1000},
      {"-32768%", -32768},
      {"32767%", 32767},
      {"2147483647&", 2147483647},
      {"-2147483648&", -2147483648.0},
      {"00012%", 12},
      // Without mantissa digits only a "%" is refused.
      {"-&", 0},
      {".&", 0},
  });
}

// Without "&" a value that fits 16 bits is taken as signed: &H8000 is -32768, while &H10000 is
// 65536. With "&" it keeps its size, so &HFFFF& is 65535. A sign may follow the prefix, but a
// blank there ends the number.
TEST(ParseNumber, ReadsHexadecimalAndOctalNumbers) {
  expect_values({
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HfF", 255},
      {"  &H1F", 31},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&H", 0},
      {"&", 0},
      {"&8", 0},
      {"&O18", 1},
      {"&H1G", 1},
      {"&H 1F", 0},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H0000000000FF", 255},
      {"&O37777777777", -1},
      {"&HFFFF&", 65535},
      {"&H-5", -5},
      {"&H+5", 5},
      {"&-17", -15},
      {"&H-5%", -5},
      {"&H-8000%", -32768},
      {"&H7FFF%", 32767},
      {"&H-80000000&", -2147483648.0},
      {"&HFFFF#", -1},
      {"&HFFFF!", -1},
  });
}

// "1E2%" is refused although 100 is a whole number, because a point or an exponent rules out "%".
// &HFFFF% counts as 65535 and is out of range, though the unmarked &HFFFF is -1.
TEST(ParseNumber, RaisesTheErrorOfEachFaultyNumber) {
  struct ErrorCase {
    std::string text;
    RuntimeError error;
  };
  const ErrorCase cases[] = {
      {"1E400", error::overflow},
      {"-1E400", error::overflow},
      {"1E99999999999", error::overflow},
      {"179769313486231581e291", error::overflow},
      {"99999999999999999999E290", error::overflow},
      {"&H100000000", error::overflow},
      {"&O40000000000", error::overflow},
      {"40000%", error::type_mismatch},
      {"1.5%", error::type_mismatch},
      {"1E2%", error::type_mismatch},
      {"12.%", error::type_mismatch},
      {"5E%", error::type_mismatch},
      {"32768%", error::type_mismatch},
      {"-32769%", error::type_mismatch},
      {"%", error::type_mismatch},
      {"-%", error::type_mismatch},
      {".%", error::type_mismatch},
      {"2147483648&", error::type_mismatch},
      {"-2147483649&", error::type_mismatch},
      {"1.0&", error::type_mismatch},
      {"&HFFFF%", error::type_mismatch},
      {"&H8000%", error::type_mismatch},
      {"&HFFFFFFFF&", error::type_mismatch},
      {"&H-80000001&", error::type_mismatch},
  };
  for (const ErrorCase& row : cases)
    EXPECT_EQ(raised_error([&] { parse_number(row.text); }), row.error)
        << '"' << row.text << '"';
}

TEST(ParseNumber, NamesTheCallersSiteInItsError) {
  // The expected line is counted from here, two lines down to the call. A line added or removed
  // between the two breaks the check below.
  const CallSite here = CallSite::current();
  try {
    parse_number("1E400");
    FAIL() << "no error";
  } catch (const RunTimeErrorRaised& raised) {
    EXPECT_EQ(raised.where().segment, CodeLocation::of(here).segment);
    EXPECT_EQ(raised.where().offset, here.line() + 2);
  }
}

}  // namespace
}  // namespace quorvel
