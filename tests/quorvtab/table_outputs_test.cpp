// What the sysop's tool makes of a small table that holds every kind of
// line, byte for byte: the listing in its three forms, the bulletin's two
// screens and the check's findings. The table is read on the fake machine
// through the door's own line reader.

#include <gtest/gtest.h>

#include <initializer_list>

#include <algorithm>
#include <random>

#include "runtime/ascii_case.h"
#include "table/caller_stats.h"
#include "table/ratio_record.h"
#include "tests/quorvtab/fixture_table.h"
#include "tools/quorvtab/caller_name.h"
#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/listing.h"
#include "tools/quorvtab/table_check.h"

namespace quorvel::quorvtab {
namespace {

// Compares what the listing, bulletin and check functions produce from small in-memory tables with
// exact expected results. Table bytes are split into numbered lines, and those lines go to
// listing_of, to bulletin_lists and then bulletin, or to the check, which gathers findings and
// writes a report. One fixture table is shared by the listing, bulletin and check tests, so
// changing it changes expected texts in all three groups; the other tests build their own lines to
// reach a single rule. Orders are checked against hand-worked sequences or, for long lists,
// against a plain full sort.
std::vector<TableLine> fixture_lines() { return testing::lines_of_table(testing::fixture_table); }

// Appends CR LF after each literal, the last one included, so an expected screen can be written
// one row per literal. An empty literal stands for a blank row, not for nothing.
std::string crlf_lines(std::initializer_list<const char*> lines) {
  std::string bytes;
  // The inner += returns bytes itself, so the line end is appended to the same string and no
  // temporary is made.
  for (const char* line : lines) (bytes += line) += "\r\n";
  return bytes;
}

constexpr const char* other_lines =
    "\n"
    "Lines that are not records:\n"
    " 3: -- The Late Night BBS, ratios since 1994 --\n"
    " 9: \n"
    "13: Night Owl              is the sysop, who posts the news\n"
    "14: \xE2\x86\x90[2J wiped\n";

TEST(TableView, LinesAreReadByTheDoorsRulesAndSplitIntoRecordsAndOthers) {
  const std::vector<TableLine> lines = fixture_lines();
  ASSERT_EQ(lines.size(), 15u) << "the Ctrl-Z ends the table";
  EXPECT_EQ(lines[7].text, "Quiet One              0      0      0      9     ") << "CR alone";
  EXPECT_EQ(lines[8].text, "");
  std::size_t records = 0;
  // record_of gives an empty optional for a line that is not a record, so the sum counts the lines
  // that parse.
  for (const TableLine& line : lines) records += record_of(line.line, line.text) ? 1 : 0;
  EXPECT_EQ(records, 11u);
  const std::optional<Record> lurker = record_of(lines[5].line, lines[5].text);
  ASSERT_TRUE(lurker);
  EXPECT_EQ(lurker->line, 6u);
  EXPECT_EQ(lurker->name, "Millionaire Lurker");
  EXPECT_EQ(lurker->text_of(Figure::calls), "1.5E+07");
  // A record keeps the column's text as it stands, and the number is worked out from it on
  // request: "1.5E+07" stays that text above and is 15000000 here.
  EXPECT_EQ(record_figure(*lurker, Figure::calls), 15e6) << "read as the door reads numbers";
  EXPECT_EQ(record_figure(*lurker, Figure::per_message), std::nullopt) << "no messages";
  // Big Talker's 5 calls over -2 messages give -2.5. A negative message count still has a
  // per-message figure; a count of zero is what takes it away.
  EXPECT_EQ(record_figure(*record_of(5, lines[4].text), Figure::per_message), -2.5);
  EXPECT_FALSE(record_of(3, lines[2].text));
}

TEST(Listing, TextSortedByEachColumnWithTheOtherLinesAfter) {
  const std::vector<TableLine> lines = fixture_lines();
  // With no options set, the order is messages per 100 calls, highest first, and ties go by name
  // upward: the three callers at 0 come as Lord, Millionaire, Quiet. Column widths follow the rows
  // shown, so the name column is 22 wide here for "Lord Of The Late Night".
  EXPECT_EQ(listing_of(lines, {}),
            std::string("Name                    Per 100 calls  Calls/message  Messages    Calls\n"
                        "Short Timer                       100              1         5        5\n"
                        "Wrong Sums                         50           6.25        40      250\n"
                        "Test Caller                        16           6.25        40      250\n"
                        "TEST CALLER                        12              8        10       80\n"
                        "Night Owl                           8           12.5         2       25\n"
                        "Ren\xC3\xA9 Lef\xC3\xA8vre                        3         33.333         3      100\n"
                        "Hal                                 1             75         2      150\n"
                        "Lord Of The Late Night              0         333.33         3     1000\n"
                        "Millionaire Lurker                  0              -         0  1.5E+07\n"
                        "Quiet One                           0              -         0        9\n"
                        "Big Talker                        -40           -2.5        -2        5\n") +
                other_lines)
      << "a caller with no messages has no calls per message";

  // Third place is a tie at 250 calls between Test Caller and Wrong Sums, and the name decides
  // which of the two the cut keeps. Sorting works on the values: as text, "1.5E+07" would not rank
  // as the largest count.
  ListOptions calls_top;
  calls_top.sort = SortKey::calls;
  calls_top.top = 3;
  EXPECT_EQ(listing_of(lines, calls_top),
            std::string("Name                    Per 100 calls  Calls/message  Messages    Calls\n"
                        "Millionaire Lurker                  0              -         0  1.5E+07\n"
                        "Lord Of The Late Night              0         333.33         3     1000\n"
                        "Test Caller                        16           6.25        40      250\n") +
                other_lines)
      << "1.5E+07 is fifteen million; a tie goes by name";

  // The usual direction puts the highest figure first, so reverse starts at the lowest: -2.5, 1,
  // then two callers at 6.25. The tie is reversed as well, so Wrong Sums stands before Test
  // Caller. With no longer name or count among the four rows, the name column shrinks to 11 and
  // the calls column to 5.
  ListOptions lowest_per_message;
  lowest_per_message.sort = SortKey::per_message;
  lowest_per_message.reverse = true;
  lowest_per_message.top = 4;
  EXPECT_EQ(listing_of(lines, lowest_per_message),
            std::string("Name         Per 100 calls  Calls/message  Messages  Calls\n"
                        "Big Talker             -40           -2.5        -2      5\n"
                        "Short Timer            100              1         5      5\n"
                        "Wrong Sums              50           6.25        40    250\n"
                        "Test Caller             16           6.25        40    250\n") +
                other_lines)
      << "callers who never posted are no keenest posters";
}

// Records without the figure sorted by come after every other, in either
// direction, by name; the first N kept while reading are the first N of
// the whole listing.
TEST(Listing, RecordsWithoutTheFigureComeLastInBothDirections) {
  // Two callers have no messages, and "Far Too Big" has one message but a per-message text,
  // 1E+999, beyond what a double can hold. All three count as having no per-message figure, though
  // their other figures can still be sorted by.
  const std::vector<TableLine> lines = testing::lines_of_table(
      "Keen                   50     2      5      10    \r\n"
      "Zed Never Posted       0      0      0      40    \r\n"
      "Far Too Big            1      1E+999 1      100   \r\n"
      "Adam Never Posted      0      0      0      20    \r\n"
      "Slow                   10     10     2      20    \r\n");
  // Reads the order back out of the CSV form, which leaves out the lines that are not records. The
  // helper depends on names without quote marks: a doubled quote inside a name would end it early.
  auto names_in_order = [&](SortKey key, bool reverse, std::optional<std::size_t> top) {
    ListOptions options;
    options.sort = key;
    options.reverse = reverse;
    options.top = top;
    options.format = ListFormat::csv;
    std::string names;
    std::string csv = listing_of(lines, options);
    // Starting after the first newline skips the header row. The last row ends with a newline too,
    // so start then reaches the size and the loop stops.
    for (std::size_t start = csv.find('\n') + 1; start < csv.size();) {
      const std::size_t end = csv.find('\n', start);
      const std::string row = csv.substr(start, end - start);
      // The line number before the name is unquoted, so the row's first quote opens the name:
      // 5,"Slow",... gives Slow. The second quoted field, name_bytes, is not read.
      const std::size_t first = row.find('"') + 1;
      names += row.substr(first, row.find('"', first) - first) + ";";
      start = end + 1;
    }
    return names;
  };
  // Slow has 10 calls per message and Keen 2, so Slow leads here and Keen leads when reversed. The
  // three without the figure stay Adam, Far, Zed both times; a plain reversal of the whole list
  // would have put them first.
  EXPECT_EQ(names_in_order(SortKey::per_message, false, std::nullopt),
            "Slow;Keen;Adam Never Posted;Far Too Big;Zed Never Posted;");
  EXPECT_EQ(names_in_order(SortKey::per_message, true, std::nullopt),
            "Keen;Slow;Adam Never Posted;Far Too Big;Zed Never Posted;");
  // The cut falls inside the group without the figure, so keeping only three records while reading
  // must rank that group by name too, not by the order of the lines: Zed stands earlier in the
  // table than Adam.
  EXPECT_EQ(names_in_order(SortKey::per_message, true, 3), "Keen;Slow;Adam Never Posted;")
      << "the first N of the same order";
  EXPECT_EQ(names_in_order(SortKey::per_message, false, 1), "Slow;");
  // Lowest calls first gives 10, 20, 20, 40, 100. Slow and Adam tie at 20, and the reversed name
  // order puts Slow first. Far Too Big is no longer held to the end for want of a figure; it is
  // last because 100 is the most calls.
  EXPECT_EQ(names_in_order(SortKey::calls, true, std::nullopt),
            "Keen;Slow;Adam Never Posted;Zed Never Posted;Far Too Big;")
      << "ties by name, turned round with the rest";
  EXPECT_EQ(names_in_order(SortKey::name, true, 2), "Zed Never Posted;Slow;");
}

// Names alike in their first 20 bytes go by the rest, and come out with
// their own letter case, whichever way the listing keeps them.
TEST(Listing, NamesAlikeToTheirLastBytesKeepTheirOrderAndTheirCase) {
  // The first 20 bytes are equal in each name once letter case is ignored, so a comparison that
  // stopped there would see five equal keys. The lines stand out of order on purpose of the test:
  // keeping table order would put the one ending in z first.
  const std::vector<TableLine> lines = testing::lines_of_table(
      "Twenty Characters Nmz  5      20     1      20    \r\n"
      "TWENTY CHARACTERS NMA  5      20     1      20    \r\n"
      "twenty characters nm   5      20     1      20    \r\n"
      "Twenty Characters NmB  5      20     1      20    \r\n"
      "Twenty Characters Nm\x82  5      20     1      20    \r\n");
  // Reads names back from the JSON form. The search key cannot match the name_bytes field, whose
  // key goes on after "name", and the 9 skipped bytes are the key, colon, space and opening quote.
  // Names with an escaped quote would be cut short.
  auto order = [&](SortKey key, bool reverse, std::optional<std::size_t> top) {
    ListOptions options;
    options.sort = key;
    options.reverse = reverse;
    options.top = top;
    options.format = ListFormat::json;
    std::string names;
    const std::string json = listing_of(lines, options);
    for (std::size_t at = json.find("\"name\": \""); at != std::string::npos;
         at = json.find("\"name\": \"", at + 1)) {
      const std::size_t start = at + 9;
      names += json.substr(start, json.find('"', start) - start) + ";";
    }
    return names;
  };
  // Letters compare without case, so A, B and z follow one another, and the shorter name comes
  // before those that extend it. Byte 82h ranks after z by its value, though it is written out as
  // an accented letter in UTF-8.
  const std::string ascending =
      "twenty characters nm;TWENTY CHARACTERS NMA;Twenty Characters NmB;Twenty Characters Nmz;"
      "Twenty Characters Nm\xC3\xA9;";
  // All five records share the figure 5, so the whole order comes from the name tie-break. It runs
  // upward although the figure itself sorts downward, which is why sorting by name gives the same
  // result.
  EXPECT_EQ(order(SortKey::per_hundred, false, std::nullopt), ascending);
  EXPECT_EQ(order(SortKey::name, false, std::nullopt), ascending);
  EXPECT_EQ(order(SortKey::per_hundred, false, 2), "twenty characters nm;TWENTY CHARACTERS NMA;");
  EXPECT_EQ(order(SortKey::name, true, 3),
            "Twenty Characters Nm\xC3\xA9;Twenty Characters Nmz;Twenty Characters NmB;");
}

TEST(Listing, CsvAndJsonHoldTheRecordsWithTheirFiguresAsNumbers) {
  // In CSV the missing per-message figure is an empty field, 1.5E+07 becomes 15000000, and the
  // lines that are not records are left out. The name is given in UTF-8, while name_bytes keeps
  // the table's own bytes with those above ASCII written as % and two hex digits.
  const std::vector<TableLine> lines = fixture_lines();
  ListOptions csv;
  csv.format = ListFormat::csv;
  csv.sort = SortKey::messages;
  EXPECT_EQ(listing_of(lines, csv),
            "line,name,per_hundred,per_message,messages,calls,name_bytes\n"
            "2,\"Test Caller\",16,6.25,40,250,\"Test Caller\"\n"
            "10,\"Wrong Sums\",50,6.25,40,250,\"Wrong Sums\"\n"
            "7,\"TEST CALLER\",12,8,10,80,\"TEST CALLER\"\n"
            "11,\"Short Timer\",100,1,5,5,\"Short Timer\"\n"
            "1,\"Lord Of The Late Night\",0,333.33,3,1000,\"Lord Of The Late Night\"\n"
            "12,\"Ren\xC3\xA9 Lef\xC3\xA8vre\",3,33.333,3,100,\"Ren%82 Lef%8Avre\"\n"
            "15,\"Hal\",1,75,2,150,\"Hal\"\n"
            "4,\"Night Owl\",8,12.5,2,25,\"Night Owl\"\n"
            "6,\"Millionaire Lurker\",0,,0,15000000,\"Millionaire Lurker\"\n"
            "8,\"Quiet One\",0,,0,9,\"Quiet One\"\n"
            "5,\"Big Talker\",-40,-2.5,-2,5,\"Big Talker\"\n");

  // A missing figure must be null in JSON, since an empty value would not parse. Sorting by name
  // runs A to Z without reverse, so the four kept are Big Talker, Hal, Lord and Millionaire.
  ListOptions json;
  json.format = ListFormat::json;
  json.sort = SortKey::name;
  json.top = 4;
  EXPECT_EQ(listing_of(lines, json),
            "[\n"
            "  {\"line\": 5, \"name\": \"Big Talker\", \"per_hundred\": -40, \"per_message\": -2.5, "
            "\"messages\": -2, \"calls\": 5, \"name_bytes\": \"Big Talker\"},\n"
            "  {\"line\": 15, \"name\": \"Hal\", \"per_hundred\": 1, \"per_message\": 75, "
            "\"messages\": 2, \"calls\": 150, \"name_bytes\": \"Hal\"},\n"
            "  {\"line\": 1, \"name\": \"Lord Of The Late Night\", \"per_hundred\": 0, "
            "\"per_message\": 333.33, \"messages\": 3, \"calls\": 1000, "
            "\"name_bytes\": \"Lord Of The Late Night\"},\n"
            "  {\"line\": 6, \"name\": \"Millionaire Lurker\", \"per_hundred\": 0, "
            "\"per_message\": null, \"messages\": 0, \"calls\": 15000000, "
            "\"name_bytes\": \"Millionaire Lurker\"}\n"
            "]\n");
}

// The figures in CSV and JSON are numbers as the door writes them, never
// with an exponent the door would not write (100000 calls are 100000, not
// 1e+05), and the same value as the record's text.
TEST(Listing, CsvAndJsonFiguresHaveNoExponent) {
  struct Case {
    const char* figure;
    const char* number;
  };
  // 1E+20 has 21 digits and does not fit a 64-bit integer, so a conversion through one would fail
  // here. A text with a leading point gains a zero and one with a trailing point loses it, because
  // JSON allows neither form.
  const Case cases[] = {
      {"100000", "100000"}, {"999999", "999999"},   {"1.5E+07", "15000000"},
      {"1E+20", "100000000000000000000"}, {".47021", "0.47021"}, {"-2.5E-3", "-0.0025"},
      {"19999.", "19999"},  {"6.25", "6.25"},
  };
  for (const Case& c : cases) {
    // The name field and three figures fill the first 44 columns, so the text under test lands in
    // the calls column. "1.5E+07" is a character wider than the usual six and must still be read
    // whole.
    std::string record = "A                      1      1      1      ";
    record += c.figure;
    ListOptions csv;
    csv.format = ListFormat::csv;
    EXPECT_EQ(listing_of({{1, record}}, csv),
              "line,name,per_hundred,per_message,messages,calls,name_bytes\n1,\"A\",1,1,1," +
                  std::string(c.number) + ",\"A\"\n")
        << c.figure;
    ListOptions json;
    json.format = ListFormat::json;
    // The comma and space after the number make the match exact: without them, 100000 would also
    // be found at the start of 1000000.
    EXPECT_NE(listing_of({{1, record}}, json).find("\"calls\": " + std::string(c.number) + ", "),
              std::string::npos)
        << c.figure;
  }
}

// A caller chooses the name: quotes, backslashes, markup, a DEL byte and a
// leading = or @ must reach no other program as anything but the name,
// and the name's bytes come back whole.
TEST(Listing, NamesAreWrittenSoOtherProgramsReadThemAsNamesAndTheirBytesRoundTrip) {
  const std::vector<TableLine> lines = testing::lines_of_table(
      "Joe \"Modem\" Smith\\     1      1E+999 1      100   \r\n"
      "=HYPERLINK(\"x\")         2      50     1      50    \r\n"
      "@SUM(A1) <b>&amp;      3      33.333 3      100   \r\n"
      "Del\x7F" "Byte 100%           4      25     1      25    \r\n"
      "-2+3                   5      20     1      20    \r\n");
  // A name starting with =, @ or - gets an apostrophe before it in the name column, so that a
  // spreadsheet takes it as text. name_bytes writes that first byte as a hex code instead, such as
  // %3D for =. A % in the name becomes %25, so decoding can tell it from a code. Quotes are
  // doubled in both columns, as CSV needs.
  ListOptions csv;
  csv.format = ListFormat::csv;
  csv.sort = SortKey::per_hundred;
  EXPECT_EQ(listing_of(lines, csv),
            "line,name,per_hundred,per_message,messages,calls,name_bytes\n"
            "5,\"'-2+3\",5,20,1,20,\"%2D2+3\"\n"
            "4,\"Del\xE2\x8C\x82" "Byte 100%\",4,25,1,25,\"Del%7FByte 100%25\"\n"
            "3,\"'@SUM(A1) <b>&amp;\",3,33.333,3,100,\"%40SUM(A1) <b>&amp;\"\n"
            "2,\"'=HYPERLINK(\"\"x\"\")\",2,50,1,50,\"%3DHYPERLINK(\"\"x\"\")\"\n"
            "1,\"Joe \"\"Modem\"\" Smith\\\",1,,1,100,\"Joe \"\"Modem\"\" Smith\\\"\n");
  // JSON strings need no apostrophe against formulas; here quotes and backslashes are escaped
  // instead. The percent codes in name_bytes are the same as in CSV.
  ListOptions json;
  json.format = ListFormat::json;
  json.sort = SortKey::per_hundred;
  json.top = 2;
  EXPECT_EQ(listing_of({lines[0], lines[3]}, json),
            "[\n  {\"line\": 4, \"name\": \"Del\xE2\x8C\x82" "Byte 100%\", \"per_hundred\": 4, "
            "\"per_message\": 25, \"messages\": 1, \"calls\": 25, \"name_bytes\": \"Del%7FByte 100%25\"},\n"
            "  {\"line\": 1, \"name\": \"Joe \\\"Modem\\\" Smith\\\\\", \"per_hundred\": 1, "
            "\"per_message\": null, \"messages\": 1, \"calls\": 100, "
            "\"name_bytes\": \"Joe \\\"Modem\\\" Smith\\\\\"}\n]\n")
      << "JSON keeps the name as it is";
  // With no records the brackets stand together on one line, and the result is still a valid JSON
  // array.
  ListOptions empty_json;
  empty_json.format = ListFormat::json;
  EXPECT_EQ(listing_of({}, empty_json), "[]\n");

  for (const TableLine& line : lines) {
    // The name is copied into its own string because the record it is taken from is a temporary
    // that ends with this statement.
    const std::string name(record_of(line.line, line.text)->name);
    // Decoding must give back the table's exact bytes, so that a name taken from a listing can
    // identify the same caller. The loop below also holds the encoded form to printable ASCII, 20h
    // to 7Eh.
    EXPECT_EQ(name_from_bytes_text(name_bytes_text(name)), name) << name;
    for (char c : name_bytes_text(name)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name;
  }
}

// Fixes the title and the moment so that expected screens do not depend on the clock or the
// machine's zone. The last value is the offset from UTC in minutes: 60 appears as +01:00 in the
// page's time stamp.
BulletinOptions titled(BulletinFormat format) {
  BulletinOptions options;
  options.title = "The Late Night BBS";
  options.format = format;
  options.as_of = TableTime{2026, 12, 24, 9, 5, 60};
  return options;
}

// The same options must go to both steps. Choosing the callers depends on them, and so do the
// headings: with a different least number of calls, the heading would state a limit that the list
// did not use.
std::string fixture_bulletin(const BulletinOptions& options) {
  return bulletin(bulletin_lists(fixture_lines(), options), options);
}

// The expected screen has 22 rows, 10 fixed and 6 in each list, which leaves a 24-row screen room
// for the prompt. Letters outside ASCII become '?', one for each, so the columns still line up.
// Big Talker's -2 messages keep that caller out of the read-only count too, so it is 2:
// Millionaire Lurker and Quiet One.
TEST(Bulletin, TheTextScreenIsPlainAsciiAboveTheBoardsPromptRow) {
  EXPECT_EQ(fixture_bulletin(titled(BulletinFormat::text)),
            crlf_lines({
                "                              The Late Night BBS",
                "                            as of 24 Dec 2026 09:05",
                "",
                "Top posters: messages per 100 calls, callers with 10 calls or more",
                "  #  Caller                  Per 100 calls  Calls/message  Messages     Calls",
                "  1  Wrong Sums                         50           6.25        40       250",
                "  2  Test Caller                        16           6.25        40       250",
                "  3  TEST CALLER                        12              8        10        80",
                "  4  Night Owl                           8           12.5         2        25",
                "  5  Ren? Lef?vre                        3         33.333         3       100",
                "  6  Hal                                 1             75         2       150",
                "",
                "Most faithful callers: the most calls",
                "  #  Caller                     Calls  Messages",
                "  1  Millionaire Lurker       1.5E+07         0",
                "  2  Lord Of The Late Night      1000         3",
                "  3  Test Caller                  250        40",
                "  4  Wrong Sums                   250        40",
                "  5  Hal                          150         2",
                "  6  Ren? Lef?vre                 100         3",
                "",
                "Callers who only read (no messages yet): 2 of 11",
            }))
      << "Short Timer has fewer than 10 calls; Big Talker's messages are below 0";
}

// A title of 91 characters is cut to stay on one row, since wrapping would add a row that the
// caller count does not allow for. Without an as_of time its row is left out. A list with nobody
// in it gets a sentence in place of its rows, while the heading and column names stay.
TEST(Bulletin, ShortListsAndATitleBeyondTheScreenStayWithinIt) {
  const std::vector<TableLine> lines = {{1, "Only Reader            0      0      0      3     "}};
  BulletinOptions options;
  options.title = std::string(90, 'T') + "\xC3\xA9";
  options.min_calls = 2;
  EXPECT_EQ(bulletin(bulletin_lists(lines, options), options),
            crlf_lines({
                "  TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",
                "",
                "Top posters: messages per 100 calls, callers with 2 calls or more",
                "  #  Caller                  Per 100 calls  Calls/message  Messages     Calls",
                "     No caller with 2 calls or more has left a message yet.",
                "",
                "Most faithful callers: the most calls",
                "  #  Caller                     Calls  Messages",
                "  1  Only Reader                    3         0",
                "",
                "Callers who only read (no messages yet): 1 of 1",
            }));
}

// However many callers the table has, the screen's lines all stand above
// its last row, which the board's prompt takes: with each line ended by CR
// LF, a line more would scroll the first away.
TEST(Bulletin, EveryScreenLeavesItsLastRowForTheBoardsPrompt) {
  // Gives far more callers than a screen holds. Caller n has n messages and 10n calls, so even the
  // first reaches the default least of 10 calls and has posted: neither list can come out short
  // for want of callers.
  std::vector<TableLine> lines;
  for (int caller = 1; caller <= 300; ++caller) {
    std::string record = "Caller " + std::to_string(caller);
    record.resize(23, ' ');
    record += "10     10     " + std::to_string(caller) + "      " + std::to_string(caller * 10);
    lines.push_back({static_cast<std::size_t>(caller), record});
  }
  struct Case {
    BulletinFormat format;
    std::size_t rows, callers;
  };
  // The text screen has 10 fixed rows and the ANSI screen 11, each listed caller takes two rows,
  // and one row is kept free. So 25 rows give (25 - 1 - 10) / 2 = 7 callers as text but (25 - 1 -
  // 11) / 2 = 6 in ANSI, rounded down.
  const Case cases[] = {{BulletinFormat::text, 24, 6},  {BulletinFormat::ansi, 24, 6},
                        {BulletinFormat::text, 25, 7},  {BulletinFormat::ansi, 25, 6},
                        {BulletinFormat::text, 13, 1},  {BulletinFormat::ansi, 14, 1},
                        {BulletinFormat::text, 12, 0},  {BulletinFormat::ansi, 13, 0},
                        {BulletinFormat::text, 50, 19}, {BulletinFormat::ansi, 50, 19}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.format == BulletinFormat::ansi ? "ansi " : "text ") +
                             std::to_string(c.rows) + " rows";
    EXPECT_EQ(callers_on_screen(c.format, c.rows), c.callers) << what;
    // A screen too small for one caller in each list is checked for the count alone; no bulletin
    // is made for it.
    if (c.callers == 0) continue;
    BulletinOptions options = titled(c.format);
    options.screen_rows = c.rows;
    const BulletinLists lists = bulletin_lists(lines, options);
    EXPECT_EQ(lists.top_posters.size(), c.callers) << what;
    EXPECT_EQ(lists.most_calls.size(), c.callers) << what;
    const std::string screen = bulletin(lists, options);
    std::size_t line_ends = 0;
    for (std::size_t at = screen.find("\r\n"); at != std::string::npos; at = screen.find("\r\n", at + 2))
      ++line_ends;
    // The ANSI screen's extra row comes from its title box: three rows replace the title and the
    // blank row below the date. Its two rules take the place of the text screen's other blank
    // rows.
    EXPECT_EQ(line_ends, 10 + (c.format == BulletinFormat::ansi ? 1 : 0) + 2 * c.callers) << what;
    EXPECT_LE(line_ends, c.rows - 1) << what;
    // The final line end is required: it moves the cursor to the free row, where the prompt goes.
    EXPECT_TRUE(screen.ends_with("\r\n")) << what;
    EXPECT_NE(screen.find("as of 24 Dec 2026 09:05"), std::string::npos) << what;
  }
}

TEST(Bulletin, TheAnsiScreenIsTheSameInColourWithBoxLines) {
  // The box is the 18-character title with a space on each side. These are PC code page bytes for
  // line-drawing characters, one byte to a column. The rule stops at 79 because a character in
  // column 80 can make a terminal wrap by itself and add a row.
  const std::string box(20, '\xCD'), rule(79, '\xC4');
  const std::string row = "\x1b[0;37m";
  // The screen first resets colours, clears and moves to the top left. Each coloured row ends with
  // a reset, so no colour runs into the next row or the prompt. Names keep their PC bytes, such as
  // 82h, where the text screen shows '?', and the padding to 22 columns is counted without the
  // colour codes.
  const std::string expected =
      "\x1b[0m\x1b[2J\x1b[H"
      "                            \x1b[1;36m\xC9" + box + "\xBB\x1b[0m\r\n"
      "                            \x1b[1;36m\xBA \x1b[1;33mThe Late Night BBS \x1b[1;36m\xBA\x1b[0m\r\n"
      "                            \x1b[1;36m\xC8" + box + "\xBC\x1b[0m\r\n"
      "\x1b[0;37m                            as of 24 Dec 2026 09:05\x1b[0m\r\n"
      "\x1b[1;37mTop posters: messages per 100 calls, callers with 10 calls or more\x1b[0m\r\n"
      "\x1b[0;36m  #  Caller                  Per 100 calls  Calls/message  Messages     Calls\x1b[0m\r\n" +
      row + "  1  \x1b[1;32mWrong Sums            \x1b[1;33m             50           6.25        40       250\x1b[0m\r\n" +
      row + "  2  \x1b[1;32mTest Caller           \x1b[1;33m             16           6.25        40       250\x1b[0m\r\n" +
      row + "  3  \x1b[1;32mTEST CALLER           \x1b[1;33m             12              8        10        80\x1b[0m\r\n" +
      row + "  4  \x1b[1;32mNight Owl             \x1b[1;33m              8           12.5         2        25\x1b[0m\r\n" +
      row + "  5  \x1b[1;32mRen\x82 Lef\x8Avre          \x1b[1;33m              3         33.333         3       100\x1b[0m\r\n" +
      row + "  6  \x1b[1;32mHal                   \x1b[1;33m              1             75         2       150\x1b[0m\r\n" +
      "\x1b[0;34m" + rule + "\x1b[0m\r\n"
      "\x1b[1;37mMost faithful callers: the most calls\x1b[0m\r\n"
      "\x1b[0;36m  #  Caller                     Calls  Messages\x1b[0m\r\n" +
      row + "  1  \x1b[1;32mMillionaire Lurker    \x1b[1;33m   1.5E+07         0\x1b[0m\r\n" +
      row + "  2  \x1b[1;32mLord Of The Late Night\x1b[1;33m      1000         3\x1b[0m\r\n" +
      row + "  3  \x1b[1;32mTest Caller           \x1b[1;33m       250        40\x1b[0m\r\n" +
      row + "  4  \x1b[1;32mWrong Sums            \x1b[1;33m       250        40\x1b[0m\r\n" +
      row + "  5  \x1b[1;32mHal                   \x1b[1;33m       150         2\x1b[0m\r\n" +
      row + "  6  \x1b[1;32mRen\x82 Lef\x8Avre          \x1b[1;33m       100         3\x1b[0m\r\n" +
      "\x1b[0;34m" + rule + "\x1b[0m\r\n"
      "\x1b[1;37mCallers who only read (no messages yet): \x1b[1;33m2\x1b[1;37m of \x1b[1;33m11\x1b[0m\r\n";
  EXPECT_EQ(fixture_bulletin(titled(BulletinFormat::ansi)), expected);
}

TEST(Bulletin, AControlByteInANameNeverReachesTheBoardsScreen) {
  // The name carries ESC [2J, which would clear the caller's screen if it were sent on unchanged.
  const std::vector<TableLine> lines = {{1, "Esc\x1b[2J Caller         50     2      5      10    "}};
  for (BulletinFormat format : {BulletinFormat::text, BulletinFormat::ansi}) {
    const BulletinOptions options = titled(format);
    const std::string screen = bulletin(bulletin_lists(lines, options), options);
    // The ANSI screen starts with its own ESC [2J, so searching for that alone would find the
    // bulletin's. The space and C that follow it in the name pick out the caller's copy.
    EXPECT_EQ(screen.find("\x1b[2J C"), std::string::npos);
    EXPECT_NE(screen.find("Esc?[2J Caller"), std::string::npos) << screen;
  }
  // 9Bh, the PC's cent sign, is ESC [ to a terminal that takes 8-bit
  // controls: on the ANSI screen it is '?', in a name and in the title.
  // The PC letters beside it (81h, 9Ah, 9Ch) stay.
  const std::vector<TableLine> eight_bit = {{1, "\x9b" "2J\x9bH J\x81rg\x9a\x9c           50     2      5      10    "}};
  BulletinOptions ansi = titled(BulletinFormat::ansi);
  // The title is given in UTF-8 and the name in PC bytes. The cent sign turns into 9Bh only on
  // conversion to the PC's set, so the replacement has to act on the converted title, not on the
  // text as given.
  ansi.title = "Prices in \xC2\xA2";
  const std::string screen = bulletin(bulletin_lists(eight_bit, ansi), ansi);
  EXPECT_EQ(screen.find('\x9b'), std::string::npos);
  EXPECT_NE(screen.find("?2J?H J\x81rg\x9a\x9c"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Prices in ?"), std::string::npos) << screen;
}

// The page's figures are at most 8 characters wide, whatever a record
// edited by hand holds, so that the lists fit a phone: a longer one is
// cut, in full in its title, in the tables and in the chart.
TEST(Bulletin, ThePageCutsFiguresTooWideForAPhone) {
  // The figures sit on both sides of the limit: 12345678 is exactly 8 wide and stays whole, while
  // 9999999999 becomes seven digits and an ellipsis, again 8 characters.
  const std::vector<TableLine> lines = {
      {1, "Wide                   9999999999 1 12345678 9999999999999999"}};
  BulletinOptions options = titled(BulletinFormat::html);
  options.min_calls = 0;
  const std::string page = bulletin(bulletin_lists(lines, options), options);
  EXPECT_NE(page.find("<td><abbr title=\"9999999999\">9999999\u2026</abbr></td>"
                      "<td class=\"spare\">1</td><td>12345678</td>"
                      "<td><abbr title=\"9999999999999999\">9999999\u2026</abbr></td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("><title>9999999999</title>9999999\u2026</text>"), std::string::npos) << page;
  // The uncut number still occurs in the titles, so these two checks look for it directly after a
  // cell's opening tag and as the chart's visible text, where it must not be.
  EXPECT_EQ(page.find("<td>9999999999"), std::string::npos);
  EXPECT_EQ(page.find("\">9999999999</text>"), std::string::npos);
}

// The page's time stamp is a valid HTML time for any TZ: the offset as it
// is within 23:59, else the moment in UTC with Z.
TEST(Bulletin, TheTimeStampIsAValidHtmlTimeInEveryZone) {
  // The time holds year, month, day, hour, minute, offset in minutes and the seconds since 1970.
  // The local fields and the seconds describe one moment, and the expected stamp shows which of
  // them was used.
  struct Case {
    TableTime time;
    const char* stamp;
  };
  // 2026-12-24 09:05 UTC is 1798103100 s after 1970.
  const Case cases[] = {
      {{2026, 12, 24, 10, 5, 60, 1798103100}, "2026-12-24T10:05+01:00"},
      {{2026, 12, 24, 1, 6, -479, 1798103100}, "2026-12-24T01:06-07:59"},
      {{2026, 12, 25, 9, 4, 1439, 1798103100}, "2026-12-25T09:04+23:59"},
      {{2026, 12, 23, 9, 5, -1440, 1798103100}, "2026-12-24T09:05Z"},
      {{2026, 12, 25, 10, 5, 1500, 1798103100}, "2026-12-24T09:05Z"},
      // Leap days and years' ends, in UTC.
      {{2024, 2, 28, 0, 0, -1440, 1709164800}, "2024-02-29T00:00Z"},
      {{2000, 12, 30, 23, 59, -1440, 978307140}, "2000-12-31T23:59Z"},
      {{1970, 1, 1, 0, 0, 1440, 0}, "1970-01-01T00:00Z"},
      {{1969, 12, 31, 0, 0, -1440, -60}, "1969-12-31T23:59Z"},
  };
  // An offset of -479 minutes is 7 hours 59 and is written with the local fields. At 1440 minutes
  // either way the local fields are dropped and the date comes from the seconds. The case of -60
  // seconds needs division that rounds down: rounding towards zero would give a day in 1970
  // instead of 23:59 on the last day of 1969.
  for (const Case& c : cases) EXPECT_EQ(html_time_stamp(c.time), c.stamp) << c.stamp;
}

// The page shows names and the title as text, never as markup: a caller
// named with <, & or " cannot change the page.
TEST(Bulletin, ThePageShowsMarkupInNamesAsText) {
  const std::vector<TableLine> lines = {
      {1, "<script>alert(1)</sc   50     2      5      10    "},
      {2, "Tom & \"Jerry\"          40     2.5    4      10    "}};
  BulletinOptions options = titled(BulletinFormat::html);
  options.title = "Bob's <BBS> & \"Friends\"";
  const std::string page = bulletin(bulletin_lists(lines, options), options);
  // This also means that the page uses no script element of its own; adding one would fail here
  // even with names still escaped.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"caller\">&lt;script&gt;alert(1)&lt;/sc</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td class=\"caller\">Tom &amp; &quot;Jerry&quot;</td>"), std::string::npos);
  // The title appears twice, in the heading and in the title element, and each place has to be
  // escaped. The apostrophe can stay as it is because neither place is a quoted attribute.
  EXPECT_NE(page.find("<h1>Bob's &lt;BBS&gt; &amp; &quot;Friends&quot;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<title>Bob's &lt;BBS&gt; &amp; &quot;Friends&quot;</title>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"as-of\">As of <time datetime=\"2026-12-24T09:05+01:00\">24 Dec 2026 "
                      "09:05</time></p>"),
            std::string::npos);
}

// A caller with exactly the least calls is among the top posters; one
// with a call less is not.
// However many callers a list takes (the page's --top=N), it holds the
// first N of the table in the lists' order: the same as a whole sort.
TEST(Bulletin, ListsOfAnyLengthHoldTheFirstCallersInOrder) {
  // The seed is fixed and the C++ standard defines this generator's output, so each run tests the
  // same table. Taking remainders keeps that true across libraries, whereas the standard
  // distributions may differ between them.
  std::mt19937 random(7);
  std::vector<TableLine> lines;
  // The test's own model of a row, holding the keys that the lists are ordered by. The expected
  // orders are sorted from these values and not from parsed records, so a parsing error cannot
  // hide in both sides.
  struct Caller {
    int per_hundred, messages, calls;
    std::string name;
    std::size_t line;
  };
  std::vector<Caller> callers;
  // Calls run from 10 to 15, so each caller reaches the default least of 10 and only the message
  // count decides who is a poster.
  for (std::size_t line = 1; line <= 3000; ++line) {
    // Few distinct figures, so that ties go by the other keys.
    Caller caller{static_cast<int>(random() % 5), static_cast<int>(random() % 4),
                  static_cast<int>(random() % 6 + 10), "", line};
    // Made by appending: GCC 12's optimiser takes a "literal" + string for
    // an overlapping copy.
    caller.name.assign(1, static_cast<char>('a' + random() % 3));
    // Either case of the letter makes names such as aB2 and ab2, which compare equal without case
    // and must then be separated by line number.
    caller.name += random() % 2 ? 'B' : 'b';
    caller.name += std::to_string(random() % 4);
    callers.push_back(caller);
    std::string record = caller.name;
    record.resize(22, ' ');
    // The figures follow the padded name with one space between them, not in the fixed columns
    // used elsewhere, and are still read as a record. The per-message figure is a constant 1
    // because neither list is ordered by it.
    for (int figure : {caller.per_hundred, 1, caller.messages, caller.calls}) {
      record += ' ';
      record += std::to_string(figure);
    }
    lines.push_back({line, record});
  }
  auto lowered = [](const std::string& name) { return to_lower_ascii(name); };
  // The line number settles what the name leaves equal, and it is unique, so two callers never
  // tie. Without that, std::sort could leave equal callers in either order and the comparison by
  // line below would not be dependable.
  auto by_name = [&](const Caller& a, const Caller& b) {
    return lowered(a.name) != lowered(b.name) ? lowered(a.name) < lowered(b.name) : a.line < b.line;
  };
  std::vector<Caller> posters;
  for (const Caller& caller : callers)
    if (caller.messages > 0) posters.push_back(caller);
  // Top posters go by messages per 100 calls, then by messages, both highest first, and then by
  // name and line. For example, 4 per hundred with 1 message comes before 3 per hundred with 3
  // messages.
  std::sort(posters.begin(), posters.end(), [&](const Caller& a, const Caller& b) {
    if (a.per_hundred != b.per_hundred) return a.per_hundred > b.per_hundred;
    if (a.messages != b.messages) return a.messages > b.messages;
    return by_name(a, b);
  });
  std::vector<Caller> by_calls = callers;
  std::sort(by_calls.begin(), by_calls.end(), [&](const Caller& a, const Caller& b) {
    return a.calls != b.calls ? a.calls > b.calls : by_name(a, b);
  });
  // The sizes run from a single caller to more than the table's 3000 lines, with 2999 leaving out
  // just one from the calls list. Past the number of callers a list simply ends, hence the min in
  // the size checks.
  for (std::size_t top : {1u, 7u, 500u, 2999u, 5000u}) {
    BulletinOptions options = titled(BulletinFormat::html);
    options.top = top;
    const BulletinLists lists = bulletin_lists(lines, options);
    ASSERT_EQ(lists.top_posters.size(), std::min(top, posters.size())) << top;
    ASSERT_EQ(lists.most_calls.size(), std::min(top, by_calls.size())) << top;
    // Compares line numbers because names repeat many times: a wrong choice between equal names
    // would pass if names were compared.
    for (std::size_t at = 0; at < lists.top_posters.size(); ++at)
      EXPECT_EQ(lists.top_posters[at].line, posters[at].line) << top << " poster " << at;
    for (std::size_t at = 0; at < lists.most_calls.size(); ++at)
      EXPECT_EQ(lists.most_calls[at].line, by_calls[at].line) << top << " caller " << at;
  }
}

// One Short has the highest figure, 90, but 9 calls against the default least of 10, so it is
// missing from the first result. Lowering the least to 9 puts it at the front, which shows that
// the call count alone had kept it out.
TEST(Bulletin, ACallerWithExactlyTheLeastCallsIsATopPoster) {
  const std::vector<TableLine> lines = {
      {1, "Just Enough             50     2      5      10    "},
      {2, "One Short               90     1.1111 9      9     "},
      {3, "Plenty                  10     10     2      20    "}};
  BulletinOptions options = titled(BulletinFormat::text);
  const BulletinLists lists = bulletin_lists(lines, options);
  ASSERT_EQ(lists.top_posters.size(), 2u);
  EXPECT_EQ(lists.top_posters[0].name, "Just Enough");
  EXPECT_EQ(lists.top_posters[1].name, "Plenty");
  options.min_calls = 9;
  EXPECT_EQ(bulletin_lists(lines, options).top_posters.front().name, "One Short");
}

TEST(Check, ReportsEachKindOfFindingWithItsLines) {
  // The check takes the table one line at a time, but findings about several lines need the whole
  // table, so the report is written after the last add.
  TableCheck check;
  for (const TableLine& line : fixture_lines()) check.add(line.line, line.text);
  StringOutput report;
  EXPECT_EQ(write_check_report(report, check, "quorv.dat"), 8u);
  EXPECT_EQ(report.text(),
            "line 3: not a record: \"-- The Late Night BBS, ratios since 1994 --\"\n"
            "line 9: not a record (a blank line)\n"
            "line 13: not a record: \"Night Owl              is the sysop, who posts the news\"\n"
            "line 14: not a record: \"\xE2\x86\x90[2J wiped\"\n"
            "line 10: \"Wrong Sums\": 50 messages per 100 calls and 6.25 calls per message disagree "
            "with its 250 calls and 40 messages: the door works out 16 and 6.25\n"
            "lines 2, 7: more than one line is \"Test Caller\"'s: the door's next run for the caller "
            "writes its record over each\n"
            "lines 4, 13: more than one line is \"Night Owl\"'s: the door's next run for the caller "
            "writes its record over each\n"
            "lines 2, 7: names that differ only in letter case: \"Test Caller\", \"TEST CALLER\"\n"
            "quorv.dat: 11 records, 4 other lines: 8 findings\n");
}

// A caller's line can be free text before any record of the caller's:
// the finding starts there, and findings of a kind go by their first line.
TEST(Check, ACallersLinesAreFoundWhereverTheyStand) {
  TableCheck check;
  const std::vector<TableLine> lines = {
      {1, "news: ALPHA CALLER           won the quiz"},
      {2, "Zed                    50     2      1      2     "},
      {3, "zed                    50     2      1      2     "},
      {4, "Alpha Caller           50     2      1      2     "},
      {5, "ZED                    50     2      1      2     "}};
  for (const TableLine& line : lines) check.add(line.line, line.text);
  StringOutput report;
  EXPECT_EQ(write_check_report(report, check, "quorv.dat"), 4u);
  EXPECT_EQ(report.text(),
            "line 1: not a record: \"news: ALPHA CALLER           won the quiz\"\n"
            "lines 1, 4: more than one line is \"Alpha Caller\"'s: the door's next run for the "
            "caller writes its record over each\n"
            "lines 2, 3, 5: more than one line is \"Zed\"'s: the door's next run for the caller "
            "writes its record over each\n"
            "lines 2, 3, 5: names that differ only in letter case: \"Zed\", \"zed\", \"ZED\"\n"
            "quorv.dat: 4 records, 1 other lines: 4 findings\n");
}

// A record the door wrote for a count of 7 digits holds it cut to its
// 6-column field: that is said as a cut, not as figures that disagree; a
// 6-digit field that no longer count fits is still a disagreement, and an
// exponent form cut to 6 cannot be checked.
TEST(Check, CountsCutByTheDoorsFieldAreToldApartFromHandEdits) {
  // Builds a record with the same functions that compute and format one from the counts, so the
  // cut to the field's width is the real one and not imitated by hand. Calls come before messages.
  auto door_record = [](const char* name, const char* calls, const char* messages) {
    return make_ratio_record(make_fields(compute_stats(name, calls, messages)));
  };
  struct Case {
    std::string record;
    const char* finding;
  };
  // Dave's 1000000 calls are stored as 100000, which could stand for 1000000 to 1000009. His
  // stored 333333 calls per message narrows that: 1000001 / 3 still begins 333333, but 1000002 / 3
  // is 333334, so the range ends at 1000001. Edited's 5 fits neither 100000 calls nor any count
  // with one more digit, so it remains a disagreement.
  const Case cases[] = {
      {door_record("Dave", "1000000", "3"),
       "\"Dave\": 100000 calls cut by the door's 6-column field: its figures are the door's for "
       "1000000 to 1000001 calls and 3 messages"},
      {door_record("Owl", "490693", "1043551"),
       "\"Owl\": 104355 messages cut by the door's 6-column field: its figures are the door's for "
       "490693 calls and 1043550 to 1043559 messages"},
      {"Edited                 0      5      3      100000",
       "\"Edited\": 0 messages per 100 calls and 5 calls per message disagree with its 100000 "
       "calls and 3 messages: the door works out 0 and 33333."},
      {"Huge                   7      13.5   1.2345 16.666",
       "\"Huge\": 16.666 calls and 1.2345 messages may be cut by the door's 6-column field from a "
       "longer number: its figures cannot be checked against them"},
  };
  for (const Case& c : cases) {
    const std::vector<Finding> findings = check_table({{1, c.record}});
    // Stops the test if the number of findings is wrong, because the lines below read findings[0].
    ASSERT_EQ(findings.size(), 1u) << c.record;
    EXPECT_EQ(findings[0].text, c.finding) << c.record;
    EXPECT_EQ(findings[0].lines, std::vector<std::size_t>{1});
  }
  // The door's own records of counts that fit their fields are no finding.
  EXPECT_TRUE(check_table({{1, door_record("Fits", "999999", "100000")}}).empty());
}

TEST(Check, FiguresAreWorkedOutByTheDoorsArithmetic) {
  struct Case {
    const char* record;
    bool agrees;
    const char* why;
  };
  // Quotients are cut to six characters, not rounded: 100 / 3 is "33.333", so the shorter "33.33"
  // is refused although it is close. The per-hundred figure drops its fraction: 2 * 100 / 3 =
  // 66.66 gives 66. With no calls or no messages there is nothing to divide by, and both figures
  // are expected to be 0.
  const Case cases[] = {
      {"A                      0      333.33 3      1000  ", true, "a quotient cut to 6 characters"},
      {"A                      3      33.333 3      100   ", true, "the same with more digits"},
      {"A                      3      33.33  3      100   ", false, "33.33 is not the door's text"},
      {"A                      -40    -2.5   -2     5     ", true, "negative counts"},
      {"A                      0      0      0      1.5E+07", true, "no messages: both figures 0"},
      {"A                      0      0      5      0     ", true, "no calls: both figures 0"},
      {"A                      66     1.5    2      3     ", true, "66.66 rounded down"},
      {"A                      67     1.5    2      3     ", false, "rounded, not rounded down"},
      {"A                      1      1      1      1E+99 ", false, "calls beyond single precision"},
  };
  for (const Case& c : cases) {
    const std::vector<Finding> findings = check_table({{1, c.record}});
    EXPECT_EQ(findings.empty(), c.agrees) << c.why;
  }
  // Single precision ends near 3.4E+38, so 1E+99 calls cannot be worked with. The finding then
  // names the error in place of expected figures, and it quotes the count as the record has it.
  const std::vector<Finding> overflow = check_table({{1, "A                      1      1      1      1E+99 "}});
  ASSERT_EQ(overflow.size(), 1u);
  EXPECT_EQ(overflow[0].text, "\"A\": the figures cannot be worked out from 1E+99 calls and 1 "
                              "messages (Overflow)");
}

}  // namespace
}  // namespace quorvel::quorvtab
