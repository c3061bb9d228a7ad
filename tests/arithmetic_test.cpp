#include "runtime/arithmetic.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "runtime/number_parse.h"
#include "tests/support/raised.h"

namespace quorvel {
namespace {

using testing::raised_error;

// The value in hexadecimal floating form, for failure messages.
std::string hex(long double value) {
  char text[40];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::hex)
          .ptr;
  return std::string(text, end);
}

TEST(StoreSingle, RoundsToNearestWithTiesToEven) {
  struct Case {
    long double value;
    float stored;
  };
  const Case cases[] = {
      {16777217.0L, 16777216.0f},             // tie, down to the even neighbour
      {16777219.0L, 16777220.0f},             // tie, up to the even neighbour
      {16777217.0L + 0x1p-30L, 16777218.0f},  // just above the tie
      {1.0L / 3.0L, 1.0f / 3.0f},
      {0x1.fffffefffffffffep127L, std::numeric_limits<float>::max()},
      {-0x1.fffffefffffffffep127L, std::numeric_limits<float>::lowest()},
      // Gradual underflow: denormals, and zero below half the smallest.
      {0x1p-149L, std::numeric_limits<float>::denorm_min()},
      {0x1.8p-150L, std::numeric_limits<float>::denorm_min()},
      {0x1p-150L, 0.0f},
      {0x1p-16000L, 0.0f},
  };
  for (const Case& row : cases)
    EXPECT_EQ(store_single(row.value), row.stored) << hex(row.value);
}

TEST(StoreSingle, RaisesOverflowFromHalfAnUnitAboveTheLargestSingle) {
  for (long double value :
       {0x1.ffffffp127L, -0x1.ffffffp127L, 0x1p128L, 0x1p16000L,
        std::numeric_limits<long double>::quiet_NaN()})
    EXPECT_EQ(raised_error([&] { store_single(value); }), error::overflow)
        << hex(value);
}

TEST(StoreSingle, RaisesOverflowForATextBeyondSinglePrecision) {
  const double read = parse_number("1E39");
  EXPECT_EQ(raised_error([&] { store_single(read); }), error::overflow);
}

TEST(RoundDown, GivesTheWholeNumberAtOrBelow) {
  struct Case {
    long double value;
    long double whole;
  };
  const Case cases[] = {
      {16.9L, 16},
      {-2.5L, -3},
      {7, 7},
      {0.3L, 0},
      {-0.3L, -1},
      // Below 17 by less than a double could show.
      {17.0L - 0x1p-59L, 16},
      {0x1p70L, 0x1p70L},
  };
  for (const Case& row : cases)
    EXPECT_EQ(round_down(row.value), row.whole) << hex(row.value);
}

TEST(ToInt16, RoundsToNearestWithTiesToEven) {
  struct Case {
    long double value;
    std::int16_t whole;
  };
  const Case cases[] = {
      {2.5L, 2},  {3.5L, 4},         {-2.5L, -2},         {-3.5L, -4},
      {0.5L, 0},  {1.5L, 2},         {2.4999L, 2},        {2.5001L, 3},
      {-0.4L, 0}, {32767.4L, 32767}, {-32768.5L, -32768}, {-32767.5L, -32768},
  };
  for (const Case& row : cases)
    EXPECT_EQ(to_int16(row.value), row.whole) << hex(row.value);
}

TEST(ToInt16, RaisesOverflowOutsideTheRange) {
  for (long double value :
       {32767.5L, 32768.0L, -32768.6L, -32769.0L, 1E10L, -1E30L,
        std::numeric_limits<long double>::quiet_NaN()})
    EXPECT_EQ(raised_error([&] { to_int16(value); }), error::overflow)
        << hex(value);
}

TEST(Arithmetic, WorksInTheIntermediatePrecision) {
  // A double would give 1/3 to 53 bits only.
  EXPECT_EQ(divide(1, 3), 1.0L / 3.0L);
  EXPECT_NE(divide(1, 3), static_cast<long double>(1.0 / 3.0));
  EXPECT_EQ(multiply(16777215.0L, 16777215.0L), 281474943156225.0L);
  EXPECT_EQ(add(0x1p63L, 1), 0x1p63L + 1);
  EXPECT_EQ(subtract(1, 0x1p-63L), 1 - 0x1p-63L);
}

TEST(Arithmetic, RaisesTheErrorOfEachFault) {
  struct Case {
    const char* what;
    long double (*operation)();
    RuntimeError error;
  };
  constexpr long double huge = std::numeric_limits<long double>::max();
  const Case cases[] = {
      {"1 / 0", [] { return divide(1, 0); }, error::division_by_zero},
      {"-1 / -0", [] { return divide(-1, -0.0L); }, error::division_by_zero},
      {"0 / 0", [] { return divide(0, 0); }, error::overflow},
      {"huge / tiny", [] { return divide(huge, 0.5L); }, error::overflow},
      {"huge * 2", [] { return multiply(huge, 2); }, error::overflow},
      {"huge + huge", [] { return add(huge, huge); }, error::overflow},
      {"-huge - huge", [] { return subtract(-huge, huge); }, error::overflow},
  };
  for (const Case& row : cases)
    EXPECT_EQ(raised_error([&] { row.operation(); }), row.error) << row.what;
}

TEST(Arithmetic, UnderflowIsNoError) {
  EXPECT_EQ(raised_error([] { divide(0x1p-16000L, 0x1p16000L); }), 0);
  EXPECT_EQ(divide(0x1p-16000L, 0x1p16000L), 0.0L);
  EXPECT_EQ(raised_error([] { multiply(0x1p-16000L, 0x1p-100L); }), 0);
}

}  // namespace
}  // namespace quorvel
