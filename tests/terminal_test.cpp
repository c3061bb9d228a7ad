// The host terminal's reading of cursor reports and of the terminal
// database, and the bytes it sends for each screen operation: those of the
// system's own entries, and plain ones where an entry offers nothing.

#include "runtime/host/linux/terminal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
#include "runtime/host/linux/terminal_input.h"
#include "runtime/host/linux/terminal_parameters.h"
#include "tests/support/compiled_terminal_entry.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using host::ScreenControls;
using host::TerminalDescription;
using host::with_parameters;
using testing::compiled;
using testing::CompiledEntry;
using testing::offsets_at;
using testing::put_word;
namespace terminal_boolean = host::terminal_boolean;
namespace terminal_string = host::terminal_string;

// for_terminal gives no controls when the type cannot place the cursor, so an empty optional is
// the whole answer here. The 80x25 size is the one used throughout these tests and does not decide
// the outcome for the entries tried. A null term stands for TERM being unset.
bool terminal_takes_cursor_control(const char* term) {
  return ScreenControls::for_terminal(term, 80, 25).has_value();
}

// What a terminal sends is told apart piece by piece: a whole cursor
// report is the answer; any other report or string is the terminal's own,
// to be dropped; keys, escape sequences of their own included, were typed.
TEST(Terminal, WhatTheTerminalSendsIsToldFromWhatWasTyped) {
  using host::InputKind;
  // A case gives the bytes as they arrive and what the first piece of them should be. Anything
  // after that piece is left for a later reading, so the length matters as much as the kind.
  struct Case {
    std::string bytes;
    InputKind kind;
    std::size_t length = 0;  // 0: all of the bytes
    // The place is compared for cursor reports alone; in the other cases it keeps its default of
    // {0, 0} and nothing looks at it.
    ScreenPosition at{0, 0};
  };
  // Lengths show where a piece ends. The report ESC [ 2 4 ; 1 R is 7 bytes, so the x after it is
  // left over. The title ESC ] 0 ; and "a title" is 4 + 7 = 11 bytes: an ESC that does not begin
  // the string's terminator ends the string and stays in the input, where it starts the arrow key.
  // In ESC [ 2 and a newline, the newline breaks the sequence and only the first 2 bytes are
  // taken.
  const Case cases[] = {
      {"\x1b[24;1R", InputKind::cursor_report, 0, {24, 1}},
      {"\x1b[1;80R", InputKind::cursor_report, 0, {1, 80}},
      {"\x1b[9999;255R", InputKind::cursor_report, 0, {9999, 255}},
      {"\x1b[24;1Rx", InputKind::cursor_report, 7, {24, 1}},
      // The start of something that may go on.
      {"\x1b", InputKind::incomplete},
      {"\x1b[", InputKind::incomplete},
      {"\x1b[24", InputKind::incomplete},
      {"\x1b[24;", InputKind::incomplete},
      {"\x1b[24;1", InputKind::incomplete},
      {"\x1b[12345", InputKind::incomplete},
      {"\x1bO", InputKind::incomplete},
      {"\x1b]0;a title", InputKind::incomplete},
      // Reports of the query's form that give no place the door can use.
      {"\x1b[;1R", InputKind::unusable_report},
      {"\x1b[24;R", InputKind::unusable_report},
      {"\x1b[12345;1R", InputKind::unusable_report},
      {"\x1b[5;1;7R", InputKind::unusable_report},
      {"\x1b[?5;1R", InputKind::unusable_report},
      // The terminal's own answers and strings.
      {"\x1b]52;c;ZWNobyBwd25lZAo=\x07", InputKind::answer},
      {"\x1b]52;c;ZWNo\x1b\\", InputKind::answer},
      {"\x1b]0;a title\x1b[A", InputKind::answer, 11},
      {"\x1bP1$r0m\x1b\\", InputKind::answer},
      {"\x1b_an application's string\x1b\\", InputKind::answer},
      {"\x1b[?1;2c", InputKind::answer},
      {"\x1b[>0;95;0c", InputKind::answer},
      {"\x1b[0n", InputKind::answer},
      {"\x1b[8;24;80t", InputKind::answer},
      {"\x1b[?2004;1$y", InputKind::answer},
      {"\x1b[<0;10;5M", InputKind::answer},
      {"\x1b[" + std::string(40, '1') + "A", InputKind::answer},
      // What a person types.
      {"x", InputKind::typed},
      {"xy", InputKind::typed, 1},
      {"\x1b[A", InputKind::typed},
      {"\x1b[1;5A", InputKind::typed},
      {"\x1b[15~", InputKind::typed},
      {"\x1b[Z", InputKind::typed},
      {"\x1bOP", InputKind::typed},
      {"\x1bx", InputKind::typed},
      {"\x1b\x1b", InputKind::typed},
      {"\x1b[2\n", InputKind::typed, 2},
  };
  // Bytes with control characters are printed escaped in the trace, so that a failure does not
  // send real escape sequences to the terminal running the tests.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const host::InputPiece piece = host::first_input_piece(c.bytes);
    // The kinds are compared as integers, which gives a failure readable numbers to print.
    EXPECT_EQ(static_cast<int>(piece.kind), static_cast<int>(c.kind));
    // A length of 0 in the table is replaced by the size of the input, so a case cannot ask for a
    // piece of no bytes.
    EXPECT_EQ(piece.length, c.length == 0 ? c.bytes.size() : c.length);
    if (c.kind == InputKind::cursor_report) {
      EXPECT_EQ(piece.position, c.at);
    }
  }
  // A key at the prompt is no key when it is wholly the terminal's.
  for (const char* own : {"\x1b[24;1R", "\x1b[5;1;7R", "\x1b]52;c;eA==\x07", "\x1b[?1;2c"})
    EXPECT_TRUE(host::is_terminals_own(own)) << ::testing::PrintToString(own);
  // One byte beyond a report, as in ESC [24;1R and x, makes the input a key again, because the x
  // was typed. A lone ESC and the empty input are not the terminal's own either: an unfinished
  // sequence is not enough to drop what came.
  for (const char* key : {"x", "\x1b", "\x1b[A", "\x1b[24;1Rx", "\x1bOP", ""})
    EXPECT_FALSE(host::is_terminals_own(key)) << ::testing::PrintToString(key);
}

// Parses bytes held in a string, which the parser wants as unsigned ones. The reason for a refusal
// is dropped here; tests that check it call parse themselves with a second argument.
std::optional<TerminalDescription> parsed(const std::string& bytes) {
  return TerminalDescription::parse(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The %i adds one to the first two parameters, so the capability takes a row and column counted
// from 0 and sends them counted from 1: row 4 and column 11 become ESC [5;12H.
const std::string ansi_cursor_address = "\x1b[%i%p1%d;%p2%dH";

// Joins a piece to itself the given number of times, to build capabilities that sit exactly at a
// bound or one past it. Zero times gives an empty string.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Where the booleans end at an odd byte, a pad byte comes before the
// numbers; the extended form's numbers are twice as wide. Either mistake
// would read every string from the wrong place.
TEST(Terminal, DescriptionsAreReadInBothCompiledForms) {
  struct Case {
    const char* what;
    // The indexes of the flags that are set. The highest one decides how many boolean bytes the
    // entry holds, and so whether the numbers need a pad byte before them.
    std::vector<int> booleans;
    bool extended_numbers;
  };
  // The header is 12 bytes and the names are 29 with a NUL after them, so the booleans begin at
  // byte 42. With flags up to index 4 they take five bytes and end at 47, an odd place that needs
  // a pad byte; with flags up to index 1 they end at 44 and need none. Both are tried with narrow
  // and wide numbers.
  const Case cases[] = {
      {"legacy, booleans ending at an odd byte", {1, 4}, false},
      {"legacy, booleans ending at an even byte", {1}, false},
      {"extended numbers, odd", {1, 4}, true},
      {"extended numbers, even", {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three strings cover the three things a slot can say: a value, a cancelled capability
    // (nullopt), and, in the slots between them that are not listed, an absent one.
    const std::optional<TerminalDescription> description =
        parsed(compiled({"quorvel-test|made by the test", c.booleans, 3, c.extended_numbers,
                         {{terminal_string::cursor_address, ansi_cursor_address},
                          {terminal_string::clr_eol, std::nullopt},
                          {terminal_string::user7, "\x1b[6n"}}}));
    // The checks after this one read through the optional, so the test has to stop here when the
    // entry is refused.
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->flag(terminal_boolean::auto_right_margin));
    // Index 4 is set only in the cases that list two flags. A reader that miscounted the booleans
    // would show it here before the strings go wrong.
    EXPECT_EQ(description->flag(terminal_boolean::eat_newline_glitch), c.booleans.size() == 2);
    EXPECT_EQ(description->string(terminal_string::cursor_address), ansi_cursor_address);
    EXPECT_EQ(description->string(terminal_string::user7), "\x1b[6n");
    EXPECT_FALSE(description->string(terminal_string::clr_eol)) << "cancelled";
    EXPECT_FALSE(description->string(terminal_string::erase_chars)) << "absent";
    // The user7 string has the highest index in this entry, so the next index lies past its
    // offsets. Asking for it must give nothing instead of reading the string table as if it were
    // an offset.
    EXPECT_FALSE(description->string(terminal_string::user7 + 1)) << "beyond the entry's strings";
  }
  const std::string whole = compiled({"quorvel-test", {1}, 0, false, {{10, ansi_cursor_address}}});
  // The header still promises the full string table while three of its bytes are gone, so the size
  // check has to compare the promise with what the file really holds.
  EXPECT_FALSE(parsed(whole.substr(0, whole.size() - 3))) << "a string table cut short";
  // The two known magic numbers are 0x011A and 0x021E, stored low byte first. The bytes 1A 02 take
  // the low byte of one and the high byte of the other, so a check of either byte alone would let
  // this through.
  EXPECT_FALSE(parsed("\x1a\x02" + whole.substr(2))) << "not a compiled description";
}

// Whatever does not hold together is refused whole, in either form, and
// the reason is named for the system log; nothing of such a file is used.
TEST(Terminal, AMalformedCompiledDescriptionIsRefusedWhole) {
  using Malformed = std::function<std::string(std::string, const CompiledEntry&)>;
  struct Case {
    const char* what;
    // Takes the good bytes by value, so each case changes a copy of its own and the next one
    // starts from a whole entry again. The entry is passed along for cases that must work out
    // where a part of it lies.
    Malformed malformed;
    std::string why;
  };
  // The header's words used here are the names' size at byte 2, the count of numbers at 6, the
  // count of strings at 8 and the string table's size at 10. A lambda written (change, b) changes
  // the bytes and then gives them back. In the last case the added zeros would also be wrong as an
  // extended part or as trailing bytes; the expected reason shows that the size is judged first.
  const Case cases[] = {
      {"cut inside its header", [](std::string b, const CompiledEntry&) { return b.substr(0, 11); },
       "shorter than its header"},
      {"another magic number",
       [](std::string b, const CompiledEntry&) { return (b[1] = 0x7F, b); },
       "not a compiled description"},
      {"a negative count of strings",
       [](std::string b, const CompiledEntry&) { return (put_word(b, 8, 0xFFFF), b); },
       "a count out of range"},
      {"a negative size of the string table",
       [](std::string b, const CompiledEntry&) { return (put_word(b, 10, 0x8000), b); },
       "a count out of range"},
      {"names without their NUL",
       [](std::string b, const CompiledEntry& e) { return (b[12 + e.names.size()] = 'x', b); },
       "names without their end"},
      {"no names at all", [](std::string b, const CompiledEntry&) { return (put_word(b, 2, 0), b); },
       "names without their end"},
      {"names past the file's end",
       [](std::string b, const CompiledEntry&) { return (put_word(b, 2, 0x7FFF), b); },
       "names without their end"},
      {"more numbers than the file holds",
       [](std::string b, const CompiledEntry&) { return (put_word(b, 6, 0x7FFF), b); },
       "a section beyond the file's end"},
      {"the string table cut short",
       [](std::string b, const CompiledEntry&) { return b.substr(0, b.size() - 1); },
       "a section beyond the file's end"},
      {"an offset at the string table's end",
       [](std::string b, const CompiledEntry& e) {
         // The size is stored low byte first. The casts matter where char is signed: a byte of
         // 0x80 or more would otherwise become negative and fill the upper bits of the result. An
         // offset equal to the size is the first one outside the table, since the last byte inside
         // is at size - 1.
         const int table_size = static_cast<unsigned char>(b[10]) | static_cast<unsigned char>(b[11]) << 8;
         return (put_word(b, offsets_at(e) + 2 * terminal_string::cursor_address, table_size), b);
       },
       "a string offset outside the string table"},
      {"an offset that is neither absent nor cancelled",
       [](std::string b, const CompiledEntry& e) {
         // Read as a signed word, 0xFFFD is -3. The format gives a meaning to -1 (absent) and -2
         // (cancelled), and other negative offsets point nowhere.
         return (put_word(b, offsets_at(e) + 2 * terminal_string::clr_eol, 0xFFFD), b);
       },
       "a string offset outside the string table"},
      {"the last string without its NUL",
       [](std::string b, const CompiledEntry&) { return (b.back() = 'x', b); },
       "a string without its end"},
      {"more than 64 KiB",
       [](std::string b, const CompiledEntry&) { return b + std::string(64 * 1024, '\0'); },
       "larger than 64 KiB"},
  };
  // The place of the string offsets depends on the width of the numbers before them, so every
  // malformation is tried in both forms.
  for (bool extended : {false, true}) {
    // This entry has no extended part, so the file's last byte is the NUL of its last string. The
    // case that overwrites b.back() depends on that.
    const CompiledEntry entry{"quorvel-test|made by the test", {1, 4}, 3, extended,
                              {{terminal_string::cursor_address, ansi_cursor_address},
                               {terminal_string::clr_eol, std::nullopt},
                               {terminal_string::user7, "\x1b[6n"}}};
    const std::string whole = compiled(entry);
    // The untouched entry must be accepted first; otherwise a refusal below could come from the
    // entry itself and not from the damage done to it.
    ASSERT_TRUE(parsed(whole));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (extended ? ", extended numbers" : ", legacy"));
      const std::string bytes = c.malformed(whole, entry);
      std::string_view why;
      EXPECT_FALSE(TerminalDescription::parse(
          {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, &why));
      // The reason is compared as well as the refusal, so a case cannot pass because some other
      // check happened to turn the file away.
      EXPECT_EQ(why, c.why);
    }
  }
}

// The extended part the door does not read must hold together too, and
// end the file: an entry is used whole or not at all.
TEST(Terminal, AnExtendedPartThatDoesNotHoldTogetherIsRefusedWithItsEntry) {
  using Malformed = std::function<std::string(std::string, const CompiledEntry&)>;
  // Where the offsets of the extended part begin: after its counts, its
  // booleans and its numbers.
  auto offsets_of_extended = [](const CompiledEntry& e) {
    // Ten bytes are the five count words that open the extended part; after them comes one byte
    // for each boolean.
    std::size_t at = testing::extended_at(e) + 10 + e.extended->booleans.size();
    // The numbers start at an even place, so an odd one is moved up by one, and each takes 4 or 2
    // bytes. For the entry below, two booleans and one number put the offsets 14 bytes after the
    // extended part's start in the legacy form, and 16 with extended numbers.
    return at + at % 2 + e.extended->numbers.size() * (e.extended_numbers ? 4 : 2);
  };
  // Builds the entry without its extended part and pads it to an even size, where an extended part
  // would begin. Cases can then put bytes of their own in that place.
  auto standard_part = [](const CompiledEntry& e) {
    CompiledEntry standard = e;
    standard.extended.reset();
    std::string bytes = compiled(standard);
    return bytes + std::string(bytes.size() % 2, '\0');
  };
  struct Case {
    const char* what;
    Malformed malformed;
    std::string why;
  };
  // The 1,000 zeros begin with five counts of 0, which is an empty extended part that holds
  // together; the 990 bytes left over are what gets the file refused. The 3,000 bytes of 0x7F read
  // as counts of 0x7F7F, positive but far more than the file can hold. Cutting at 6 bytes into the
  // part leaves three of its five counts.
  const Case cases[] = {
      {"counts of 0x7FFF with nothing after them",
       [&](std::string, const CompiledEntry& e) {
         // Ten bytes make room for the five counts, and nothing follows them. The loop then
         // overwrites them two bytes at a time.
         std::string b = standard_part(e) + std::string(10, '\0');
         for (std::size_t at = b.size() - 10; at < b.size(); at += 2) put_word(b, at, 0x7FFF);
         return b;
       },
       "an extended part beyond the file's end"},
      {"3,000 bytes that are no extended part",
       [&](std::string, const CompiledEntry& e) { return standard_part(e) + std::string(3000, '\x7f'); },
       "an extended part beyond the file's end"},
      {"1,000 zero bytes after the standard part",
       [&](std::string, const CompiledEntry& e) { return standard_part(e) + std::string(1000, '\0'); },
       "bytes after its end"},
      {"cut inside its counts",
       [](std::string b, const CompiledEntry& e) { return b.substr(0, testing::extended_at(e) + 6); },
       "an extended part cut short"},
      {"cut inside its table",
       [](std::string b, const CompiledEntry&) { return b.substr(0, b.size() - 3); },
       "an extended part beyond the file's end"},
      {"a byte after its end", [](std::string b, const CompiledEntry&) { return b + 'x'; },
       "bytes after its end"},
      {"a negative count",
       [](std::string b, const CompiledEntry& e) {
         // The third count, at byte 4 of the extended part, is the one for strings. With its top
         // bit set, 0x8002 is negative as a signed word.
         return (put_word(b, testing::extended_at(e) + 4, 0x8002), b);
       },
       "a count out of range"},
      {"a value's offset outside its table",
       [&](std::string b, const CompiledEntry& e) { return (put_word(b, offsets_of_extended(e), 0x7000), b); },
       "an extended string offset outside its table"},
      {"a name's offset outside its table",
       [&](std::string b, const CompiledEntry& e) {
         // The offsets of the values come first, one word for each string, cancelled ones
         // included, and those of the names follow. With three strings the first name's offset is
         // 6 bytes after the first value's.
         return (put_word(b, offsets_of_extended(e) + 2 * e.extended->strings.size(), 0x7000), b);
       },
       "an extended name outside its table"},
      {"the last name without its NUL", [](std::string b, const CompiledEntry&) { return (b.back() = 'x', b); },
       "an extended name without its end"},
      {"one string more in its table than its offsets give",
       [](std::string b, const CompiledEntry& e) {
         // The fourth count says how many strings the table holds. It can be checked against the
         // offsets, so raising it by one makes the part contradict itself although all its sizes
         // still fit the file.
         const std::size_t at = testing::extended_at(e) + 6;
         // Put together low byte first, through unsigned char for the same reason as the table
         // size in the test above.
         const int count = static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
         return (put_word(b, at, count + 1), b);
       },
       "extended counts that do not hold together"},
  };
  for (bool extended_numbers : {false, true}) {
    // The extended part has booleans, a number and strings, one of them cancelled, so that every
    // one of its sections is there to be stepped over. Its names come last in the table, which
    // makes the file's last byte the NUL of the last name.
    const CompiledEntry entry{"quorvel-test|made by the test", {1}, 3, extended_numbers,
                              {{terminal_string::cursor_address, ansi_cursor_address}},
                              testing::ExtendedCapabilities{
                                  {"AX", "XT"}, {{"U8", 1}},
                                  {{"Smulx", "\x1b[4:%p1%dm"}, {"Rmol", std::nullopt},
                                   {"smcup2", "\x1b[?1049h"}}}};
    const std::string whole = compiled(entry);
    const std::optional<TerminalDescription> description = parsed(whole);
    ASSERT_TRUE(description) << "a whole entry with an extended part";
    // The standard strings are still read correctly when an extended part follows them.
    EXPECT_EQ(description->string(terminal_string::cursor_address), ansi_cursor_address);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (extended_numbers ? ", extended numbers" : ", legacy"));
      const std::string bytes = c.malformed(whole, entry);
      std::string_view why;
      EXPECT_FALSE(TerminalDescription::parse(
          {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, &why));
      EXPECT_EQ(why, c.why);
    }
  }
  // The standard part alone ends the file where it ends, at an odd byte
  // too.
  for (const char* names : {"quorvel-test", "quorvel-test2"})
    EXPECT_TRUE(parsed(compiled({names, {}, 0, false, {{10, ansi_cursor_address}}}))) << names;
}

// An environment variable set for a test's time, and put back after it.
class SetVariable {
 public:
  // Keeps the pointer to the name and not a copy of the name, so the name must outlive the object;
  // the tests pass string literals.
  SetVariable(const char* name, const std::string& value) : name_(name) {
    // The old value has to be copied before setenv is called, because the pointer from getenv may
    // no longer be good after the variable changes.
    if (const char* found = std::getenv(name)) before_ = found;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set is removed again and not left empty, since a program can tell the
  // two apart. Several of these objects in one scope are undone in the reverse of the order they
  // were made in.
  ~SetVariable() {
    if (before_)
      ::setenv(name_, before_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was not set at all; a variable set to nothing is held as an empty
  // string.
  std::optional<std::string> before_;
};

// There are two ways to have no entry. A type that is named but not in the database, such as
// quorvel-unknown, gets no cursor control, while a missing type, null or empty, is treated as an
// ANSI terminal and does get it.
TEST(Terminal, CursorControlIsWhatTheTerminalDatabaseSays) {
  // Declared before the variable that names it, so that TERMINFO is put back before this directory
  // object is destroyed.
  testing::ScratchDirectory database;
  // An entry lies in a subdirectory named by the first letter of its type, here q.
  std::filesystem::create_directories(database / "q");
  database.write("q/quorvel-ansi",
                 compiled({"quorvel-ansi|with cursor", {}, 0, false,
                           {{terminal_string::cursor_address, ansi_cursor_address}}}));
  // This entry is well formed and can even erase a line, but it has no cursor address, and that
  // alone decides against cursor control.
  database.write("q/quorvel-glass",
                 compiled({"quorvel-glass|without", {}, 0, false, {{terminal_string::clr_eol, "\x1b[K"}}}));
  SetVariable terminfo("TERMINFO", database.path());
  EXPECT_TRUE(terminal_takes_cursor_control("quorvel-ansi"));
  EXPECT_FALSE(terminal_takes_cursor_control("quorvel-glass"));
  EXPECT_FALSE(terminal_takes_cursor_control("quorvel-unknown"));
  EXPECT_FALSE(terminal_takes_cursor_control("dumb"));
  EXPECT_FALSE(terminal_takes_cursor_control("../q/quorvel-ansi"));
  EXPECT_TRUE(terminal_takes_cursor_control(""));
  EXPECT_TRUE(terminal_takes_cursor_control(nullptr));
}

// Only a regular file under the type's name is an entry: a FIFO there is
// not waited on, nor a device or a directory read; the search goes on to
// the next directory. A file of any size is read no further than one byte
// past the largest entry.
TEST(Terminal, OnlyARegularFileIsAnEntryAndNoMoreOfItIsReadThanAnEntryTakes) {
  // The first directory goes into TERMINFO and is looked in first; the second goes into
  // TERMINFO_DIRS. Each odd file in the first has a good entry of the same name in the second, so
  // finding that one proves the search went on.
  testing::ScratchDirectory own, listed;
  for (const auto* dir : {&own, &listed}) std::filesystem::create_directories(*dir / "q");
  const std::string entry = compiled({"quorvel-test", {}, 0, false, {{10, ansi_cursor_address}}});
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // so here, and a door that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((own / "q" / "quorvel-fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(own / "q" / "quorvel-directory");
  // Reading /dev/zero never comes to an end, so a door that took it for an entry would read on
  // until some limit stopped it.
  std::filesystem::create_symlink("/dev/zero", own / "q" / "quorvel-device");
  for (const char* name : {"quorvel-fifo", "quorvel-directory", "quorvel-device"})
    listed.write(std::string("q/") + name, entry);
  // The file starts with a good entry and goes on for another 1,048,576 bytes, so what is wrong
  // with it is its size and nothing near its beginning.
  own.write("q/quorvel-huge", entry + std::string(1 << 20, '\0'));
  SetVariable terminfo("TERMINFO", own.path());
  SetVariable directories("TERMINFO_DIRS", listed.path());
  for (const char* name : {"quorvel-fifo", "quorvel-directory", "quorvel-device"}) {
    SCOPED_TRACE(name);
    bool database_found = false;
    const std::optional<host::CompiledDescription> found =
        host::compiled_terminal_description(name, database_found);
    ASSERT_TRUE(found);
    // The path tells which directory answered. The bytes alone would not be enough to name the
    // place in a log.
    EXPECT_EQ(found->path, (listed / "q" / name).string());
    EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), entry);
  }
  bool database_found = false;
  const std::optional<host::CompiledDescription> huge =
      host::compiled_terminal_description("quorvel-huge", database_found);
  ASSERT_TRUE(huge);
  // One byte past the largest size is enough for parse to see that the file is too big, and the
  // rest of the megabyte is never brought into memory.
  EXPECT_EQ(huge->bytes.size(), host::largest_compiled_description + 1);
  std::string_view why;
  EXPECT_FALSE(TerminalDescription::parse(huge->bytes, &why));
  EXPECT_EQ(why, "larger than 64 KiB");
}

// Whoever sets the door user's environment could have a run look in
// thousands of places: the first 16 of TERMINFO_DIRS are looked in, and a
// place of more than 512 bytes is passed over; the log line says so.
TEST(Terminal, TheDatabasesPlacesAreBounded) {
  testing::ScratchDirectory root;
  const std::string entry = compiled({"quorvel-test", {}, 0, false, {{10, ansi_cursor_address}}});
  std::vector<std::string> places;
  // One directory more than the bound allows. Places are counted from 1 in their names and from 0
  // in the vector, so places[15] is the sixteenth and places[16] the seventeenth.
  for (int i = 1; i <= 17; ++i) {
    const std::string place = (root / ("place" + std::to_string(i))).string();
    std::filesystem::create_directories(place + "/q");
    places.push_back(place);
  }
  std::ofstream(places[15] + "/q/quorvel-sixteenth", std::ios::binary) << entry;
  std::ofstream(places[16] + "/q/quorvel-seventeenth", std::ios::binary) << entry;
  std::string list;
  // The double colons leave an empty place between every two real ones. If the empty ones counted
  // towards the 16, place16 would be the thirty-first and its entry would not be found, so the
  // first case also shows that they do not count.
  for (const std::string& place : places) list += (list.empty() ? "" : "::") + place;
  SetVariable directories("TERMINFO_DIRS", list);
  // Replaces whatever TERMINFO held outside the test, so that no directory of the person running
  // it can answer in place of the listed ones.
  SetVariable no_terminfo("TERMINFO", "");
  struct Case {
    const char* name;
    bool found;
  };
  for (const Case& c : {Case{"quorvel-sixteenth", true}, Case{"quorvel-seventeenth", false}}) {
    SCOPED_TRACE(c.name);
    bool database_found = false;
    std::string passed_over;
    const auto found = host::compiled_terminal_description(c.name, database_found, &passed_over);
    EXPECT_EQ(found.has_value(), c.found);
    // The message is the same whether the entry was found or not: it is about the list being too
    // long, not about the search having failed.
    EXPECT_EQ(passed_over, std::string("looking for the terminal description of TERM=") + c.name +
                               ": TERMINFO_DIRS names more than 16 places; the rest are passed over");
  }

  // A place of 513 bytes, one of 512: the same directory, named with
  // slashes to spare.
  const std::string place = (root / "long").string();
  std::filesystem::create_directories(place + "/q");
  std::ofstream(place + "/q/quorvel-long", std::ios::binary) << entry;
  for (std::size_t length : {std::size_t{512}, std::size_t{513}}) {
    SCOPED_TRACE(length);
    // Extra slashes at the front change the length of the name but not the directory it leads to,
    // so length is the only thing that differs between the two runs. The scratch path itself must
    // be shorter than 512 bytes, or the unsigned difference would wrap to a huge count.
    const std::string named = std::string(length - place.size(), '/') + place;
    ASSERT_EQ(named.size(), length);
    SetVariable terminfo("TERMINFO", named);
    SetVariable only("TERMINFO_DIRS", "");
    bool database_found = false;
    std::string passed_over;
    const auto found = host::compiled_terminal_description("quorvel-long", database_found, &passed_over);
    // The bound is inclusive: a name of 512 bytes is used without a message, and one of 513 is
    // passed over and reported.
    EXPECT_EQ(found.has_value(), length == 512);
    EXPECT_EQ(passed_over, length == 512 ? ""
                                         : "looking for the terminal description of TERM=quorvel-long: "
                                           "a place of the terminal database longer than 512 bytes is "
                                           "passed over");
  }
}

// The parameter language, on strings from real entries and on each of its
// parts: conditionals with else-if chains, arithmetic, variables, printf
// conversions, and padding, which is no byte to send.
TEST(Terminal, CapabilitiesTakeTheirParameters) {
  // An if, an else-if and an else. Colour 1 is below 8 and sends 3 and the number: 31. Colour 9 is
  // below 16 and sends 9 and the number less 8: 91. Colour 100 falls through both tests and sends
  // 38;5;100.
  const std::string colour =  // a foreground colour of a 256-colour entry
      "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  struct Case {
    std::string capability;
    std::vector<int> parameters;
    std::string bytes;
  };
  // With 2 as parameter, adding the constant ' ' gives 2 + 32 = 34, the byte of a double quote. In
  // %'%'%c the middle % is a constant, and a skipped branch has to step over it without taking it
  // for the start of an %e or %;. A skipped branch also has to pass over the whole conditional
  // inside it, which is why {0, 1} gives C. A second %i adds nothing, and the third parameter is
  // left alone: three zeros give 1;10. Text in $<...> that is not a delay is sent as it stands.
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
    // Checked before the bytes, because a capability that breaks a bound gives none and the
    // comparison after it would not say why.
    EXPECT_EQ(got.broken_bound, "") << c.capability;
    EXPECT_EQ(got.bytes, c.bytes) << c.capability;
  }
}

// Whoever may set TERMINFO hands the door any capability: every operation
// has its result on every input, in 32-bit arithmetic that wraps, with
// the sanitizer build watching for undefined behaviour.
TEST(Terminal, EveryOperationOfTheParameterLanguageHasAResultOnEveryInput) {
  constexpr int largest = 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int, so its negative cannot be
  // written as an int literal.
  constexpr int smallest = -largest - 1;
  struct Case {
    const char* what;
    std::string capability;
    std::vector<int> parameters;
    std::string bytes;
  };
  // The complement of 2147483647 is the smallest number and that of 0 is -1; their quotient does
  // not fit 32 bits and wraps to the smallest number again, where a plain C++ division would be
  // undefined. 65536 times itself is 2 to the 32nd, which wraps to 0. An empty stack gives 0 to
  // whatever takes from it, so %c sends a NUL; that expected string is built with its length,
  // since the NUL would otherwise end it. A variable name out of range leaves its value on the
  // stack, so the 5 is still there to print.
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
      {"deep nesting, every part left out", repeated("%?%p1%t", 60) + "X" + repeated("%;", 60) + "Y",
       {0}, "Y"},
      {"deep nesting, every part taken",
       repeated("%?%p1%t", 60) + "X" + repeated("%e-%;", 60) + "Y", {1}, "XY"},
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
  struct Case {
    const char* what;
    std::string capability;
    // The text of the bound that should be named. When it is not empty the length is not used,
    // since no bytes at all are expected.
    std::string bound;  // empty: within every bound
    std::size_t length = 0;  // of the bytes, when within
  };
  // Each pair differs by one unit. The parameter is 7, one digit, so %p1%d sends one byte for each
  // repeat and 128 repeats reach the bound exactly. 256 times $<1> is 1024 bytes of capability
  // that send nothing, which separates the bound on length from the one on output. The 36,000-byte
  // case also has widths of 1000, and the reason expected shows that the length is judged before
  // them.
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
    // Past a bound there must be no bytes, not the part made before the bound was met: half an
    // escape sequence would leave the terminal waiting for the rest.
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
  // No directory has the type. The caller skips its test then, since a system may be without the
  // entry.
  return std::nullopt;
}

// What each screen operation sends on an 80x25 screen.
struct ScreenBytes {
  const char* term;  // nullptr: TERM unset
  std::string move_to_5_12;
  std::string text_window_region;
  // Sent to undo the text window's region. An entry gives it as rows 1 to 25, and the ANSI
  // terminal as ESC [r without numbers.
  std::string whole_screen_region;
  std::string scroll_one;    // the text window up by one line
  std::string scroll_three;  // and by three
  // All 80 cells of row 25. Since they reach the right edge, an entry may use its erase to the
  // line's end for this.
  std::string blank_bottom_row;
  // These cells stop short of the right edge, so an erase to the line's end would destroy text
  // after them and must not be used.
  std::string blank_five_cells;  // on row 3 from column 10
  std::string hide_cursor;
  std::string show_cursor;
  std::string plain_attributes;
  std::string cursor_query;
};

// Runs each operation once with the arguments the fields stand for. Positions are row and column
// counted from 1, and scroll_up takes the number of lines and then the bottom row of the region.
// Each field is compared on its own, so one failure does not hide the others.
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

// Holds no state; it is there to give each terminal a test of its own, so that a missing entry
// skips that terminal and not the others.
class SystemEntry : public ::testing::TestWithParam<ScreenBytes> {};

// vt100 has neither an erase of characters, nor a scroll by a count, nor a
// way to hide the cursor; xterm and linux have them in forms of their own.
TEST_P(SystemEntry, SendsWhatItsEntryOffers) {
  const ScreenBytes& expected = GetParam();
  const std::optional<TerminalDescription> description = system_entry(expected.term);
  if (!description)
    GTEST_SKIP() << "the system's terminal database has no entry for " << expected.term
                 << " (Debian's ncurses-base holds it)";
  // Goes from the description and not from the type's name, so TERM and TERMINFO of the person
  // running the tests have no say in which entry is used.
  std::optional<ScreenControls> controls =
      ScreenControls::from_description(*description, 80, 25);
  ASSERT_TRUE(controls);
  expect_bytes(*controls, expected);
}

// How five cells at row 3, column 10 are blanked without an erase: the spaces move the cursor to
// column 15, and the address takes it back to where it was.
const std::string five_spaces_back = "     \x1b[3;10H";

// The vt100 has no scroll by a count, so the cursor goes to the bottom row of the window and one
// newline is sent for each line; xterm puts the count into a single sequence. The type becomes
// part of the test's name, and googletest takes only letters, digits and underscores there, so a
// type such as xterm-256color would need changing first.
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
  // Unlike the entries above, the ANSI terminal scrolls without first moving the cursor to the
  // bottom row.
  expect_bytes(*controls, {nullptr, "\x1b[5;12H", "\x1b[1;24r", "\x1b[r", "\x1b[1S", "\x1b[3S",
                           "\x1b[80X", "\x1b[5X", "\x1b[?25l", "\x1b[?25h", "\x1b[0m",
                           "\x1b[6n"});
}

// What an entry lacks is done with plain bytes, and what it has only in
// part is not used at all.
TEST(Terminal, WhatAnEntryLacksIsDonePlainly) {
  // The smallest description that still gives controls: no flags, and the cursor address as the
  // one string. What the other operations send with it is what the door can do by itself.
  const TerminalDescription address_alone({}, {{terminal_string::cursor_address, ansi_cursor_address}});
  // The flag says that the cursor wraps at the right edge, and the flag for a delayed wrap is
  // missing. Writing the last cell of the bottom row would then scroll the screen.
  const TerminalDescription wrapping_at_once({terminal_boolean::auto_right_margin},
                                             {{terminal_string::cursor_address, ansi_cursor_address}});
  // The literal is split before the D because a hex escape takes in every hex digit that follows,
  // and D is one. The delay after the erase must not reach the terminal.
  const TerminalDescription line_erase_and_index(
      {}, {{terminal_string::cursor_address, ansi_cursor_address},
           {terminal_string::clr_eol, "\x1b[K$<3>"},
           {terminal_string::scroll_forward, "\x1b" "D"},
           {terminal_string::change_scroll_region, "\x1b[%i%p1%d;%p2%dr"}});
  // Can hide the cursor but has nothing to show it with, so using the first would leave the
  // caller's cursor gone after the door ends.
  const TerminalDescription hiding_for_good(
      {}, {{terminal_string::cursor_address, ansi_cursor_address}, {terminal_string::cursor_invisible, "\x1b[?25l"}});
  // Its report form lacks the %i of the ANSI one, so the numbers would not be counted from 1 as
  // the door reads them. The query is the usual one, which shows that the form of the report
  // decides.
  const TerminalDescription report_of_another_form(
      {}, {{terminal_string::cursor_address, ansi_cursor_address},
           {terminal_string::user6, "\x1b[%d;%dR"},
           {terminal_string::user7, "\x1b[6n"}});
  const TerminalDescription query_alone(
      {}, {{terminal_string::cursor_address, ansi_cursor_address}, {terminal_string::user7, "\x1b[6n"}});
  using Operation = std::function<std::string(const ScreenControls&)>;
  struct Case {
    const char* what;
    // A reference, so the descriptions above must live as long as the table; they are locals of
    // the same test.
    const TerminalDescription& description;
    Operation operation;
    std::string bytes;
  };
  // Shared by three cases, which ask the same of three descriptions and get three different
  // answers.
  const Operation blank_bottom_row = [](const ScreenControls& c) { return c.blank({25, 1}, 80); };
  // At row 3, column 78 a request for 10 cells writes 3 spaces, for columns 78 to 80, since more
  // would run onto the next row. With the wrapping terminal the bottom row gets 79 spaces and
  // leaves its last cell alone, while row 24 gets all 80: a wrap there moves to row 25 and scrolls
  // nothing. Without a region, setting one sends nothing, and scrolling two lines is two newlines
  // at row 25.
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

// What every operation sends on an 80x25 screen, in turn.
std::vector<std::string> every_operation(const ScreenControls& controls) {
  return {controls.move_to({5, 12}),      controls.move_to({25, 80}),
          controls.scroll_region(1, 24),  controls.whole_screen_region(),
          controls.scroll_up(1, 24),      controls.scroll_up(3, 24),
          controls.blank({25, 1}, 80),    controls.blank({3, 10}, 5),
          controls.hide_cursor(),         controls.show_cursor(),
          controls.plain_attributes(),    controls.cursor_query()};
}

// A capability that breaks a bound where the start tries it is used as if
// the entry did not have it: the same bytes as from the entry without it,
// every operation's; the system log names it.
TEST(Terminal, ACapabilityPastABoundIsUsedAsIfAbsent) {
  using namespace terminal_string;
  // A full entry, in which every capability that the cases break has a good value. Held as a map
  // so that one string can be replaced or taken out by its index.
  const std::map<int, std::string> entry = {
      {cursor_address, ansi_cursor_address},   {change_scroll_region, "\x1b[%i%p1%d;%p2%dr"},
      {erase_chars, "\x1b[%p1%dX"},            {parm_index, "\x1b[%p1%dS"},
      {clr_eol, "\x1b[K"},                     {scroll_forward, "\x1b" "D"},
      {cursor_invisible, "\x1b[?25l"},         {cursor_normal, "\x1b[?25h"},
      {exit_attribute_mode, "\x1b[m"},         {user7, "\x1b[6n"},
  };
  // Turns the map into a description without flags, through the constructor and not through
  // compiled bytes, so only the use of the strings is tested here.
  auto described = [](const std::map<int, std::string>& strings) {
    std::vector<TerminalDescription::String> list;
    for (const auto& [index, text] : strings) list.push_back({index, text});
    return TerminalDescription({}, list);
  };
  const std::string huge = repeated("%p1%1000d", 3000);  // 27 KB
  struct Case {
    const char* what;
    int index;
    std::string capability;
    std::string problem;
  };
  // Some capabilities break a bound only with certain numbers. The region's wide conversion runs
  // when the bottom row is 24, and the scroll's when the count is 25, where five conversions of 32
  // bytes make 160, over the 128 allowed. Both are still found at the start, so the start must try
  // the text window's bottom row and a scroll of the whole screen. The 40 constants of the last
  // attribute case pass the 32 values the stack may hold.
  const Case cases[] = {
      {"an erase of 999,999,999 digits", erase_chars, "\x1b[%p1%.999999999dX",
       "its ech breaks a bound (a conversion wider or more precise than 32) and is taken for absent"},
      {"a region 1000 wide", change_scroll_region, "\x1b[%i%p1%1000d;%p2%dr",
       "its csr breaks a bound (a conversion wider or more precise than 32) and is taken for absent"},
      {"a region whose bottom row alone passes the bound", change_scroll_region,
       "\x1b[%i%p1%d;%p2%d%?%p2%{24}%=%t%p2%40d%;r",
       "its csr breaks a bound (a conversion wider or more precise than 32) and is taken for absent"},
      {"an erase of the line's end of 27 KB", clr_eol, huge,
       "its el breaks a bound (a capability longer than 1024 bytes) and is taken for absent"},
      {"a scroll that stacks 33 values", parm_index, repeated("%p1", 33) + "\x1b[%p1%dS",
       "its indn breaks a bound (more than 32 values on its stack) and is taken for absent"},
      {"a scroll that sends too much at the whole screen", parm_index,
       "%?%p1%{25}%=%t%p1%32d%p1%32d%p1%32d%p1%32d%p1%32d%;\x1b[%p1%dS",
       "its indn breaks a bound (more than 128 bytes sent at one use) and is taken for absent"},
      {"an index of 200 bytes", scroll_forward, std::string(200, 'D'),
       "its ind breaks a bound (more than 128 bytes sent at one use) and is taken for absent"},
      {"a cursor hidden with 129 bytes", cursor_invisible, std::string(129, 'h'),
       "its civis breaks a bound (more than 128 bytes sent at one use) and is taken for absent"},
      {"attributes ended with a deep stack", exit_attribute_mode, repeated("%{1}", 40),
       "its sgr0 breaks a bound (more than 32 values on its stack) and is taken for absent"},
      {"a query of 2 KB", user7, std::string(2048, 'q'),
       "its u7 breaks a bound (a capability longer than 1024 bytes) and is taken for absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two copies of the good entry: one with the broken capability in its place, the other with
    // that index taken out. They differ in nothing else, so equal output means the broken one had
    // no effect.
    std::map<int, std::string> broken = entry, without = entry;
    broken[c.index] = c.capability;
    without.erase(c.index);
    std::string problem;
    std::optional<ScreenControls> used =
        ScreenControls::from_description(described(broken), 80, 25, &problem);
    std::optional<ScreenControls> absent = ScreenControls::from_description(described(without), 80, 25);
    ASSERT_TRUE(used);
    ASSERT_TRUE(absent);
    EXPECT_EQ(every_operation(*used), every_operation(*absent));
    EXPECT_EQ(problem, c.problem);
    // The bound was met at the start and the capability set aside, so running every operation
    // leaves no failure behind.
    EXPECT_EQ(used->failure(), "");
  }
  // Without a usable cursor address, the screen is written as plain lines.
  std::map<int, std::string> placing = entry;
  // The column has a precision of 40, which breaks the bound at every position. Without a cursor
  // address there are no controls, so here the broken capability costs the whole entry and not one
  // operation.
  placing[cursor_address] = "\x1b[%i%p1%d;%p2%.40dH";
  std::string problem;
  EXPECT_FALSE(ScreenControls::from_description(described(placing), 80, 25, &problem));
  EXPECT_EQ(problem,
            "its cup breaks a bound (a conversion wider or more precise than 32) and is taken for absent");
  // Only the first is named.
  placing[cursor_address] = ansi_cursor_address;
  // Both erases are broken, yet the text expected names the ech alone: a later problem neither
  // replaces nor adds to the one already noted.
  placing[erase_chars] = huge;
  placing[clr_eol] = huge;
  // Emptied so that the message of the call before cannot be mistaken for one from the next call.
  problem.clear();
  ASSERT_TRUE(ScreenControls::from_description(described(placing), 80, 25, &problem));
  EXPECT_EQ(problem, "its ech breaks a bound (a capability longer than 1024 bytes) and is taken for absent");
}

// A capability that keeps its bounds at the edges the start tries but
// breaks one between them: that use sends nothing, and the failure is
// there for the terminal to give the controls up.
TEST(Terminal, ACapabilityThatBreaksABoundOnlyAtSomeUseIsNotedThere) {
  // The conditional compares the row after %i has added one, so only row 6 reaches the conversion
  // of width 99. The first and last rows pass, and the start accepts the capability.
  const TerminalDescription row_six_too_wide(
      {}, {{terminal_string::cursor_address, "\x1b[%i%p1%d;%p2%d%?%p1%{6}%=%t%p1%99d%;H"}});
  std::optional<ScreenControls> controls =
      ScreenControls::from_description(row_six_too_wide, 80, 25);
  ASSERT_TRUE(controls);
  // For row 5 the conditional is false and its part is left out, so the usual address is sent and
  // no failure is noted.
  EXPECT_EQ(controls->move_to({5, 1}), "\x1b[5;1H");
  EXPECT_EQ(controls->failure(), "");
  // An empty string and not a cut-off sequence. The caller cannot tell from the bytes alone that
  // the cursor did not move, and so must look at failure() as well.
  EXPECT_EQ(controls->move_to({6, 1}), "");
  EXPECT_EQ(controls->failure(),
            "its cup breaks a bound (a conversion wider or more precise than 32) at a use");
  // A failed use does not shut the controls down: the next good position still sends its bytes,
  // and giving the controls up is left to their user.
  EXPECT_EQ(controls->move_to({5, 1}), "\x1b[5;1H");
}

}  // namespace
}  // namespace quorvel
