/*
 * Checks the run-time arithmetic down to the last bit, on values held as a 16-bit sign and
 * exponent and a 64-bit significand. Tables of worked cases come first: conversion, narrowing to
 * single and to 16 bits, rounding down, the four operations, their errors, and comparison. Then a
 * repeatable sample of operand pairs runs through twelve expressions, and each result or raised
 * error becomes an outcome. The outcomes are folded into one digest and held against a constant;
 * where an x87 can be used, they are also compared with its own, one by one. Both checks need the
 * sample, its order and the list of expressions to stay in step.
 */
#include "runtime/arithmetic.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/number_parse.h"
#include "tests/support/raised.h"
#include "tests/support/x87_arithmetic.h"

namespace quorvel {
namespace {

using testing::raised_error;

// The significand's integer bit is stored, not implied, so a normal value has this bit set. With
// exponent 0 and no other bit it is exactly 1.
constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// A normal value given by its parts: significand * 2^(exponent - 63).
Extended parts(bool negative, int exponent, std::uint64_t significand) {
  // The exponent is biased into the low 15 bits and the sign goes into bit 15. Nothing is
  // range-checked: the biased exponent must stay between 1 and 0x7FFE, or the value turns into
  // another class or runs into the sign. As an example, parts(true, 1, 0xA000000000000000) is
  // -(1.25 * 2^1) = -2.5.
  return {static_cast<std::uint16_t>((negative ? 0x8000 : 0) | (exponent + extended_exponent_bias)),
          significand};
}

// The exponent has the same limits as in parts, so a power too small to be normal, such as
// 2^-16400, must be written as a raw denormal instead.
Extended power_of_two(int exponent) { return parts(false, exponent, top_bit); }

// An exponent field of all ones marks the special values. The bit below the top one tells them
// apart: set here, clear in infinity.
constexpr Extended not_a_number{0x7FFF, 0xC000000000000000};
constexpr Extended infinity{0x7FFF, top_bit};
// The largest finite value: the exponent field is one below all ones and the significand has all
// its bits set, so any rounding up overflows.
const Extended largest = parts(false, extended_exponent_bias, ~std::uint64_t{0});

// Shows the raw fields, since a decimal print through a double would drop the low 11 bits of the
// significand, where many of these cases differ. The value 1 reads 3FFF:8000000000000000.
std::string shown(Extended value) {
  char text[48];
  std::snprintf(text, sizeof text, "%04X:%016llX", value.sign_exponent,
                static_cast<unsigned long long>(value.significand));
  return text;
}

::testing::AssertionResult same_bits(Extended produced, Extended expected) {
  // The fields are compared directly because the arithmetic's own equal takes 0 and -0 as the same
  // and raises an error for a value that is not a number.
  if (produced.sign_exponent == expected.sign_exponent &&
      produced.significand == expected.significand)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "produced " << shown(produced) << ", expected " << shown(expected);
}

// Hexadecimal floating point is exact, and the bit pattern beside it lets a failing operand be
// typed back in without loss.
std::string shown(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "%a (%08X)", value, std::bit_cast<std::uint32_t>(value));
  return text;
}

// A narrower significand is moved up to the top bit and filled with zeros, so no conversion
// rounds. The double 0.1 has the 53 bits 1999999999999A, which shifted left by 11 give
// CCCCCCCCCCCCD000. The whole number -2^63 has a row of its own because its magnitude does not fit
// a signed 64-bit integer.
TEST(Conversion, IsExact) {
  struct Case {
    const char* what;
    Extended converted;
    Extended expected;
  };
  const Case cases[] = {
      {"1f", from_single(1.0f), power_of_two(0)},
      {"-0f", from_single(-0.0f), {0x8000, 0}},
      {"largest single", from_single(std::numeric_limits<float>::max()),
       parts(false, 127, 0xFFFFFF0000000000)},
      // Denormals of the narrow formats are normal values here.
      {"smallest single", from_single(std::numeric_limits<float>::denorm_min()),
       power_of_two(-149)},
      {"single denormal 3 * 2^-149", from_single(0x3p-149f), parts(false, -148, 0xC000000000000000)},
      {"smallest double", from_double(std::numeric_limits<double>::denorm_min()),
       power_of_two(-1074)},
      {"0.1", from_double(0.1), parts(false, -4, 0xCCCCCCCCCCCCD000)},
      {"-2.5", from_double(-2.5), parts(true, 1, 0xA000000000000000)},
      {"whole 0", from_whole(0), {0, 0}},
      {"whole 100", from_whole(100), parts(false, 6, 0xC800000000000000)},
      {"whole -1", from_whole(-1), parts(true, 0, top_bit)},
      {"whole -2^63", from_whole(std::numeric_limits<std::int64_t>::min()), parts(true, 63, top_bit)},
      {"whole 2^63 - 1", from_whole(std::numeric_limits<std::int64_t>::max()),
       parts(false, 62, ~std::uint64_t{0} - 1)},
  };
  for (const Case& row : cases) EXPECT_TRUE(same_bits(row.converted, row.expected)) << row.what;
}

TEST(StoreSingle, RoundsToNearestWithTiesToEven) {
  struct Case {
    Extended value;
    float stored;
  };
  // A single keeps 24 significant bits, so from 2^24 on its neighbours are 2 apart: 16777217 lies
  // halfway between 16777216 and 16777218. Below 2^-126 the spacing stays at 2^-149. The row with
  // exponent -127 is therefore 2^23 - 0.5 of those units, a tie whose even neighbour, 2^23 units,
  // is the smallest normal single.
  const Case cases[] = {
      {from_whole(16777217), 16777216.0f},                     // tie, down to the even neighbour
      {from_whole(16777219), 16777220.0f},                     // tie, up to the even neighbour
      {parts(false, 24, 0x8000008000000001), 16777218.0f},     // just above the tie
      {divide(from_whole(1), from_whole(3)), 1.0f / 3.0f},
      {parts(false, 127, 0xFFFFFF7FFFFFFFFF), std::numeric_limits<float>::max()},
      {parts(true, 127, 0xFFFFFF7FFFFFFFFF), std::numeric_limits<float>::lowest()},
      {from_double(-0.0), -0.0f},
      // Gradual underflow: denormals, ties to even among them, and zero
      // from half the smallest down.
      {power_of_two(-149), std::numeric_limits<float>::denorm_min()},
      {parts(false, -149, 0xC000000000000000), 0x2p-149f},   // 1.5 units: tie, up to 2
      {parts(false, -148, 0xA000000000000000), 0x2p-149f},   // 2.5 units: tie, down to 2
      {parts(false, -150, 0xC000000000000000), std::numeric_limits<float>::denorm_min()},
      {power_of_two(-150), 0.0f},
      {power_of_two(-16000), 0.0f},
      // A denormal that rounds up to the smallest normal.
      {parts(false, -127, 0xFFFFFF0000000000), 0x1p-126f},
      // Rounded twice: 1 + 3 * 2^-24 - 2^-70 is below a tie of single
      // precision, but the intermediate result is on it, and the tie goes
      // to the even neighbour above.
      {subtract(parts(false, 0, 0x8000018000000000), power_of_two(-70)), 0x1.000004p0f},
  };
  for (const Case& row : cases) {
    const float stored = store_single(row.value);
    // Compared as bits, because 0.0f == -0.0f would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(stored), std::bit_cast<std::uint32_t>(row.stored))
        << shown(row.value) << " stored as " << shown(stored);
  }
}

TEST(StoreSingle, RaisesOverflowFromHalfAUnitAboveTheLargestSingle) {
  // The first two are the ties just past the largest single. Its 24-bit significand is odd, so the
  // tie goes to 2^128, which a single cannot hold. One unit lower in the 64-bit significand still
  // stores as the largest, as the table of the test above shows.
  const Extended cases[] = {
      parts(false, 127, 0xFFFFFF8000000000), parts(true, 127, 0xFFFFFF8000000000),
      power_of_two(128), power_of_two(16000), infinity, not_a_number};
  for (const Extended& value : cases)
    EXPECT_EQ(raised_error([&] { store_single(value); }), error::overflow) << shown(value);
}

TEST(StoreSingle, RaisesOverflowForATextBeyondSinglePrecision) {
  // Read outside the checked call, so that an error from the parsing cannot pass for the expected
  // one. 1E39 fits a double but exceeds the largest single, about 3.4E38.
  const Extended read = from_double(parse_number("1E39"));
  EXPECT_EQ(raised_error([&] { store_single(read); }), error::overflow);
}

TEST(RoundDown, GivesTheWholeNumberAtOrBelow) {
  struct Case {
    Extended value;
    Extended whole;
  };
  // Rounding is toward minus infinity, not toward zero, so a negative value with any fraction
  // moves one further from zero, even the smallest denormal. In the row with exponent 62 the last
  // place is worth 0.5: -(2^62 + 0.5) becomes -(2^62 + 1). 2^70 has no room for a fraction and
  // comes back unchanged, and -0 keeps its sign.
  const Case cases[] = {
      {from_double(16.9), from_whole(16)},
      {from_double(-2.5), from_whole(-3)},
      {from_whole(7), from_whole(7)},
      {from_double(0.3), from_whole(0)},
      {from_double(-0.3), from_whole(-1)},
      {from_double(-0.0), from_double(-0.0)},
      {{0, std::uint64_t{1} << 40}, from_whole(0)},  // a denormal
      {{0x8000, 1}, from_whole(-1)},  // the smallest negative denormal
      // Below 17 by less than a double could show.
      {parts(false, 4, 0x87FFFFFFFFFFFFFF), from_whole(16)},
      // Going down carries into a new top bit.
      {from_double(-1.5), from_whole(-2)},
      {parts(true, 62, top_bit + 1), from_whole(-(std::int64_t{1} << 62) - 1)},
      {power_of_two(70), power_of_two(70)},
  };
  for (const Case& row : cases)
    EXPECT_TRUE(same_bits(round_down(row.value), row.whole)) << shown(row.value);
}

TEST(ToInt16, RoundsToNearestWithTiesToEven) {
  struct Case {
    double value;
    std::int16_t whole;
  };
  // The range is judged after rounding: -32768.5 ties to the even -32768 and is accepted, although
  // it lies below the smallest 16-bit number.
  const Case cases[] = {
      {2.5, 2},   {3.5, 4},         {-2.5, -2},         {-3.5, -4},
      {0.5, 0},   {1.5, 2},         {2.4999, 2},        {2.5001, 3},
      {-0.4, 0},  {32767.4, 32767}, {-32768.5, -32768}, {-32767.5, -32768},
      {1e-300, 0}, {-0.0, 0},
  };
  for (const Case& row : cases) EXPECT_EQ(to_int16(from_double(row.value)), row.whole) << row.value;
}

TEST(ToInt16, RaisesOverflowOutsideTheRange) {
  // The upper limit is stricter than the lower one: 32767.5 ties to the even 32768, which does not
  // fit, while at the other end only a value that rounds to -32769 or beyond fails.
  const Extended cases[] = {from_double(32767.5), from_double(32768),  from_double(-32768.6),
                            from_double(-32769),  from_double(1E10),   from_double(-1E30),
                            infinity,             not_a_number};
  for (const Extended& value : cases)
    EXPECT_EQ(raised_error([&] { to_int16(value); }), error::overflow) << shown(value);
}

// Expected values are given as bits, so a result first rounded to a double's 53 bits fails. The
// significand of 1/3 repeats the digit A, and the part cut off is more than half a unit, so the
// last digit goes up to B.
TEST(Arithmetic, WorksInTheIntermediatePrecision) {
  // A double would give 1/3 to 53 bits only.
  EXPECT_TRUE(same_bits(divide(from_whole(1), from_whole(3)), parts(false, -2, 0xAAAAAAAAAAAAAAAB)));
  EXPECT_TRUE(same_bits(divide(from_whole(2), from_whole(3)), parts(false, -1, 0xAAAAAAAAAAAAAAAB)));
  EXPECT_TRUE(same_bits(divide(from_whole(-1000), from_whole(3)),
                        parts(true, 8, 0xA6AAAAAAAAAAAAAB)));
  // (2^24 - 1)^2 needs 48 bits: too many for a single, exact here.
  EXPECT_TRUE(same_bits(multiply(from_whole(16777215), from_whole(16777215)),
                        from_whole(281474943156225)));
  // The product's low half decides the rounding: (2^64 - 1)^2 is
  // 2^128 - 2^65 + 1, whose low half is far below half a unit.
  EXPECT_TRUE(same_bits(multiply(parts(false, 0, ~std::uint64_t{0}), parts(false, 0, ~std::uint64_t{0})),
                        parts(false, 1, ~std::uint64_t{0} - 1)));
  // At exponent 63 the last place is worth 1, so the sum is exact. One exponent higher it is worth
  // 2, and adding 1 makes a tie.
  EXPECT_TRUE(same_bits(add(power_of_two(63), from_whole(1)), parts(false, 63, top_bit + 1)));
  // Half a unit of the last place: a tie, to even.
  EXPECT_TRUE(same_bits(add(power_of_two(64), from_whole(1)), power_of_two(64)));
  // The same tie with an odd last place, so it goes up where the one before went down.
  EXPECT_TRUE(same_bits(add(parts(false, 64, top_bit + 1), from_whole(1)),
                        parts(false, 64, top_bit + 2)));
  // Just below 1 the last place is worth 2^-64, half of what it is worth above, so this difference
  // is exact and not rounded back to 1.
  EXPECT_TRUE(same_bits(subtract(from_whole(1), power_of_two(-64)), parts(false, -1, ~std::uint64_t{0})));
  // 1 - 2^-65 is halfway between 1 - 2^-64 (odd) and 1 (even).
  EXPECT_TRUE(same_bits(subtract(from_whole(1), power_of_two(-65)), from_whole(1)));
  // Equal operands cancel to a positive zero, while the sum of two negative zeros keeps its sign.
  // Only a comparison of bits sees the difference.
  EXPECT_TRUE(same_bits(subtract(from_whole(5), from_whole(5)), from_whole(0)));
  EXPECT_TRUE(same_bits(add(from_double(-0.0), from_double(-0.0)), from_double(-0.0)));
}

TEST(Arithmetic, RaisesTheErrorOfEachFault) {
  struct Case {
    const char* what;
    std::function<Extended()> operation;
    RuntimeError error;
  };
  const Extended one = from_whole(1), zero = from_whole(0), half = from_double(0.5);
  // Division by zero is expected for a nonzero finite dividend. An operation with no meaningful
  // result, such as 0 / 0 or infinity * 0, raises overflow instead, and so does an operand that is
  // not a number, even over a zero divisor.
  const Case cases[] = {
      {"1 / 0", [&] { return divide(one, zero); }, error::division_by_zero},
      {"-1 / -0", [&] { return divide(from_whole(-1), from_double(-0.0)); }, error::division_by_zero},
      {"0 / 0", [&] { return divide(zero, zero); }, error::overflow},
      {"largest / 0.5", [&] { return divide(largest, half); }, error::overflow},
      {"largest * 2", [&] { return multiply(largest, from_whole(2)); }, error::overflow},
      {"largest + largest", [&] { return add(largest, largest); }, error::overflow},
      {"-largest - largest",
       [&] { return subtract(parts(true, extended_exponent_bias, ~std::uint64_t{0}), largest); },
       error::overflow},
      {"infinity * 0", [&] { return multiply(infinity, zero); }, error::overflow},
      {"infinity / infinity", [&] { return divide(infinity, infinity); }, error::overflow},
      {"not a number + 1", [&] { return add(not_a_number, one); }, error::overflow},
      {"not a number / 0", [&] { return divide(not_a_number, zero); }, error::overflow},
  };
  for (const Case& row : cases)
    EXPECT_EQ(raised_error([&] { row.operation(); }), row.error) << row.what;
}

TEST(Arithmetic, UnderflowsGraduallyWithoutError) {
  struct Case {
    const char* what;
    std::function<Extended()> operation;
    Extended result;
  };
  // Denormals have exponent field 0 and count units of 2^-16445. 2^-16000 / 2^400 is 2^-16400,
  // which is 2^45 units, hence bit 45. The sign survives underflow. Denormal operands keep their
  // exact value: 6 units over 3 units is 2.
  const Case cases[] = {
      {"2^-16000 / 2^16000", [] { return divide(power_of_two(-16000), power_of_two(16000)); }, {0, 0}},
      {"2^-16000 / 2^400", [] { return divide(power_of_two(-16000), power_of_two(400)); },
       {0, std::uint64_t{1} << 45}},
      {"2^-8200 * -2^-8200", [] { return multiply(power_of_two(-8200), parts(true, -8200, top_bit)); },
       {0x8000, std::uint64_t{1} << 45}},
      // In units of the smallest denormal, 2^-16445: half a unit ties to 0,
      // 0.75 rounds to 1, 1.5 ties to 2.
      {"0.5 units", [] { return multiply(power_of_two(-8223), power_of_two(-8223)); }, {0, 0}},
      {"0.75 units",
       [] { return multiply(parts(false, -8223, 0xC000000000000000), power_of_two(-8223)); },
       {0, 1}},
      {"1.5 units",
       [] { return multiply(parts(false, -8223, 0xC000000000000000), power_of_two(-8222)); },
       {0, 2}},
      // 2^63 - 0.5 units ties up to the smallest normal value.
      {"just below the smallest normal",
       [] { return multiply(parts(false, -8191, ~std::uint64_t{0}), power_of_two(-8192)); },
       {1, top_bit}},
      {"denormal operands", [] { return divide({0, 6}, {0, 3}); }, from_whole(2)},
  };
  for (const Case& row : cases) {
    Extended result;
    // 0 stands for no error raised: underflow must pass silently and still deliver the rounded
    // result.
    EXPECT_EQ(raised_error([&] { result = row.operation(); }), 0) << row.what;
    EXPECT_TRUE(same_bits(result, row.result)) << row.what;
  }
}

TEST(Comparison, IsExact) {
  struct Case {
    Extended left;
    Extended right;
    int order;  // -1 less, 0 equal, 1 greater
  };
  // Exponent fields 0 and 1 share one scale, so the largest denormal and the smallest normal value
  // are a single unit apart and must still compare as different.
  const Case cases[] = {
      {from_whole(0), from_double(-0.0), 0},
      {from_whole(3), from_whole(3), 0},
      {from_whole(-1), from_whole(1), -1},
      {from_whole(-2), from_whole(-1), -1},
      {from_whole(1), from_whole(-2), 1},
      {{0, 1}, from_whole(0), 1},             // the smallest denormal is no zero
      {{0x8000, 1}, from_double(-0.0), -1},
      {{0, 0x7FFFFFFFFFFFFFFF}, {1, top_bit}, -1},  // largest denormal, smallest normal
      {parts(false, 0, top_bit + 1), from_whole(1), 1},  // a difference a double could not hold
      {infinity, largest, 1},
  };
  // One expected order settles all three comparisons, so they cannot contradict each other on a
  // row.
  for (const Case& row : cases) {
    const std::string where = shown(row.left) + " against " + shown(row.right);
    EXPECT_EQ(equal(row.left, row.right), row.order == 0) << where;
    EXPECT_EQ(less(row.left, row.right), row.order < 0) << where;
    EXPECT_EQ(not_greater(row.left, row.right), row.order <= 0) << where;
  }
  // Called through function pointers, which carry no default arguments, so the call site is passed
  // explicitly. A value that is not a number is tried on either side, since it has no order to
  // report.
  for (auto compare : {equal, less, not_greater}) {
    EXPECT_EQ(raised_error([&] { compare(not_a_number, from_whole(1), CallSite::current()); }),
              error::overflow);
    EXPECT_EQ(raised_error([&] { compare(from_whole(1), not_a_number, CallSite::current()); }),
              error::overflow);
  }
}

// What an operation gave: the error it raised, or the bits of its result.
struct Outcome {
  // 0 means no error. After an error the other fields keep their zeros, so two outcomes with the
  // same error are equal.
  RuntimeError error = 0;
  std::uint64_t bits = 0;
  std::uint16_t high = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Runs the operation under raised_error and brings its result, whatever the type, into the same
// fields, so that integer and x87 outcomes can be compared directly. The result is stored only
// once the operation has returned.
template <typename Operation>
Outcome outcome_of(Operation operation) {
  Outcome outcome;
  outcome.error = raised_error([&] {
    const auto result = operation();
    // The compared types are const because result is declared const. Without it no branch would
    // match, and the last one would try to convert the value to an integer.
    if constexpr (std::is_same_v<decltype(result), const Extended>) {
      outcome.bits = result.significand;
      outcome.high = result.sign_exponent;
#if QUORVEL_HAVE_X87
    } else if constexpr (std::is_same_v<decltype(result), const long double>) {
      const Extended bits = x87::to_extended(result);
      outcome.bits = bits.significand;
      outcome.high = bits.sign_exponent;
#endif
    } else if constexpr (std::is_same_v<decltype(result), const float>) {
      // The bit pattern keeps -0 apart from 0, which a conversion by value would not.
      outcome.bits = std::bit_cast<std::uint32_t>(result);
    } else {
      // Takes the 16-bit integers and the truth values. A negative integer is sign-extended, the
      // same way on both sides: -1 fills all 64 bits.
      outcome.bits = static_cast<std::uint64_t>(result);
    }
  });
  return outcome;
}

struct Operands {
  float a;
  float b;
};

// Pairs of single-precision operands from the whole range: random bit
// patterns (every exponent, denormals included, so that products and
// quotients overflow and underflow single precision), small whole numbers
// (ties and exact quotients) and the values at the edges. The same pairs on
// every machine.
std::vector<Operands> sample_pairs() {
  // The C++ standard fixes this generator's output for a given seed, but not that of its
  // distributions, so the code below reduces the draws itself. Another seed, or one draw more or
  // less, changes all that follows and with it the digest.
  std::mt19937_64 random(20261224);
  std::vector<float> operands = {0.0f, -0.0f, 1.0f, -1.0f, 100.0f, 3.0f, 0.5f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::max()};
  while (operands.size() < 4000) {
    const std::uint64_t draw = random();
    float value;
    // The low two bits choose the kind, so about one draw in four gives a whole number. The 24
    // bits left by the shift are never negative, and the remainder less 10000 lies from -10000 to
    // 10000.
    if (draw % 4 == 0) {
      value = static_cast<float>(static_cast<std::int64_t>(draw >> 40) % 20001 - 10000);
    } else {
      value = std::bit_cast<float>(static_cast<std::uint32_t>(draw >> 16));
      // Infinities and values that are not numbers are drawn again; the tables above cover them.
      if (!std::isfinite(value)) continue;
    }
    operands.push_back(value);
  }
  std::vector<Operands> pairs;
  for (std::size_t n = 0; n < 50000; ++n) {
    // The first 4000 pairs take each operand once as the left one, so the edge values at the front
    // are sure to appear. After that the left index is drawn too, before the right one, an order
    // the digest depends on.
    const std::size_t first = n < operands.size() ? n : random() % operands.size();
    pairs.push_back({operands[first], operands[random() % operands.size()]});
  }
  return pairs;
}

// Names for the failure report, matched by position with the entries of integer_outcomes and
// x87_outcomes. Their arrays take their length from this list: a surplus entry there does not
// compile, but a missing one leaves an empty outcome at the end.
constexpr const char* sampled[] = {
    "convert", "a * b", "a / b", "a + b", "a - b", "single a * b", "single a / b",
    "round_down(a * 100 / b)", "to_int16(a / b)", "a == b", "a < b", "a <= b"};
constexpr std::size_t sampled_count = std::size(sampled);

// Each expression runs on its own, so an error in one, such as a / b with b zero, is recorded as
// its outcome and leaves the others to run. Nested calls stay in the 64-bit precision until
// store_single or to_int16 narrows them.
std::array<Outcome, sampled_count> integer_outcomes(Operands pair) {
  const Extended a = from_single(pair.a), b = from_single(pair.b);
  const Extended hundred = from_whole(100);
  return {outcome_of([&] { return a; }),
          outcome_of([&] { return multiply(a, b); }),
          outcome_of([&] { return divide(a, b); }),
          outcome_of([&] { return add(a, b); }),
          outcome_of([&] { return subtract(a, b); }),
          outcome_of([&] { return store_single(multiply(a, b)); }),
          outcome_of([&] { return store_single(divide(a, b)); }),
          outcome_of([&] { return store_single(round_down(divide(multiply(a, hundred), b))); }),
          outcome_of([&] { return to_int16(divide(a, b)); }),
          outcome_of([&] { return equal(a, b); }),
          outcome_of([&] { return less(a, b); }),
          outcome_of([&] { return not_greater(a, b); })};
}

// The outcomes of the whole sample in one number (FNV-1a over their bytes).
std::uint64_t digest_of_sample() {
  std::uint64_t digest = 14695981039346656037u;
  // Bytes are taken by shifting, lowest first, so the digest does not depend on the machine's byte
  // order.
  const auto mix = [&digest](std::uint64_t value, int bytes) {
    for (int n = 0; n < bytes; ++n) {
      digest = (digest ^ ((value >> (8 * n)) & 0xFF)) * 1099511628211u;
    }
  };
  for (const Operands& pair : sample_pairs())
    for (const Outcome& outcome : integer_outcomes(pair)) {
      // Fixed widths, 12 bytes an outcome, keep the padding of the structure out of the digest.
      // The order of the three fields is part of it.
      mix(outcome.error, 2);
      mix(outcome.high, 2);
      mix(outcome.bits, 8);
    }
  return digest;
}

// The digest of the sample's outcomes as the x87 works them out, so that a
// machine without one checks its integer arithmetic against the x87 too.
// On x86-64 the test below compares the outcomes one by one, with the
// operands of any that differ; a change to the sample needs a new digest.
constexpr std::uint64_t x87_sample_digest = 8524481899813478737u;

TEST(Arithmetic, GivesTheX87sBitsForTheSampleOnEveryMachine) {
  // A mismatch tells only that some outcome changed, not which.
  EXPECT_EQ(digest_of_sample(), x87_sample_digest);
}

#if QUORVEL_HAVE_X87

std::string shown(const Outcome& outcome) {
  char text[64];
  std::snprintf(text, sizeof text, "error %d bits %04X:%016llX", outcome.error, outcome.high,
                static_cast<unsigned long long>(outcome.bits));
  return text;
}

// Must repeat integer_outcomes entry by entry, with the same nesting, since each step rounds.
// Widening a float to long double is exact, so both sides start from the same operands.
std::array<Outcome, sampled_count> x87_outcomes(Operands pair) {
  const long double a = pair.a, b = pair.b;
  return {outcome_of([&] { return a; }),
          outcome_of([&] { return x87::multiply(a, b); }),
          outcome_of([&] { return x87::divide(a, b); }),
          outcome_of([&] { return x87::add(a, b); }),
          outcome_of([&] { return x87::subtract(a, b); }),
          outcome_of([&] { return x87::store_single(x87::multiply(a, b)); }),
          outcome_of([&] { return x87::store_single(x87::divide(a, b)); }),
          outcome_of([&] { return x87::store_single(x87::round_down(x87::divide(x87::multiply(a, 100), b))); }),
          outcome_of([&] { return x87::to_int16(x87::divide(a, b)); }),
          outcome_of([&] { return x87::equal(a, b); }),
          outcome_of([&] { return x87::less(a, b); }),
          outcome_of([&] { return x87::not_greater(a, b); })};
}

TEST(Arithmetic, MatchesTheX87OnASampleOfSingleOperands) {
  std::size_t differences = 0;
  for (const Operands& pair : sample_pairs()) {
    const auto integer = integer_outcomes(pair);
    const auto x87 = x87_outcomes(pair);
    // The limit of ten counts across all pairs, so one broken operation does not flood the report.
    // Failures here do not stop the test, which lets the first ten show a pattern.
    for (std::size_t n = 0; n < sampled_count && differences < 10; ++n) {
      if (integer[n] == x87[n]) continue;
      ++differences;
      ADD_FAILURE() << sampled[n] << " with a = " << shown(pair.a) << ", b = " << shown(pair.b)
                    << ": integer " << shown(integer[n]) << ", x87 " << shown(x87[n]);
    }
  }
}

#endif

}  // namespace
}  // namespace quorvel
