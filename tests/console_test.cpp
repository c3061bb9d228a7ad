/*
 * Checks Console against a fake screen whose cells, cursor and calls can be read back. The console
 * reads the cursor, its shape, the screen size and the redirection flags when it is constructed,
 * so the tests set these on the machine first. It then keeps a logical cursor of its own, which
 * printing, DOS writes and line ends move and which restore puts on the real screen. On 25 rows,
 * lines are printed in a window of rows 1 to 24, and scrolling leaves row 25 alone. With output
 * redirected, lines go to DOS instead of the screen.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fake/fake_machine.h"

namespace quorvel {
namespace {

using testing::FakeMachine;

std::string blank_row(int width) { return std::string(static_cast<std::size_t>(width), ' '); }

TEST(ConsoleScreen, ClearBlanksEveryRowHidesTheCursorAndGoesHome) {
  FakeMachine machine;
  // Filled with X first, so that blanks found later must come from the clear. Unlike a scroll, the
  // clear covers row 25 as well.
  machine.fill_screen('X');
  machine.cursor = {10, 5};
  Console console(machine);
  console.clear_screen();
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(machine.row_text(row), blank_row(80)) << "row " << row;
    EXPECT_EQ(machine.cell(row, 80).attribute, 0x07) << "row " << row;
  }
  EXPECT_EQ(machine.cursor, (ScreenPosition{1, 1}));
  EXPECT_TRUE(machine.cursor_hidden());
  EXPECT_EQ(console.state().cursor, (ScreenPosition{1, 1}));
}

TEST(ConsoleScreen, StartOnTheBottomRowScrollsBeforeTheFirstClear) {
  FakeMachine machine;  // the fake starts with its cursor on row 25
  Console console(machine);
  // Row 25 lies outside the window, so the logical cursor starts on row 24. The scroll that makes
  // up for this waits until the screen is first used; constructing the console makes no screen
  // call.
  EXPECT_EQ(console.state().cursor.row, 24);
  console.clear_screen();
  ASSERT_FALSE(machine.screen_calls.empty());
  EXPECT_EQ(machine.screen_calls.front(), "scroll 1,1-24,80 by 1");
  EXPECT_EQ(machine.row_text(1), blank_row(80));
  EXPECT_EQ(machine.cursor, (ScreenPosition{1, 1}));
}

struct PrintCase {
  const char* name;
  int start_column;
  std::size_t length;
  ScreenPosition first_character;  // where the text's first character lands
  ScreenPosition cursor_after;
};

TEST(ConsoleScreen, PrintLineWrapsAndMakesRoom) {
  // Text that would run past column 80 starts on a new row unless the cursor is already in column
  // 1: from column 50, 40 characters would end at 89, while from column 41 they end at exactly 80.
  // The 256 characters take three full rows and 16 more, rows 2 to 5, which leaves the cursor on
  // row 6.
  const PrintCase cases[] = {
      {"empty text gives a blank row", 1, 0, {1, 1}, {2, 1}},
      {"exactly W fills the row, no blank row after", 1, 80, {1, 1}, {2, 1}},
      {"W + 20 wraps 20 to the next row", 1, 100, {1, 1}, {3, 1}},
      {"no room at column 50 for 40: new line first", 50, 40, {2, 1}, {3, 1}},
      {"room at column 41 for 40", 41, 40, {1, 41}, {2, 1}},
      {"256 bytes or more always start a row", 2, 256, {2, 1}, {6, 1}},
  };
  for (const PrintCase& c : cases) {
    FakeMachine fresh;
    // Set before the console is built, because the logical cursor is taken from the machine at
    // that moment.
    fresh.cursor = {1, c.start_column};
    Console positioned(fresh);
    std::string text(c.length, 'a');
    // A repeating alphabet shows a wrap in the wrong place: the character at index 80 is 'c', so
    // row 2 must begin with it.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    positioned.print_line(text);
    if (c.length > 0) {
      EXPECT_EQ(fresh.cell(c.first_character.row, c.first_character.column).character, 'a')
          << c.name;
    }
    EXPECT_EQ(positioned.state().cursor, c.cursor_after) << c.name;
    EXPECT_EQ(fresh.cursor, c.cursor_after) << c.name;
    if (c.length == 100) {
      EXPECT_EQ(fresh.row_text(1), text.substr(0, 80)) << c.name;
      EXPECT_EQ(fresh.row_text(2).substr(0, 20), text.substr(80)) << c.name;
    }
  }
}

TEST(ConsoleScreen, LineEndOnTheLastWindowRowScrollsTheWindowOnly) {
  FakeMachine machine;
  Console console(machine);
  console.clear_screen();
  for (int column = 1; column <= 80; ++column) machine.cell(25, column).character = 'Z';
  for (int line = 1; line <= 24; ++line) console.print_line("line " + std::to_string(line));
  EXPECT_EQ(machine.row_text(1).substr(0, 6), "line 2");
  EXPECT_EQ(machine.row_text(23).substr(0, 7), "line 24");
  EXPECT_EQ(machine.row_text(24), blank_row(80));
  EXPECT_EQ(machine.row_text(25), std::string(80, 'Z'));
  EXPECT_EQ(console.state().cursor, (ScreenPosition{24, 1}));
}

TEST(ConsoleScreen, ControlBytesAreShownOrActedOn) {
  FakeMachine machine;
  Console console(machine);
  console.clear_screen();
  // Tab stops are eight columns apart: after 'a' the cursor is in column 2, and the tab blanks
  // columns 2 to 8 and goes on in column 9.
  console.print_line(std::string("a\tb\x01", 4));
  EXPECT_EQ(machine.cell(1, 1).character, 'a');
  EXPECT_EQ(machine.row_text(1).substr(1, 7), std::string(7, ' '));
  EXPECT_EQ(machine.cell(1, 9).character, 'b');
  EXPECT_EQ(machine.cell(1, 10).character, 0x01);  // drawn as its glyph
  console.print_line("x\ny");
  EXPECT_EQ(machine.cell(2, 1).character, 'x');
  EXPECT_EQ(machine.cell(3, 1).character, 'y');
  EXPECT_EQ(console.state().cursor, (ScreenPosition{4, 1}));
}

// Whole lines go out: a line is one DOS write, and lines printed together
// one write for them all.
TEST(ConsoleRedirected, EachLineIsOneDosWriteWithLineEndsMadeCrLf) {
  FakeMachine machine;
  machine.stdout_redirected = true;
  machine.fill_screen('X');
  Console console(machine);
  console.print_line("");
  // The length is given because of the NUL inside, which is dropped from the output. The lone
  // carriage return and the lone line feed each become a full CR LF, yet the whole text is still
  // one write.
  console.print_line(std::string("a\0b\rc\nd", 7));
  EXPECT_EQ(machine.output_writes, 2);
  // Three lines make one further write. The tab goes out as it is, where the screen would expand
  // it to blanks.
  const std::string_view together[] = {"Quorvel v1.4  (QUORV14)", "", "\tend"};
  console.print_lines(together);
  EXPECT_EQ(machine.output_writes, 3);
  EXPECT_EQ(machine.output,
            std::string("\r\n"
                        "ab\r\nc\r\nd\r\n"
                        "Quorvel v1.4  (QUORV14)\r\n"
                        "\r\n"
                        "\tend\r\n"));
  EXPECT_EQ(machine.row_text(1), std::string(80, 'X'));  // nothing on the screen
  console.clear_screen();  // the screen itself is still cleared
  EXPECT_EQ(machine.row_text(1), blank_row(80));
}

TEST(ConsoleState, StartShapeAndRedirectionAreReadAtStart) {
  FakeMachine machine;
  machine.shape = 0x2000 | 0x0607;  // start line above end line: a hidden shape
  machine.stdin_redirected = true;
  Console console(machine);
  EXPECT_EQ(console.state().start_cursor_shape, 0x0707);
  EXPECT_TRUE(console.state().stdin_redirected);
  EXPECT_FALSE(console.state().stdout_redirected);

  FakeMachine mono;
  mono.mode.mode = 7;
  Console monochrome(mono);
  EXPECT_EQ(monochrome.state().normal_cursor_shape, 0x0C0C);

  FakeMachine tall(132, 50);
  Console wide(tall);
  EXPECT_EQ(wide.state().width, 132);
  EXPECT_EQ(wide.state().height, 50);
  tall.rows_answer.reset();  // no EGA or VGA: 25 rows
  Console plain(tall);
  EXPECT_EQ(plain.state().height, 25);
}

TEST(ConsoleState, RestorePutsTheCursorAtTheLogicalCursorWithItsStartShape) {
  FakeMachine machine;
  machine.shape = 0x0506;
  Console console(machine);
  console.clear_screen();
  console.print_line("one");
  console.restore();
  EXPECT_EQ(machine.cursor, (ScreenPosition{2, 1}));
  EXPECT_EQ(machine.shape, 0x0506);

  // A console that was never used leaves the screen as it found it, even though this fake starts
  // with its cursor on row 25.
  FakeMachine untouched;
  Console unused(untouched);
  unused.restore();
  EXPECT_TRUE(untouched.screen_calls.empty());
}

TEST(ConsoleState, DosLineEndsMoveTheLogicalCursorButNotPastTheWindow) {
  FakeMachine machine;
  Console console(machine);
  console.clear_screen();
  console.write_through_dos("text");
  console.dos_line_end();
  EXPECT_EQ(console.state().cursor, (ScreenPosition{2, 1}));
  // Thirty more line ends from row 2 would reach row 32; the logical cursor stops at 24, the last
  // row of the window.
  for (int i = 0; i < 30; ++i) console.dos_line_end();
  EXPECT_EQ(console.state().cursor.row, 24);
  EXPECT_EQ(machine.output.substr(0, 6), "text\r\n");
}

TEST(ConsoleState, ALongReportLineOnANarrowScreenWrapsAndTheCursorFollows) {
  FakeMachine machine(40, 25);
  machine.cursor = {1, 1};
  Console console(machine);
  console.clear_screen();
  // On 40 columns the 54 characters fill row 1 and put 14 on row 2, so the line end leads to row 3
  // and the next one to row 4. Counting line ends without the wrap would give row 3, and restore
  // would put the cursor on top of the last message.
  console.write_through_dos(std::string(54, 'r'));  // wraps onto a second row
  console.dos_line_end();
  console.write_through_dos("Hit any key to return to system");
  console.dos_line_end();
  console.restore();
  EXPECT_EQ(machine.row_text(2).substr(0, 14), std::string(14, 'r'));
  EXPECT_EQ(machine.row_text(3).substr(0, 31), "Hit any key to return to system");
  EXPECT_EQ(console.state().cursor, (ScreenPosition{4, 1}));
  EXPECT_EQ(machine.cursor, (ScreenPosition{4, 1}));
}

}  // namespace
}  // namespace quorvel
