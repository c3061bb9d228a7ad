/*
 * Checks the float formatter in two ways that support each other. A fixed table gives the exact
 * text for chosen values, and each row is held against both format_number and the reference
 * implementation. A sweep then compares the two over more than a million bit patterns, where no
 * text is written by hand. The sweep's report carries counts and the first differences, which the
 * second test prints.
 */
#include "runtime/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "tests/tools/format_number_sweep.h"
#include "tests/tools/number_text_reference.h"

namespace quorvel {
namespace {

// The what member only labels a failure. The text member starts with a blank or a minus sign, and
// the blank is part of the expected result: 0.5 gives " .5" and -0.5 gives "-.5".
struct TextCase {
  const char* what;
  float value;
  const char* text;
};

// The program's own table of number texts, plus the longest text and the
// ends of the range. Each row is checked against the exact reference too,
// so that a fault shared by both cannot hide in the sweep.
const TextCase text_cases[] = {
    {"0", 0.0f, " 0"},
    {"-0", -0.0f, " 0"},
    {"1", 1.0f, " 1"},
    {"-1", -1.0f, "-1"},
    {"0.5", 0.5f, " .5"},
    {"-0.5", -0.5f, "-.5"},
    {"1/3", 1.0f / 3.0f, " .3333333"},
    {"2/3", 2.0f / 3.0f, " .6666667"},
    {"2.5", 2.5f, " 2.5"},
    {"6.25", 6.25f, " 6.25"},
    {"-50", -50.0f, "-50"},
    {"100", 100.0f, " 100"},
    {"10/3", 10.0f / 3.0f, " 3.333333"},
    {"1000/3", 1000.0f / 3.0f, " 333.3333"},
    {"1234.5678", 1234.5678f, " 1234.568"},
    {"-123.456", -123.456f, "-123.456"},
    {"1000000", 1000000.0f, " 1000000"},
    {"1234567", 1234567.0f, " 1234567"},
    {"9999999", 9999999.0f, " 9999999"},
    {"8388607.5", 8388607.5f, " 8388608"},
    {"12345678", 12345678.0f, " 1.234568E+07"},
    {"16777217", 16777217.0f, " 1.677722E+07"},
    {"10000000", 10000000.0f, " 1E+07"},
    {"99999999", 99999999.0f, " 1E+08"},
    {"0.1", 0.1f, " .1"},
    {"0.01", 0.01f, " .01"},
    {"0.001", 0.001f, " .001"},
    {"0.0001", 0.0001f, " .0001"},
    {"0.0000001", 0.0000001f, " .0000001"},
    {"0.00000015", 0.00000015f, " 1.5E-07"},
    {"0.00000001", 0.00000001f, " 1E-08"},
    {"0.1234567", 0.1234567f, " .1234567"},
    {"0.01234567", 0.01234567f, " 1.234567E-02"},
    {"1E-10", 1E-10f, " 1E-10"},
    {"1E+38", 1E+38f, " 1E+38"},
    {"3.4E+38", 3.4E+38f, " 3.4E+38"},
    {"largest single", std::numeric_limits<float>::max(), " 3.402823E+38"},
    {"smallest normal single", std::numeric_limits<float>::min(),
     " 1.175494E-38"},
    {"longest text", -1.234568E-38f, "-1.234568E-38"},
    {"largest negative", std::numeric_limits<float>::lowest(), "-3.402823E+38"},
    {"smallest denormal", std::numeric_limits<float>::denorm_min(),
     " 1.401298E-45"},
    {"last plain whole number", 9999999.0f, " 9999999"},
    {"just below 1", 0.99999994f, " .9999999"},
    {"just below 1E-5", 0.0000099999997f, " .00001"},
    {"last digit 7 places after the point", 0.0000009f, " .0000009"},
};

TEST(FormatNumber, GivesTheNumberTextOfEachValue) {
  for (const TextCase& row : text_cases) {
    EXPECT_EQ(format_number(row.value), row.text) << row.what;
    // The reference takes the raw bits, so bit_cast hands it exactly the float that format_number
    // got, including the sign of -0.
    EXPECT_EQ(reference::number_text(std::bit_cast<std::uint32_t>(row.value)),
              row.text)
        << "reference, " << row.what;
  }
}

TEST(FormatNumber, SampleOfPatternsMatchesTheExactReference) {
  const sweep::Report report = sweep::check_patterns(sweep::sample_patterns());
  // An empty sample would also report no differences, so the count of checked patterns is tested
  // first.
  EXPECT_GT(report.checked, 1'000'000u);
  EXPECT_EQ(report.differed, 0u);
  for (const sweep::Difference& difference : report.first_differences) {
    // Eight hexadecimal digits and the terminating NUL.
    char pattern[9];
    std::snprintf(pattern, sizeof pattern, "%08X",
                  static_cast<unsigned>(difference.bits));
    // ADD_FAILURE does not end the test, so each difference kept in the report is printed.
    ADD_FAILURE() << pattern << ": format_number \"" << difference.produced
                  << "\", exact \"" << difference.expected << "\"";
  }
}

}  // namespace
}  // namespace quorvel
