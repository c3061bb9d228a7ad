#include "door/ratio_table.h"

#include <gtest/gtest.h>

#include "runtime/ascii_case.h"

namespace quorvel {
namespace {

// All five arguments have one type, so a swapped pair still compiles. Messages stand before calls,
// as in the record, whereas drop_file takes calls first.
RatioFields fields(const char* name, const char* per_hundred, const char* per_message,
                   const char* messages, const char* calls) {
  return {name, per_hundred, per_message, messages, calls};
}

TEST(RatioRecord, FieldsJoinedBySingleSpacesMakeFiftyCharacters) {
  RatioFields test_caller = fields("TEST CALLER           ", "16    ", "6.25  ", "40    ", "250   ");
  EXPECT_EQ(make_ratio_record(test_caller),
            "TEST CALLER            16     6.25   40     250   ");
  EXPECT_EQ(make_ratio_record(test_caller).size(), ratio_record_length);
  EXPECT_EQ(search_key(test_caller), "test caller           ");
}

TEST(RatioRecord, LowerCaseChangesOnlyAToZ) {
  // The neighbours of A, Z, a and z must stay as they are, and so must bytes above 0x7F. The space
  // after \xFF ends that escape, which would otherwise take in the digits 09.
  EXPECT_EQ(to_lower_ascii("AZaz@[`{\x80\xC7\xFF 09"), "azaz@[`{\x80\xC7\xFF 09");
  EXPECT_EQ(to_lower_ascii(""), "");
}

TEST(RatioRecord, FindTextCountsFromOne) {
  struct Case { const char* text; const char* pattern; std::size_t position; };
  // Zero means not found. An empty pattern is found at 1, except in an empty text, which has no
  // place 1. In "aab" the search must start again at the second a.
  const Case cases[] = {
      {"abcabc", "cab", 3}, {"abc", "abc", 1}, {"abc", "abcd", 0}, {"abc", "x", 0},
      {"", "", 0},          {"", "a", 0},      {"abc", "", 1},     {"aab", "ab", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_text(c.text, c.pattern), c.position) << c.text << " / " << c.pattern;
}

// The key is looked for many places at a time: it is found at every place
// of a text, in any letter case, first place first, and never where only
// the bits that tell letter case apart agree ("@" and "`" for "`").
TEST(RatioRecord, TheKeyIsFoundAtItsFirstPlaceInAnyLetterCase) {
  const std::string key = "te caller";
  auto by_hand = [&](const std::string& text) {
    for (std::size_t at = 0; at + key.size() <= text.size(); ++at)
      if (lowered_equals(std::string_view(text).substr(at, key.size()), key)) return at;
    return std::string_view::npos;
  };
  for (std::size_t size = 0; size <= 80; ++size) {
    for (std::size_t place = 0; place <= size; ++place) {
      std::string text(size, 'x');
      for (std::size_t i = 0; i < size; i += 5) text[i] = "tTeTEt"[i % 6];  // near misses
      // Only what fits is written, so the size stays the same: at size 12 and place 8 the text
      // ends in "tE C" and the expected answer is npos.
      text.replace(place, std::min(key.size(), size - place), "tE CaLLer", 0,
                   std::min(key.size(), size - place));
      EXPECT_EQ(find_lowered(text, key), by_hand(text)) << size << " " << place;
    }
  }
  // @ (0x40) and ` (0x60) differ only in bit 0x20, as a capital and its small letter do, so place
  // 0 must be refused and place 10 taken.
  EXPECT_EQ(find_lowered("`e caller @E CALLER", "@e caller"), 10u);
  EXPECT_EQ(find_lowered("`e caller", "@e caller"), std::string_view::npos);
}

TEST(RatioRecord, AOneLetterNameHoldsAShortCallersKeyAtColumnTwo) {
  // The key is 22 bytes long, so from column 2 it reaches column 23, the space that joins name and
  // figures. Hal's line therefore holds AL's whole key and must still be refused.
  const std::string key = "al                    ";
  EXPECT_FALSE(is_callers_line("Hal                    0      0      0      1,000 ", key));
  EXPECT_TRUE(is_callers_line("AL                     0      0      0      3     ", key));
}

TEST(RatioRecord, OnlyTheCallersLinesAreTheCallers) {
  const std::string key = "test caller           ";
  struct Case { const char* line; bool callers; const char* why; };
  // A key at column 2 is refused when four figures follow it, even if their spacing or notation is
  // unusual. With fewer figures, or with plain words around the key, the line counts as the
  // caller's.
  const Case cases[] = {
      {"Test Caller            12     8      10     80    ", true, "own record, other case"},
      {"TEST CALLER            16     6.25   40     250   ", true, "own record"},
      {"Test Caller            12     8      10     80", true, "own record, end spaces cut"},
      {"XTest Caller           12     8      10     80    ", false,
       "another caller's record with the key at column 2"},
      {"XTest Caller           12     8      10     80", false,
       "the same with its end spaces cut"},
      {"XTest Caller           0      0      0      12      ", false,
       "another caller's record with end spaces added"},
      {"XTest Caller           0      0      0      12\t", false,
       "another caller's record with a tab at its end"},
      {"XTest Caller               12      8     10     80", false,
       "another caller's record with its fields aligned right"},
      {"XTest Caller           0      0      0      1,000 ", false,
       "another caller's record with a comma in a figure"},
      {"XTest Caller           0      0      0      1e+05 ", false,
       "another caller's record with a lower-case exponent"},
      {"Mr Test Caller         -50    -2     -5     1E+07 ", false, "another record holding the name but not the key"},
      {"MR TEST CALLER             1      2      3", true,
       "three numbers: free text that holds the key, not another caller's record"},
      {"note: test caller            is a friend", true, "free text holding the key"},
      {"test caller", false, "shorter than the key"},
      {"", false, "blank line"},
      {"Lord Of The Late Night 0      333.33 3      1000  ", false, "someone else"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_callers_line(c.line, key), c.callers) << c.why;
}

// Every record has a blank after its 22-column name field. A line whose
// 23rd character is none is no record, whatever numbers follow: the name
// field cannot end where a figure begins. So a line that holds the caller's
// key there (a 22-character name ending in a digit, one column on) is the
// caller's line, not another caller's record.
TEST(RatioRecord, WithoutTheBlankAfterTheNameFieldALineIsNoRecord) {
  EXPECT_TRUE(has_record_shape("ABCDEFGHIJKLMNOPQRSTUV 1      2      3      4"));
  EXPECT_FALSE(has_record_shape("ABCDEFGHIJKLMNOPQRSTUV1      2      3      4"));
  EXPECT_FALSE(has_record_shape("ABCDEFGHIJKLMNOPQRSTU11 2      3      4"));
  const std::string key = "abcdefghijklmnopqrstu1";
  EXPECT_TRUE(is_callers_line("XABCDEFGHIJKLMNOPQRSTU1 2      3      4", key));
}

// The key is searched sixteen places at a time: it must be found at every
// place, the block edges and the last place among them, in any letter case,
// and a text that differs from it in one byte must not match anywhere.
TEST(RatioRecord, TheKeyIsFoundAtEveryPlaceInAnyLetterCase) {
  const std::string key = "test caller           ";
  for (std::size_t before = 0; before <= 40; ++before) {
    for (std::size_t after = 0; after <= 17; after += 17) {
      const std::string pad_before(before, '#'), pad_after(after, '#');
      EXPECT_TRUE(is_callers_line(pad_before + "TeSt CALLER           " + pad_after, key))
          << before << " before, " << after << " after";
      // Flipping bit 0x01 turns t into u and a space into !, never a letter into its other case,
      // which would still match.
      for (std::size_t changed = 0; changed < key.size(); ++changed) {
        std::string near = key;
        near[changed] = static_cast<char>(near[changed] ^ 0x01);
        EXPECT_FALSE(is_callers_line(pad_before + near + pad_after, key))
            << before << " before, byte " << changed << " changed";
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
