// What the sysop's tool makes of a small table that holds every kind of
// line, byte for byte: the listing in its three forms, the bulletin's two
// screens and the check's findings. The table is read on the fake machine
// through the door's own line reader.

#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/fake/fake_machine.h"
#include "tests/quorvtab/fixture_table.h"
#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/listing.h"
#include "tools/quorvtab/table_check.h"

namespace quorvel::quorvtab {
namespace {

// The fake disk holds the fixture under its full upper-case path and the channel opens it by a
// bare lower-case name, so each test also passes through the machine's own name lookup. The
// channel number must be the same in the open, the read and the close. The machine and its
// channels end with this function, and callers keep nothing but the returned lines.
std::vector<TableLine> fixture_lines() {
  testing::FakeMachine machine;
  machine.disk.add_file("C:\\BBS\\QUORV.DAT", testing::fixture_table);
  Channels channels(machine);
  channels.open_input(1, "quorv.dat");
  std::vector<TableLine> lines = read_lines(channels, 1);
  channels.close_channel(1);
  return lines;
}

// Appending returns the string itself, so the line and its CR LF go on in one expression. An empty
// entry becomes a blank screen line, and the last entry gets its CR LF too, so an expected screen
// ends with a line end.
std::string crlf_lines(std::initializer_list<const char*> lines) {
  std::string bytes;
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
  // The fifteen lines are the eleven records checked below plus the four in other_lines. A wrong
  // count has to stop the test here, because the next checks index into the vector.
  ASSERT_EQ(lines.size(), 15u) << "the Ctrl-Z ends the table";
  EXPECT_EQ(lines[7].text, "Quiet One              0      0      0      9     ") << "CR alone";
  EXPECT_EQ(lines[8].text, "");
  const TableView view = view_of(lines);
  ASSERT_EQ(view.records.size(), 11u);
  const CallerRecord& lurker = view.records[4];
  EXPECT_EQ(lurker.line, 6u);
  EXPECT_EQ(lurker.name, "Millionaire Lurker");
  EXPECT_EQ(lurker.text_of(Figure::calls), "1.5E+07");
  EXPECT_EQ(lurker.value_of(Figure::calls), 15e6) << "read as the door reads numbers";
  EXPECT_EQ(view.records[3].value_of(Figure::per_message), -2.5);
}

TEST(Listing, TextSortedByEachColumnWithTheOtherLinesAfter) {
  const TableView view = view_of(fixture_lines());
  // With no options the order is messages per 100 calls, highest first, and the three callers at 0
  // follow by name. Wrong Sums stands at the 50 its line claims, not the 16 its counts give: the
  // listing shows stored figures and leaves judging them to the check. The accented name takes two
  // bytes for each accented letter, yet its figures line up, so padding must count characters.
  EXPECT_EQ(listing(view, {}),
            std::string("Name                    Per 100 calls  Calls/message  Messages    Calls\n"
                        "Short Timer                       100              1         5        5\n"
                        "Wrong Sums                         50           6.25        40      250\n"
                        "Test Caller                        16           6.25        40      250\n"
                        "TEST CALLER                        12              8        10       80\n"
                        "Night Owl                           8           12.5         2       25\n"
                        "Ren\xC3\xA9 Lef\xC3\xA8vre                        3         33.333         3      100\n"
                        "Hal                                 1             75         2      150\n"
                        "Lord Of The Late Night              0         333.33         3     1000\n"
                        "Millionaire Lurker                  0              0         0  1.5E+07\n"
                        "Quiet One                           0              0         0        9\n"
                        "Big Talker                        -40           -2.5        -2        5\n") +
                other_lines);

  // The cut to three comes after the sort and counts records alone, so the other lines still
  // follow in full. Two callers have 250 calls, and the third place goes to Test Caller, ahead of
  // Wrong Sums by name.
  ListOptions calls_top;
  calls_top.sort = SortKey::calls;
  calls_top.top = 3;
  EXPECT_EQ(listing(view, calls_top),
            std::string("Name                    Per 100 calls  Calls/message  Messages    Calls\n"
                        "Millionaire Lurker                  0              0         0  1.5E+07\n"
                        "Lord Of The Late Night              0         333.33         3     1000\n"
                        "Test Caller                        16           6.25        40      250\n") +
                other_lines)
      << "1.5E+07 is fifteen million; a tie goes by name";

  // Reversing turns the ties round as well: both callers at 0 are in backward name order, Quiet
  // One before Millionaire Lurker. The name column fits the longest name listed plus two blanks,
  // so here it is 18 + 2 = 20 wide, where the listings above have 22 + 2 = 24.
  ListOptions lowest_per_message;
  lowest_per_message.sort = SortKey::per_message;
  lowest_per_message.reverse = true;
  lowest_per_message.top = 4;
  EXPECT_EQ(listing(view, lowest_per_message),
            std::string("Name                Per 100 calls  Calls/message  Messages    Calls\n"
                        "Big Talker                    -40           -2.5        -2        5\n"
                        "Quiet One                       0              0         0        9\n"
                        "Millionaire Lurker              0              0         0  1.5E+07\n"
                        "Short Timer                   100              1         5        5\n") +
                other_lines);
}

TEST(Listing, CsvAndJsonHoldTheRecordsWithTheirFiguresAsNumbers) {
  const TableView view = view_of(fixture_lines());
  // The CSV form leaves out the lines that are not records, so the line column is what leads back
  // to the table. Figures are written as numbers and not as the table's text, which is why 1.5E+07
  // comes out as 1.5e+07.
  ListOptions csv;
  csv.format = ListFormat::csv;
  csv.sort = SortKey::messages;
  EXPECT_EQ(listing(view, csv),
            "line,name,per_hundred,per_message,messages,calls\n"
            "2,\"Test Caller\",16,6.25,40,250\n"
            "10,\"Wrong Sums\",50,6.25,40,250\n"
            "7,\"TEST CALLER\",12,8,10,80\n"
            "11,\"Short Timer\",100,1,5,5\n"
            "1,\"Lord Of The Late Night\",0,333.33,3,1000\n"
            "12,\"Ren\xC3\xA9 Lef\xC3\xA8vre\",3,33.333,3,100\n"
            "15,\"Hal\",1,75,2,150\n"
            "4,\"Night Owl\",8,12.5,2,25\n"
            "6,\"Millionaire Lurker\",0,0,0,1.5e+07\n"
            "8,\"Quiet One\",0,0,0,9\n"
            "5,\"Big Talker\",-40,-2.5,-2,5\n");

  // Names sort upwards from A while the figures sort downwards from the highest, so the top three
  // here are the first three in the alphabet. The last object has no comma after it, as JSON
  // allows none there.
  ListOptions json;
  json.format = ListFormat::json;
  json.sort = SortKey::name;
  json.top = 3;
  EXPECT_EQ(listing(view, json),
            "[\n"
            "  {\"line\": 5, \"name\": \"Big Talker\", \"per_hundred\": -40, \"per_message\": -2.5, "
            "\"messages\": -2, \"calls\": 5},\n"
            "  {\"line\": 15, \"name\": \"Hal\", \"per_hundred\": 1, \"per_message\": 75, "
            "\"messages\": 2, \"calls\": 150},\n"
            "  {\"line\": 1, \"name\": \"Lord Of The Late Night\", \"per_hundred\": 0, "
            "\"per_message\": 333.33, \"messages\": 3, \"calls\": 1000}\n"
            "]\n");
}

TEST(Listing, AQuoteInANameAndAFigureBeyondADoubleAreWrittenSoOtherToolsReadThem) {
  // The line keeps the table's fixed columns: 22 characters of name, then four figures of six
  // characters, each after a blank. The name holds a quote and a backslash because the two formats
  // treat them differently. 1E+999 is beyond a double's largest value, about 1.8E+308, but the
  // line still counts as a record.
  const TableView view = view_of({{1, "Joe \"Modem\" Smith\\     1      1E+999 1      100   "}});
  ASSERT_EQ(view.records.size(), 1u);
  // CSV doubles a quote inside a quoted field and has no special meaning for a backslash, which
  // stays single. The figure that has no number becomes an empty field, so the columns after it
  // keep their places.
  ListOptions csv;
  csv.format = ListFormat::csv;
  EXPECT_EQ(listing(view, csv), "line,name,per_hundred,per_message,messages,calls\n"
                                "1,\"Joe \"\"Modem\"\" Smith\\\",1,,1,100\n");
  // JSON puts a backslash before both the quote and the backslash. It has no way to write
  // infinity, so the figure is null.
  ListOptions json;
  json.format = ListFormat::json;
  EXPECT_EQ(listing(view, json), "[\n  {\"line\": 1, \"name\": \"Joe \\\"Modem\\\" Smith\\\\\", "
                                 "\"per_hundred\": 1, \"per_message\": null, \"messages\": 1, "
                                 "\"calls\": 100}\n]\n");
  // A table without records must still give a complete JSON document, an empty array.
  EXPECT_EQ(listing(view_of({}), json), "[]\n");
}

// The minimum number of calls stays at its default, which the expected headings show to be 10.
BulletinOptions titled(BulletinFormat format) {
  BulletinOptions options;
  options.title = "The Late Night BBS";
  options.format = format;
  return options;
}

// The lines add up as 2 for the title, 1 blank, 2 headings, 7 posters, 1 blank, 2 headings, 7
// faithful callers, 1 blank and 1 count, which is 24. Exactly seven callers qualify as posters,
// while the second list is cut at seven and loses Night Owl with 25 calls. Each accented letter
// becomes one question mark, so the columns hold.
TEST(Bulletin, TheTextScreenHasTwentyFourLinesOfPlainAscii) {
  const TableView view = view_of(fixture_lines());
  const std::string screen = bulletin(view, titled(BulletinFormat::text));
  EXPECT_EQ(screen,
            crlf_lines({
                "                              The Late Night BBS",
                "                              ==================",
                "",
                "Top posters: messages per 100 calls, callers with 10 calls or more",
                "  #  Caller                  Per 100 calls  Calls/message  Messages     Calls",
                "  1  Wrong Sums                         50           6.25        40       250",
                "  2  Test Caller                        16           6.25        40       250",
                "  3  TEST CALLER                        12              8        10        80",
                "  4  Night Owl                           8           12.5         2        25",
                "  5  Ren? Lef?vre                        3         33.333         3       100",
                "  6  Hal                                 1             75         2       150",
                "  7  Lord Of The Late Night              0         333.33         3      1000",
                "",
                "Most faithful callers: the most calls",
                "  #  Caller                     Calls  Messages",
                "  1  Millionaire Lurker       1.5E+07         0",
                "  2  Lord Of The Late Night      1000         3",
                "  3  Test Caller                  250        40",
                "  4  Wrong Sums                   250        40",
                "  5  Hal                          150         2",
                "  6  Ren? Lef?vre                 100         3",
                "  7  TEST CALLER                   80        10",
                "",
                "Callers who only read (no messages yet): 2 of 11",
            }))
      << "Short Timer has fewer than 10 calls; Big Talker's messages are below 0";
}

// The title is cut to fit, and the rule under it is as long as what remains, not as the 91
// characters given. Only Reader has enough calls but no messages, so the first list is empty and a
// sentence takes its place. Short lists are not filled up with blank rows: this screen has 12
// lines.
TEST(Bulletin, ShortListsAndATitleBeyondTheScreenStayWithinIt) {
  const TableView view = view_of({{1, "Only Reader            0      0      0      3     "}});
  BulletinOptions options;
  options.title = std::string(90, 'T') + "\xC3\xA9";
  options.min_calls = 2;
  const std::string screen = bulletin(view, options);
  EXPECT_EQ(screen,
            crlf_lines({
                "  TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",
                "  ===========================================================================",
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

// Letters and lines here are single bytes of code page 437: \x82 and \x8A are the accented
// letters, and \xCD and \xC4 the double and single horizontal lines. Colour codes take no room on
// the screen, so names and figures must be padded without counting them.
TEST(Bulletin, TheAnsiScreenIsTheSameInColourWithBoxLines) {
  const TableView view = view_of(fixture_lines());
  // The box is the title's 18 characters plus a blank on each side. The rule stops at 79, one
  // short of an 80-column screen, where a full line could wrap and push the rest down.
  const std::string box(20, '\xCD'), rule(79, '\xC4');
  // The leading 0 clears the bright attribute before plain white is set for the place number. The
  // name and the figures then set their own colours.
  const std::string row = "\x1b[0;37m";
  const std::string expected =
      "\x1b[0m\x1b[2J\x1b[H"
      "                            \x1b[1;36m\xC9" + box + "\xBB\x1b[0m\r\n"
      "                            \x1b[1;36m\xBA \x1b[1;33mThe Late Night BBS \x1b[1;36m\xBA\x1b[0m\r\n"
      "                            \x1b[1;36m\xC8" + box + "\xBC\x1b[0m\r\n"
      "\x1b[1;37mTop posters: messages per 100 calls, callers with 10 calls or more\x1b[0m\r\n"
      "\x1b[0;36m  #  Caller                  Per 100 calls  Calls/message  Messages     Calls\x1b[0m\r\n" +
      row + "  1  \x1b[1;32mWrong Sums            \x1b[1;33m             50           6.25        40       250\x1b[0m\r\n" +
      row + "  2  \x1b[1;32mTest Caller           \x1b[1;33m             16           6.25        40       250\x1b[0m\r\n" +
      row + "  3  \x1b[1;32mTEST CALLER           \x1b[1;33m             12              8        10        80\x1b[0m\r\n" +
      row + "  4  \x1b[1;32mNight Owl             \x1b[1;33m              8           12.5         2        25\x1b[0m\r\n" +
      row + "  5  \x1b[1;32mRen\x82 Lef\x8Avre          \x1b[1;33m              3         33.333         3       100\x1b[0m\r\n" +
      row + "  6  \x1b[1;32mHal                   \x1b[1;33m              1             75         2       150\x1b[0m\r\n" +
      row + "  7  \x1b[1;32mLord Of The Late Night\x1b[1;33m              0         333.33         3      1000\x1b[0m\r\n" +
      "\x1b[0;34m" + rule + "\x1b[0m\r\n"
      "\x1b[1;37mMost faithful callers: the most calls\x1b[0m\r\n"
      "\x1b[0;36m  #  Caller                     Calls  Messages\x1b[0m\r\n" +
      row + "  1  \x1b[1;32mMillionaire Lurker    \x1b[1;33m   1.5E+07         0\x1b[0m\r\n" +
      row + "  2  \x1b[1;32mLord Of The Late Night\x1b[1;33m      1000         3\x1b[0m\r\n" +
      row + "  3  \x1b[1;32mTest Caller           \x1b[1;33m       250        40\x1b[0m\r\n" +
      row + "  4  \x1b[1;32mWrong Sums            \x1b[1;33m       250        40\x1b[0m\r\n" +
      row + "  5  \x1b[1;32mHal                   \x1b[1;33m       150         2\x1b[0m\r\n" +
      row + "  6  \x1b[1;32mRen\x82 Lef\x8Avre          \x1b[1;33m       100         3\x1b[0m\r\n" +
      row + "  7  \x1b[1;32mTEST CALLER           \x1b[1;33m        80        10\x1b[0m\r\n" +
      "\x1b[0;34m" + rule + "\x1b[0m\r\n"
      "\x1b[1;37mCallers who only read (no messages yet): \x1b[1;33m2\x1b[1;37m of \x1b[1;33m11\x1b[0m\r\n";
  EXPECT_EQ(bulletin(view, titled(BulletinFormat::ansi)), expected);
}

TEST(Bulletin, AControlByteInANameNeverReachesTheBoardsScreen) {
  // Ten calls and five messages put this caller in both lists, so the name is sure to be printed.
  // Sent as it stands, the sequence in it would clear the reader's screen halfway through.
  const TableView view = view_of({{1, "Esc\x1b[2J Caller         50     2      5      10    "}});
  for (BulletinFormat format : {BulletinFormat::text, BulletinFormat::ansi}) {
    const std::string screen = bulletin(view, titled(format));
    // The ANSI screen rightly begins with the same clear-screen sequence, so the search includes
    // the blank and the C that follow it in the name. Without them the check would fail on the
    // screen's own opening.
    EXPECT_EQ(screen.find("\x1b[2J C"), std::string::npos);
    EXPECT_NE(screen.find("Esc?[2J Caller"), std::string::npos) << screen;
  }
}

TEST(Check, ReportsEachKindOfFindingWithItsLines) {
  const std::vector<TableLine> lines = fixture_lines();
  const std::vector<Finding> findings = check_table(lines);
  EXPECT_EQ(check_report(findings, lines, "quorv.dat"),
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

// Each table is a single well-formed record, so a finding can come from nothing but its figures.
TEST(Check, FiguresAreWorkedOutByTheDoorsArithmetic) {
  struct Case {
    const char* record;
    bool agrees;
    const char* why;
  };
  // The comparison is of text, not of nearness. 1000 / 3 is cut to the six characters 333.33 and
  // 100 / 3 to 33.333, so 33.33 fails although it is close. For 2 messages in 3 calls, 200 / 3 =
  // 66.66 gives 66, and 67 fails. A zero count on either side gives 0 for both figures, which
  // avoids dividing by it. 1E+99 is far over single precision's limit of about 3.4E+38.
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
  // EXPECT lets the loop go on after a failure, so one run shows all the cases that disagree.
  for (const Case& c : cases) {
    const std::vector<Finding> findings = check_table({{1, c.record}});
    EXPECT_EQ(findings.empty(), c.agrees) << c.why;
  }
  // The loop proves only that this record has a finding. Here its wording is checked, to tell a
  // sum that could not be done from figures that merely disagree.
  const std::vector<Finding> overflow = check_table({{1, "A                      1      1      1      1E+99 "}});
  ASSERT_EQ(overflow.size(), 1u);
  // The calls are quoted as the table writes them. The text has no line number in front, which is
  // seen only in the finished report.
  EXPECT_EQ(overflow[0].text, "\"A\": the figures cannot be worked out from 1E+99 calls and 1 "
                              "messages (Overflow)");
}

}  // namespace
}  // namespace quorvel::quorvtab
