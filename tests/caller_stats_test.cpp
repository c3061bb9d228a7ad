/*
 * Checks how the two stored count texts of a caller become figures and then fixed-width table
 * fields. compute_stats reads the texts into single-precision counts and derives two quotients,
 * and make_fields turns the result into padded or cut text. The larger tests run rows of inputs
 * through one or both steps, and the last three call the field helpers directly. Raised errors are
 * compared by kind, and in one test by the place they name.
 */
#include "table/caller_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/raised.h"

namespace quorvel {
namespace {

using testing::raised_error;

// The first two texts are inputs. The other four are the expected fields, six characters wide, so
// their trailing spaces count in the comparison.
struct FieldCase {
  const char* calls;
  const char* messages;
  const char* messages_per_hundred;
  const char* calls_per_message;
  const char* messages_field;
  const char* calls_field;
};

TEST(CallerStats, MakesTheFourNumberFields) {
  // A zero or empty count gives 0 for both quotients instead of a division error. With 3 calls and
  // 7 messages, 700 / 3 = 233.33 is rounded down to 233, while 3 / 7 keeps its fraction as .42857,
  // without a leading zero. Cutting to six characters comes last: 12345678 becomes a text with an
  // exponent, of which 1.2345 remains.
  const FieldCase cases[] = {
      {"250", "40", "16    ", "6.25  ", "40    ", "250   "},
      {"1000", "3", "0     ", "333.33", "3     ", "1000  "},
      {"17", "0", "0     ", "0     ", "0     ", "17    "},
      {"17", "", "0     ", "0     ", "0     ", "17    "},
      {"0", "5", "0     ", "0     ", "5     ", "0     "},
      {"", "", "0     ", "0     ", "0     ", "0     "},
      {"1234567", "0", "0     ", "0     ", "0     ", "123456"},
      {"100", "200", "200   ", ".5    ", "200   ", "100   "},
      {"10", "-5", "-50   ", "-2    ", "-5    ", "10    "},
      {"0012", "3", "25    ", "4     ", "3     ", "12    "},
      {"12345678", "1", "0     ", "1.2345", "1     ", "1.2345"},
      {"3", "7", "233   ", ".42857", "7     ", "3     "},
  };
  for (const FieldCase& row : cases) {
    const RatioFields fields =
        make_fields(compute_stats("A CALLER", row.calls, row.messages));
    const std::string where = std::string("calls \"") + row.calls +
                              "\", messages \"" + row.messages + '"';
    EXPECT_EQ(fields.messages_per_hundred, row.messages_per_hundred) << where;
    EXPECT_EQ(fields.calls_per_message, row.calls_per_message) << where;
    EXPECT_EQ(fields.messages, row.messages_field) << where;
    EXPECT_EQ(fields.calls, row.calls_field) << where;
  }
}

TEST(CallerStats, WorksOutTheFiguresFromTheStoredCounts) {
  const CallerStats stats = compute_stats("Jo Smith", "250", "40");
  // 250 / 40 = 6.25 calls for each message, and 40 * 100 / 250 = 16 messages per hundred calls.
  EXPECT_EQ(stats, (CallerStats{"Jo Smith", 250, 40, 6.25f, 16}));

  // 1000 / 3 rounded once to single precision; 0.3 rounded down.
  const CallerStats thirds = compute_stats("Jo Smith", "1000", "3");
  EXPECT_EQ(thirds.calls_per_message, 1000.0f / 3.0f);
  EXPECT_EQ(thirds.messages_per_hundred, 0.0f);

  // The counts are the numbers as stored, not as written.
  EXPECT_EQ(compute_stats("", "16777217", "1").calls, 16777216.0f);
}

TEST(CallerStats, RoundsDownTheUnroundedQuotient) {
  // 500000 * 100 / 3 = 16666666.67, which single precision would store as
  // 16666667 before it could be rounded down.
  EXPECT_EQ(compute_stats("", "3", "500000").messages_per_hundred, 16666666.0f);
  // -5 * 100 / 3 = -166.67 goes away from zero.
  EXPECT_EQ(compute_stats("", "3", "-5").messages_per_hundred, -167.0f);
}

TEST(CallerStats, RaisesOverflowBeforeAnythingElse) {
  struct ErrorCase {
    const char* calls;
    const char* messages;
    RuntimeError error;
  };
  // The order of reading decides which error is seen when both texts are bad: "%" before "1E39" is
  // a type mismatch, the reverse an overflow. In the quotient rows both counts fit, but 1E38 /
  // 1E-10 = 1E48 does not.
  const ErrorCase cases[] = {
      {"1E39", "5", error::overflow},
      {"5", "1E39", error::overflow},
      // The calls count is stored before the messages text is read.
      {"1E39", "%", error::overflow},
      {"%", "1E39", error::type_mismatch},
      // A quotient beyond single precision fails when it is stored.
      {"1E38", "1E-10", error::overflow},
      {"1E-10", "3E38", error::overflow},
      {"1E400", "5", error::overflow},
      {"40000%", "5", error::type_mismatch},
  };
  for (const ErrorCase& row : cases)
    EXPECT_EQ(raised_error(
                  [&] { compute_stats("A CALLER", row.calls, row.messages); }),
              row.error)
        << "calls \"" << row.calls << "\", messages \"" << row.messages << '"';
}

TEST(CallerStats, NamesTheCallersSiteInItsError) {
  // The expected offset is this line's number plus 2, where compute_stats is called. Keep that
  // distance: a line added or removed between the two breaks the test.
  const CallSite here = CallSite::current();
  try {
    compute_stats("A CALLER", "1E39", "5");
    FAIL() << "no error";
  } catch (const RunTimeErrorRaised& raised) {
    EXPECT_EQ(raised.where().segment, CodeLocation::of(here).segment);
    EXPECT_EQ(raised.where().offset, here.line() + 2);
  }
}

TEST(CallerStats, FitsTheNameToItsField) {
  struct NameCase {
    std::string name;
    std::string field;
  };
  // The field is 22 characters wide. Longer names lose their end, and case, leading and inner
  // spaces stay as given.
  const NameCase cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRSTUV"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUV"},
      {"JO SMITH", "JO SMITH              "},
      {"", std::string(22, ' ')},
      {" jo  Smith ", " jo  Smith " + std::string(11, ' ')},
  };
  for (const NameCase& row : cases)
    EXPECT_EQ(make_fields(compute_stats(row.name, "1", "1")).name, row.field)
        << '"' << row.name << '"';
}

TEST(FieldTexts, FitField) {
  EXPECT_EQ(fit_field("abc", 6), "abc   ");
  EXPECT_EQ(fit_field("abcdef", 6), "abcdef");
  EXPECT_EQ(fit_field("abcdefgh", 6), "abcdef");
  EXPECT_EQ(fit_field("", 3), "   ");
}

// Trimming stops at the first character that is not a space, so a tab protects the spaces after
// it.
TEST(FieldTexts, TrimLeadingSpacesDropsOnlySpacesAtTheStart) {
  EXPECT_EQ(trim_leading_spaces("  12"), "12");
  EXPECT_EQ(trim_leading_spaces("\t12"), "\t12");
  EXPECT_EQ(trim_leading_spaces(" \t 12"), "\t 12");
  EXPECT_EQ(trim_leading_spaces(" - 5 "), "- 5 ");
  EXPECT_EQ(trim_leading_spaces("   "), "");
  EXPECT_EQ(trim_leading_spaces(""), "");
}

// The text is cut, not rounded: 123456.7 gives 123456. A minus sign takes one of the six places,
// so -123456 loses its last digit.
TEST(FieldTexts, NumberFieldCutsLongNumberTexts) {
  EXPECT_EQ(number_field(0.5f), ".5    ");
  EXPECT_EQ(number_field(-0.0f), "0     ");
  EXPECT_EQ(number_field(-1.234568E-38f), "-1.234");
  EXPECT_EQ(number_field(123456.7f), "123456");
  EXPECT_EQ(number_field(-123456.0f), "-12345");
}

}  // namespace
}  // namespace quorvel
