#pragma once
// Console output: the local screen as a text window over rows 1 to H - 1
// with a reserved bottom row, and standard output when it is redirected.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/machine.h"

namespace quorvel {

struct ConsoleState {
  int width = 80;   // W
  int height = 25;  // H
  // The logical cursor: row 1 to H - 1, column 1 to W + 1 (W + 1: the row
  // is full and the next character goes to the next row).
  ScreenPosition cursor;
  std::uint8_t attribute = 0x07;
  std::uint8_t video_mode = 3;
  std::uint16_t start_cursor_shape = 0x0607;
  std::uint16_t normal_cursor_shape = 0x0707;
  bool stdout_redirected = false;
  bool stdin_redirected = false;
  int redirected_column = 1;
  // The cursor stood on row H at start: the first operation on the screen
  // scrolls the text window first.
  bool scroll_pending = false;
  bool used = false;           // the screen has been written or the cursor placed
  bool cursor_placed = false;  // the hardware cursor has been hidden
};

inline constexpr std::uint16_t hidden_cursor_shape = 0x2707;

class Console {
 public:
  // Reads the console state: mode, size, cursor, and the redirection of
  // standard input and output.
  explicit Console(Machine& machine);

  const ConsoleState& state() const { return state_; }

  // Blanks the whole screen (also when standard output is redirected) and
  // puts the cursor at row 1, column 1.
  void clear_screen();
  // Writes one text value and a line end, to the screen or, when standard
  // output is redirected, to standard output in one DOS write.
  void print_line(std::string_view text);
  // Writes each text value and a line end, as print_line does; standard
  // output, when redirected, gets them all in one DOS write.
  void print_lines(std::span<const std::string_view> texts);

  // Output through DOS to standard output, one byte per call, as the fatal
  // report and the key prompt are written. On the screen the logical cursor
  // follows it, also where a long line wraps.
  void write_through_dos(std::string_view bytes);
  // CR LF through DOS; moves the logical cursor to the next row when the
  // output goes to the screen (the row stays on the last row of the window).
  void dos_line_end();

  // Around a command: show the cursor before, take the cursor back after.
  void step_back_for_command();
  void take_back_after_command();

  // At the end of the run: the cursor at the logical cursor, with the shape
  // it had at start, when the screen was used.
  void restore();

 private:
  void begin_screen_operation();
  void print_to_screen(std::string_view text);
  // Appends a line as it goes to redirected output.
  void add_redirected_line(std::string& out, std::string_view text);
  void add_redirected_byte(std::string& out, Byte byte);
  void write_redirected(const std::string& bytes);
  void show_character(Byte byte);
  void show_glyph(Byte byte);
  void new_line();
  void scroll_window();
  void blank_screen();
  void place_cursor();
  ScreenRect text_window() const;

  Machine& machine_;
  ConsoleState state_;
};

}  // namespace quorvel
