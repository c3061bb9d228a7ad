// The host terminal's reading of cursor reports and of the terminal
// database, and the bytes it sends for each screen operation: those of the
// system's own entries, and plain ones where an entry offers nothing.

#include "runtime/host/linux/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/host/linux/screen_controls.h"
#include "runtime/host/linux/terminal_database.h"
#include "runtime/host/linux/terminal_parameters.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using host::cursor_report_state;
using host::reported_position;
using host::ScreenControls;
using host::TerminalDescription;
using host::with_parameters;
namespace terminal_boolean = host::terminal_boolean;
namespace terminal_string = host::terminal_string;

bool terminal_takes_cursor_control(const char* term) {
  return ScreenControls::for_terminal(term, 80, 25).has_value();
}

TEST(Terminal, OnlyAWholeCursorReportIsOne) {
  struct Case {
    const char* bytes;
    int state;
  };
  const Case cases[] = {
      {"\x1b[24;1R", 2}, {"\x1b[1;80R", 2}, {"\x1b", 1},        {"\x1b[", 1},
      {"\x1b[24", 1},    {"\x1b[24;", 1},   {"\x1b[24;1", 1},   {"\x1b[A", 0},
      {"\x1b[;1R", 0},   {"\x1b[24;R", 0},  {"\x1b[24;1Rx", 0}, {"x", 0},
      {"\x1bO", 0},      {"\x1b[12345", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_report_state(c.bytes), c.state) << &c.bytes[1];
  EXPECT_EQ(reported_position("\x1b[24;1R"), (ScreenPosition{24, 1}));
  EXPECT_EQ(reported_position("\x1b[1;80R"), (ScreenPosition{1, 80}));
  EXPECT_EQ(reported_position("\x1b[9999;255R"), (ScreenPosition{9999, 255}));
}

// A compiled terminal description as the database holds one: the header,
// the names, a byte per boolean, the numbers (16 bits each in the legacy
// form, 32 in the extended one), the string offsets and the string table.
struct CompiledEntry {
  std::string names;
  std::vector<int> booleans;  // the places of those that are set
  int numbers = 0;
  bool extended_numbers = false;
  std::map<int, std::optional<std::string>> strings;  // nothing: cancelled
};

std::string compiled(const CompiledEntry& entry) {
  auto word = [](int value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
  };
  int boolean_count = 0;
  for (int place : entry.booleans) boolean_count = std::max(boolean_count, place + 1);
  const int string_count = entry.strings.empty() ? 0 : entry.strings.rbegin()->first + 1;
  std::string offsets, table;
  for (int place = 0; place < string_count; ++place) {
    auto found = entry.strings.find(place);
    if (found == entry.strings.end()) {
      offsets += word(0xFFFF);
    } else if (!found->second) {
      offsets += word(0xFFFE);
    } else {
      offsets += word(static_cast<int>(table.size()));
      table += *found->second;
      table += '\0';
    }
  }
  std::string bytes = word(entry.extended_numbers ? 01036 : 0432) +
                      word(static_cast<int>(entry.names.size()) + 1) + word(boolean_count) +
                      word(entry.numbers) + word(string_count) +
                      word(static_cast<int>(table.size()));
  bytes += entry.names;
  bytes += '\0';
  std::string flags(static_cast<std::size_t>(boolean_count), '\0');
  for (int place : entry.booleans) flags[place] = 1;
  bytes += flags;
  if (bytes.size() % 2) bytes += '\0';
  for (int i = 0; i < entry.numbers; ++i)
    bytes += entry.extended_numbers ? word(80) + word(0) : word(80);
  return bytes + offsets + table;
}

std::optional<TerminalDescription> parsed(const std::string& bytes) {
  return TerminalDescription::parse(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

const std::string ansi_cursor_address = "\x1b[%i%p1%d;%p2%dH";

// Where the booleans end at an odd byte, a pad byte comes before the
// numbers; the extended form's numbers are twice as wide. Either mistake
// would read every string from the wrong place.
TEST(Terminal, DescriptionsAreReadInBothCompiledForms) {
  struct Case {
    const char* what;
    std::vector<int> booleans;
    bool extended_numbers;
  };
  const Case cases[] = {
      {"legacy, booleans ending at an odd byte", {1, 4}, false},
      {"legacy, booleans ending at an even byte", {1}, false},
      {"extended numbers, odd", {1, 4}, true},
      {"extended numbers, even", {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<TerminalDescription> description =
        parsed(compiled({"quorvel-test|made by the test", c.booleans, 3, c.extended_numbers,
                         {{terminal_string::cursor_address, ansi_cursor_address},
                          {terminal_string::clr_eol, std::nullopt},
                          {terminal_string::user7, "\x1b[6n"}}}));
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->flag(terminal_boolean::auto_right_margin));
    EXPECT_EQ(description->flag(terminal_boolean::eat_newline_glitch), c.booleans.size() == 2);
    EXPECT_EQ(description->string(terminal_string::cursor_address), ansi_cursor_address);
    EXPECT_EQ(description->string(terminal_string::user7), "\x1b[6n");
    EXPECT_FALSE(description->string(terminal_string::clr_eol)) << "cancelled";
    EXPECT_FALSE(description->string(terminal_string::erase_chars)) << "absent";
    EXPECT_FALSE(description->string(terminal_string::user7 + 1)) << "beyond the entry's strings";
  }
  const std::string whole = compiled({"quorvel-test", {1}, 0, false, {{10, ansi_cursor_address}}});
  EXPECT_FALSE(parsed(whole.substr(0, whole.size() - 3))) << "a string table cut short";
  EXPECT_FALSE(parsed("\x1a\x02" + whole.substr(2))) << "not a compiled description";
}

TEST(Terminal, CursorControlIsWhatTheTerminalDatabaseSays) {
  testing::ScratchDirectory database;
  std::filesystem::create_directories(database / "q");
  database.write("q/quorvel-ansi",
                 compiled({"quorvel-ansi|with cursor", {}, 0, false,
                           {{terminal_string::cursor_address, ansi_cursor_address}}}));
  database.write("q/quorvel-glass",
                 compiled({"quorvel-glass|without", {}, 0, false, {{terminal_string::clr_eol, "\x1b[K"}}}));
  const char* before = std::getenv("TERMINFO");
  const std::string saved = before ? before : "";
  ::setenv("TERMINFO", database.path().c_str(), 1);
  EXPECT_TRUE(terminal_takes_cursor_control("quorvel-ansi"));
  EXPECT_FALSE(terminal_takes_cursor_control("quorvel-glass"));
  EXPECT_FALSE(terminal_takes_cursor_control("quorvel-unknown"));
  EXPECT_FALSE(terminal_takes_cursor_control("dumb"));
  EXPECT_FALSE(terminal_takes_cursor_control("../q/quorvel-ansi"));
  EXPECT_TRUE(terminal_takes_cursor_control(""));
  EXPECT_TRUE(terminal_takes_cursor_control(nullptr));
  if (before)
    ::setenv("TERMINFO", saved.c_str(), 1);
  else
    ::unsetenv("TERMINFO");
}

// The parameter language, on strings from real entries and on each of its
// parts: conditionals with else-if chains, arithmetic, variables, printf
// conversions, and padding, which is no byte to send.
TEST(Terminal, CapabilitiesTakeTheirParameters) {
  const std::string colour =  // a foreground colour of a 256-colour entry
      "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  struct Case {
    std::string capability;
    std::vector<int> parameters;
    std::string bytes;
  };
  const Case cases[] = {
      {"\x1b[%i%p1%d;%p2%dH$<5>", {4, 11}, "\x1b[5;12H"},
      {"\x1b[%p1%dX", {80}, "\x1b[80X"},
      {"\x1bY%p1%' '%+%c%p2%' '%+%c", {2, 3}, "\x1bY\"#"},
      {colour, {1}, "\x1b[31m"},
      {colour, {9}, "\x1b[91m"},
      {colour, {100}, "\x1b[38;5;100m"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;.", {1, 0}, "B."},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;.", {0, 1}, "C."},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;.", {1, 1}, "A."},
      {"%?%p1%t%'%'%c%e-%;", {1}, "%"},
      {"%?%p1%t%'%'%c%e-%;", {0}, "-"},
      {"%p1%02d|%p2%3d|%p1%:-3d|", {5, 7}, "05|  7|5  |"},
      {"%p1%x %p1%X %p1%o %p1%#x", {255}, "ff FF 377 0xff"},
      {"%%%p1%d", {7}, "%7"},
      {"%p1%Pa%ga%ga%+%d %p2%PZ%gZ%d", {3, 4}, "6 4"},
      {"%{10}%{3}%/%d %{10}%{3}%m%d %{10}%{0}%/%d", {}, "3 1 0"},
      {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d", {6, 3}, "2 7 5 -7"},
      {"%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d%p1%p2%A%d%p2%!%p1%O%d", {2, 0}, "01001"},
      {"%i%i%p1%d;%p2%d%p3%d", {0, 0, 0}, "1;10"},
      {"a$<2*/>b$<1.5>c", {}, "abc"},
      {"a$<x>b$<>c", {}, "a$<x>b$<>c"},
  };
  for (const Case& c : cases) {
    const host::CapabilityBytes got = with_parameters(c.capability, std::span<const int>(c.parameters));
    EXPECT_EQ(got.broken_bound, "") << c.capability;
    EXPECT_EQ(got.bytes, c.bytes) << c.capability;
  }
}

// Whoever may set TERMINFO hands the door any capability: every operation
// has its result on every input, in 32-bit arithmetic that wraps, with
// the sanitizer build watching for undefined behaviour.
TEST(Terminal, EveryOperationOfTheParameterLanguageHasAResultOnEveryInput) {
  constexpr int largest = 2147483647;
  constexpr int smallest = -largest - 1;
  struct Case {
    const char* what;
    std::string capability;
    std::vector<int> parameters;
    std::string bytes;
  };
  const Case cases[] = {
      {"the smallest number divided by -1", "%{2147483647}%~%{0}%~%/%d", {}, "-2147483648"},
      {"its remainder by -1", "%{2147483647}%~%{0}%~%m%d", {}, "0"},
      {"the same from parameters", "%p1%p2%/%d %p1%p2%m%d", {smallest, -1}, "-2147483648 0"},
      {"division and remainder by 0", "%p1%{0}%/%d %p1%{0}%m%d", {7}, "0 0"},
      {"a sum past the largest number wraps", "%p1%{1}%+%d", {largest}, "-2147483648"},
      {"a product wraps", "%p1%p1%*%d", {65536}, "0"},
      {"a difference wraps", "%p1%{1}%-%d", {smallest}, "2147483647"},
      {"a product of negatives", "%p1%p2%*%d", {smallest, -1}, "-2147483648"},
      {"a constant's digits stop at the largest number", "%{99999999999999999999}%d", {},
       "2147483647"},
      {"%i past the largest number wraps", "%i%p1%d;%p2%d", {largest, smallest},
       "-2147483648;-2147483647"},
      {"an empty stack gives 0", "%d%+%d%c|", {}, std::string("00\0|", 4)},
      {"a conditional without a value is false", "%?%tA%eB%;", {}, "B"},
      {"the complement and not of the extremes", "%p1%~%d %p2%~%d %p1%!%d", {smallest, largest},
       "2147483647 -2147483648 0"},
      {"conversions of the extremes", "%p1%d %p1%x %p1%o %p2%:+d", {smallest, largest},
       "-2147483648 80000000 20000000000 +2147483647"},
      {"a %c of a wide number keeps its low byte", "%p1%c", {0x141}, "A"},
      {"text cut off after %", "ab%", {}, "ab"},
      {"an unclosed constant", "%{12", {}, ""},
      {"a constant without its byte", "%'", {}, ""},
      {"a variable without its name", "x%P", {}, "x"},
      {"a variable's name out of range does nothing", "%p1%P1%g1%d", {5}, "5"},
      {"a conversion without its letter sends nothing", "%p1%3;x", {5}, ";x"},
      {"an %e and a %; without their %?", "a%eb%;c", {}, "ac"},
      {"deep nesting, every part left out",
       [] {
         std::string deep;
         for (int i = 0; i < 60; ++i) deep += "%?%p1%t";
         deep += "X";
         for (int i = 0; i < 60; ++i) deep += "%;";
         return deep + "Y";
       }(),
       {0}, "Y"},
      {"deep nesting, every part taken",
       [] {
         std::string deep;
         for (int i = 0; i < 60; ++i) deep += "%?%p1%t";
         deep += "X";
         for (int i = 0; i < 60; ++i) deep += "%e-%;";
         return deep + "Y";
       }(),
       {1}, "XY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const host::CapabilityBytes got = with_parameters(c.capability, std::span<const int>(c.parameters));
    EXPECT_EQ(got.broken_bound, "");
    EXPECT_EQ(got.bytes, c.bytes);
  }
}

// Each bound at its edge: what keeps to it is used, what passes it by one
// is not used at all (no bytes), and the bound is named.
TEST(Terminal, ACapabilityPastABoundIsNotUsed) {
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* what;
    std::string capability;
    std::string bound;  // empty: within every bound
    std::size_t length = 0;  // of the bytes, when within
  };
  const Case cases[] = {
      {"a precision of 32", "%p1%.32d", "", 32},
      {"a precision of 33", "%p1%.33d", "a conversion wider or more precise than 32"},
      {"a precision of 999,999,999", "%p1%.999999999d", "a conversion wider or more precise than 32"},
      {"a width of 32", "%p1%32d", "", 32},
      {"a width of 33", "%p1%:-33d", "a conversion wider or more precise than 32"},
      {"a width of 1000, zero-filled", "%p1%01000x", "a conversion wider or more precise than 32"},
      {"a width beyond any number", "%p1%99999999999999999999d",
       "a conversion wider or more precise than 32"},
      {"32 values on the stack", repeated("%p1", 32), "", 0},
      {"33 values on the stack", repeated("%p1", 33), "more than 32 values on its stack"},
      {"128 bytes sent", repeated("%p1%d", 128), "", 128},
      {"129 bytes sent", repeated("%p1%d", 129), "more than 128 bytes sent at one use"},
      {"128 bytes of text", std::string(128, 'x'), "", 128},
      {"129 bytes of text, padding aside", std::string(129, 'x') + "$<5>",
       "more than 128 bytes sent at one use"},
      {"a capability of 1024 bytes", repeated("$<1>", 256), "", 0},
      {"one of 1025", repeated("$<1>", 256) + "x", "a capability longer than 1024 bytes"},
      {"an entry of 36 KB", repeated("%p1%1000d", 4000), "a capability longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const host::CapabilityBytes got = with_parameters(c.capability, {7});
    EXPECT_EQ(got.broken_bound, c.bound);
    EXPECT_EQ(got.bytes.size(), c.bound.empty() ? c.length : 0);
  }
}

// The system's own compiled entry of a terminal type, from the system's
// directories of the database, as the door finds it there.
std::optional<TerminalDescription> system_entry(const std::string& name) {
  for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::ifstream in(std::string(directory) + "/" + name[0] + "/" + name, std::ios::binary);
    if (!in) continue;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parsed(bytes);
  }
  return std::nullopt;
}

// What each screen operation sends on an 80x25 screen.
struct ScreenBytes {
  const char* term;  // nullptr: TERM unset
  std::string move_to_5_12;
  std::string text_window_region;
  std::string whole_screen_region;
  std::string scroll_one;    // the text window up by one line
  std::string scroll_three;  // and by three
  std::string blank_bottom_row;
  std::string blank_five_cells;  // on row 3 from column 10
  std::string hide_cursor;
  std::string show_cursor;
  std::string plain_attributes;
  std::string cursor_query;
};

void expect_bytes(const ScreenControls& controls, const ScreenBytes& expected) {
  EXPECT_EQ(controls.move_to({5, 12}), expected.move_to_5_12);
  EXPECT_EQ(controls.scroll_region(1, 24), expected.text_window_region);
  EXPECT_EQ(controls.whole_screen_region(), expected.whole_screen_region);
  EXPECT_EQ(controls.scroll_up(1, 24), expected.scroll_one);
  EXPECT_EQ(controls.scroll_up(3, 24), expected.scroll_three);
  EXPECT_EQ(controls.blank({25, 1}, 80), expected.blank_bottom_row);
  EXPECT_EQ(controls.blank({3, 10}, 5), expected.blank_five_cells);
  EXPECT_EQ(controls.hide_cursor(), expected.hide_cursor);
  EXPECT_EQ(controls.show_cursor(), expected.show_cursor);
  EXPECT_EQ(controls.plain_attributes(), expected.plain_attributes);
  EXPECT_EQ(controls.cursor_query(), expected.cursor_query);
}

// Test names show the terminal, not the bytes of the case.
void PrintTo(const ScreenBytes& bytes, std::ostream* out) { *out << bytes.term; }

class SystemEntry : public ::testing::TestWithParam<ScreenBytes> {};

// vt100 has neither an erase of characters, nor a scroll by a count, nor a
// way to hide the cursor; xterm and linux have them in forms of their own.
TEST_P(SystemEntry, SendsWhatItsEntryOffers) {
  const ScreenBytes& expected = GetParam();
  const std::optional<TerminalDescription> description = system_entry(expected.term);
  if (!description)
    GTEST_SKIP() << "the system's terminal database has no entry for " << expected.term
                 << " (Debian's ncurses-base holds it)";
  std::optional<ScreenControls> controls =
      ScreenControls::from_description(*description, 80, 25);
  ASSERT_TRUE(controls);
  expect_bytes(*controls, expected);
}

const std::string five_spaces_back = "     \x1b[3;10H";

INSTANTIATE_TEST_SUITE_P(
    Terminals, SystemEntry,
    ::testing::Values(
        ScreenBytes{"vt100", "\x1b[5;12H", "\x1b[1;24r", "\x1b[1;25r", "\x1b[24;1H\n",
                    "\x1b[24;1H\n\n\n", "\x1b[K", five_spaces_back, "", "", "\x1b[m\x0f",
                    "\x1b[6n"},
        ScreenBytes{"xterm", "\x1b[5;12H", "\x1b[1;24r", "\x1b[1;25r", "\x1b[24;1H\x1b[1S",
                    "\x1b[24;1H\x1b[3S", "\x1b[80X", "\x1b[5X", "\x1b[?25l",
                    "\x1b[?12l\x1b[?25h", "\x1b(B\x1b[m", "\x1b[6n"},
        ScreenBytes{"linux", "\x1b[5;12H", "\x1b[1;24r", "\x1b[1;25r", "\x1b[24;1H\n",
                    "\x1b[24;1H\n\n\n", "\x1b[80X", "\x1b[5X", "\x1b[?25l\x1b[?1c",
                    "\x1b[?25h\x1b[?0c", "\x1b[m\x0f", "\x1b[6n"}),
    [](const ::testing::TestParamInfo<ScreenBytes>& info) { return std::string(info.param.term); });

// A terminal without an entry (TERM unset, or no database on the system)
// is the ANSI terminal of a BBS caller.
TEST(Terminal, WithoutAnEntryTheTerminalIsAnsi) {
  std::optional<ScreenControls> controls = ScreenControls::for_terminal(nullptr, 80, 25);
  ASSERT_TRUE(controls);
  expect_bytes(*controls, {nullptr, "\x1b[5;12H", "\x1b[1;24r", "\x1b[r", "\x1b[1S", "\x1b[3S",
                           "\x1b[80X", "\x1b[5X", "\x1b[?25l", "\x1b[?25h", "\x1b[0m",
                           "\x1b[6n"});
}

// What an entry lacks is done with plain bytes, and what it has only in
// part is not used at all.
TEST(Terminal, WhatAnEntryLacksIsDonePlainly) {
  const TerminalDescription address_alone({}, {{terminal_string::cursor_address, ansi_cursor_address}});
  const TerminalDescription wrapping_at_once({terminal_boolean::auto_right_margin},
                                             {{terminal_string::cursor_address, ansi_cursor_address}});
  const TerminalDescription line_erase_and_index(
      {}, {{terminal_string::cursor_address, ansi_cursor_address},
           {terminal_string::clr_eol, "\x1b[K$<3>"},
           {terminal_string::scroll_forward, "\x1b" "D"},
           {terminal_string::change_scroll_region, "\x1b[%i%p1%d;%p2%dr"}});
  const TerminalDescription hiding_for_good(
      {}, {{terminal_string::cursor_address, ansi_cursor_address}, {terminal_string::cursor_invisible, "\x1b[?25l"}});
  const TerminalDescription report_of_another_form(
      {}, {{terminal_string::cursor_address, ansi_cursor_address},
           {terminal_string::user6, "\x1b[%d;%dR"},
           {terminal_string::user7, "\x1b[6n"}});
  const TerminalDescription query_alone(
      {}, {{terminal_string::cursor_address, ansi_cursor_address}, {terminal_string::user7, "\x1b[6n"}});
  using Operation = std::function<std::string(const ScreenControls&)>;
  struct Case {
    const char* what;
    const TerminalDescription& description;
    Operation operation;
    std::string bytes;
  };
  const Operation blank_bottom_row = [](const ScreenControls& c) { return c.blank({25, 1}, 80); };
  const Case cases[] = {
      {"no region: scrolls move the whole screen", address_alone,
       [](const ScreenControls& c) { return c.scroll_region(1, 24) + c.scroll_up(2, 25); },
       "\x1b[25;1H\n\n"},
      {"no region to put back", address_alone,
       [](const ScreenControls& c) { return c.whole_screen_region(); }, ""},
      {"no erase: spaces, and the cursor back", address_alone, blank_bottom_row,
       std::string(80, ' ') + "\x1b[25;1H"},
      {"spaces stop at the right edge", address_alone,
       [](const ScreenControls& c) { return c.blank({3, 78}, 10); }, "   \x1b[3;78H"},
      {"a terminal that wraps at once keeps off the screen's last cell", wrapping_at_once,
       blank_bottom_row, std::string(79, ' ') + "\x1b[25;1H"},
      {"... which other rows may fill", wrapping_at_once,
       [](const ScreenControls& c) { return c.blank({24, 1}, 80); },
       std::string(80, ' ') + "\x1b[24;1H"},
      {"an erase to the line's end where a row's rest goes", line_erase_and_index,
       blank_bottom_row, "\x1b[K"},
      {"but not in the middle of a row", line_erase_and_index,
       [](const ScreenControls& c) { return c.blank({3, 10}, 5); }, five_spaces_back},
      {"its own index at the region's bottom row", line_erase_and_index,
       [](const ScreenControls& c) { return c.scroll_up(2, 24); }, "\x1b[24;1H\x1b" "D\x1b" "D"},
      {"no attributes to end", address_alone,
       [](const ScreenControls& c) { return c.plain_attributes(); }, ""},
      {"a cursor it cannot show again is never hidden", hiding_for_good,
       [](const ScreenControls& c) { return c.hide_cursor() + c.show_cursor(); }, ""},
      {"a report the door cannot read: not asked", report_of_another_form,
       [](const ScreenControls& c) { return c.cursor_query(); }, ""},
      {"a query without a report's form: the ANSI one", query_alone,
       [](const ScreenControls& c) { return c.cursor_query(); }, "\x1b[6n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScreenControls> controls =
        ScreenControls::from_description(c.description, 80, 25);
    ASSERT_TRUE(controls);
    EXPECT_EQ(c.operation(*controls), c.bytes);
  }
  EXPECT_FALSE(ScreenControls::from_description(TerminalDescription({}, {}), 80, 25))
      << "no cursor address: plain text";
}

}  // namespace
}  // namespace quorvel
