/*
 * Keeps a logical cursor and sends text either into screen cells or, when standard output is
 * redirected, into a string written in a single call. A line for the screen first passes
 * begin_screen_operation, which performs a scroll still owed from the start, then goes out as one
 * block of cells or byte by byte through show_character. Either way it ends in new_line, which
 * scrolls at the bottom of the window and has place_cursor move the hardware cursor. Around a
 * command, step_back_for_command and take_back_after_command belong together as a pair.
 */
#include "runtime/console.h"

#include <algorithm>

namespace quorvel {

namespace {

// A handle whose query fails counts as redirected, and so does a character device with neither
// console bit set, such as NUL.
bool is_console(Machine& machine, Handle handle) {
  DosReply info = machine.device_information(handle);
  if (!info.done()) return false;
  return (info.value & device_bits::character_device) &&
         (info.value & (device_bits::console_input | device_bits::console_output));
}

}  // namespace

Console::Console(Machine& machine) : machine_(machine) {
  VideoMode mode = machine.video_mode();
  state_.video_mode = mode.mode;
  state_.width = std::max<int>(1, mode.columns);
  // At least two rows, so that the window of rows 1 to H - 1 holds at least one.
  state_.height = std::max(2, machine.video_rows().value_or(25));
  state_.normal_cursor_shape =
      (mode.mode == 7 && state_.height == 25) ? 0x0C0C : 0x0707;
  std::uint16_t shape = machine.cursor_shape();
  // A start line past the end line means an invisible cursor, as in 0x2707 (0x27 > 0x07). The
  // normal shape is kept instead, so that restore ends the run with a visible one.
  state_.start_cursor_shape =
      (shape >> 8) > (shape & 0xFF) ? state_.normal_cursor_shape : shape;

  ScreenPosition at = machine.cursor_position();
  at.column = std::clamp(at.column, 1, state_.width);
  at.row = std::max(1, at.row);
  // Row H is outside the window. The logical cursor moves up at once, but the matching scroll
  // waits for begin_screen_operation, so construction alone changes nothing on the screen.
  if (at.row >= state_.height) {
    at.row = state_.height - 1;
    state_.scroll_pending = true;
  }
  state_.cursor = at;

  state_.stdout_redirected = !is_console(machine, standard_output);
  state_.stdin_redirected = !is_console(machine, standard_input);
}

ScreenRect Console::text_window() const {
  return {1, 1, state_.height - 1, state_.width};
}

void Console::begin_screen_operation() {
  state_.used = true;
  if (state_.scroll_pending) {
    state_.scroll_pending = false;
    scroll_window();
  }
}

void Console::clear_screen() {
  begin_screen_operation();
  blank_screen();
}

// Blank the window and the bottom row, cursor home; also what a form feed
// does on the screen.
void Console::blank_screen() {
  machine_.scroll_up(text_window(), 0, state_.attribute);
  if (!state_.cursor_placed) {
    state_.cursor_placed = true;
    machine_.set_cursor_shape(hidden_cursor_shape);
  }
  // The scroll above covers only the window, so the bottom row is cleared by writing W blanks from
  // its first column.
  machine_.set_cursor_position({state_.height, 1});
  machine_.write_character(' ', state_.attribute, state_.width);
  state_.cursor = {1, 1};
  place_cursor();
}

void Console::print_line(std::string_view text) {
  if (state_.stdout_redirected) {
    std::string out;
    add_redirected_line(out, text);
    write_redirected(out);
  } else {
    print_to_screen(text);
  }
}

void Console::print_to_screen(std::string_view text) {
  begin_screen_operation();
  const int room = state_.width - state_.cursor.column + 1;
  const auto length = static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFF));
  // A text too long for the rest of the row starts on a fresh one: at column 71 of 80 there is
  // room for 10 characters, so 11 move down first. At column 1 a long text simply wraps.
  if ((length > room || text.size() >= 256) && state_.cursor.column != 1)
    new_line();

  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<Byte>(c) < 0x20;
  });
  // A text that ends exactly in column W still goes out as one block and leaves the cursor at W +
  // 1; new_line then moves down once, so no empty row follows it.
  if (plain && state_.cursor.column + length - 1 <= state_.width) {
    if (length > 0) {
      machine_.store_cells(
          state_.cursor,
          {reinterpret_cast<const Byte*>(text.data()), text.size()},
          state_.attribute);
      state_.cursor.column += length;
    }
  } else {
    for (char c : text) show_character(static_cast<Byte>(c));
  }
  new_line();
}

void Console::show_character(Byte byte) {
  switch (byte) {
    case 0x07:
      machine_.console_output(0x07);
      break;
    case 0x09:
      // Writes at least one blank, then goes on to the next stop (columns 9, 17 and so on): from
      // column 3 that takes six blanks, from column 9 eight.
      do show_glyph(' ');
      while ((state_.cursor.column - 1) % 8 != 0);
      return;
    case 0x0A:
    case 0x0D:
      new_line();
      return;
    case 0x0B:
      state_.cursor = {1, 1};
      break;
    case 0x0C:
      blank_screen();
      return;
    case 0x1C:
      state_.cursor.column = std::min(state_.cursor.column + 1, state_.width);
      break;
    case 0x1D:
      state_.cursor.column = std::max(state_.cursor.column - 1, 1);
      break;
    case 0x1E:
      state_.cursor.row = std::max(state_.cursor.row - 1, 1);
      break;
    case 0x1F:
      state_.cursor.row = std::min(state_.cursor.row + 1, state_.height - 1);
      break;
    default:
      show_glyph(byte);
      return;
  }
  place_cursor();
}

void Console::show_glyph(Byte byte) {
  // Wrapping waits for the next glyph, so filling column W does not scroll by itself.
  if (state_.cursor.column > state_.width) new_line();
  machine_.store_cells(state_.cursor, {&byte, 1}, state_.attribute);
  ++state_.cursor.column;
}

void Console::new_line() {
  state_.cursor.column = 1;
  if (state_.cursor.row >= state_.height - 1) {
    scroll_window();
    state_.cursor.row = state_.height - 1;
  } else {
    ++state_.cursor.row;
  }
  place_cursor();
}

void Console::scroll_window() {
  machine_.scroll_up(text_window(), 1, state_.attribute);
}

void Console::place_cursor() {
  state_.used = true;
  if (!state_.cursor_placed) {
    state_.cursor_placed = true;
    machine_.set_cursor_shape(hidden_cursor_shape);
  }
  // Column W + 1 exists only in the logical cursor; the hardware cursor stays on column W.
  machine_.set_cursor_position(
      {state_.cursor.row, std::min(state_.cursor.column, state_.width)});
}

void Console::print_lines(std::span<const std::string_view> texts) {
  if (!state_.stdout_redirected) {
    for (std::string_view text : texts) print_to_screen(text);
    return;
  }
  std::string out;
  for (std::string_view text : texts) add_redirected_line(out, text);
  write_redirected(out);
}

void Console::add_redirected_line(std::string& out, std::string_view text) {
  if ((static_cast<int>(text.size()) > state_.width - state_.redirected_column + 1 ||
       text.size() >= 256) &&
      state_.redirected_column != 1) {
    add_redirected_byte(out, 0x0D);
  }
  for (char c : text) add_redirected_byte(out, static_cast<Byte>(c));
  add_redirected_byte(out, 0x0D);
}

// A CR or LF goes out as CR LF; a NUL not at all.
void Console::add_redirected_byte(std::string& out, Byte byte) {
  if (byte == 0x00) return;
  if (byte == 0x0D || byte == 0x0A) {
    out += "\r\n";
    state_.redirected_column = 1;
    return;
  }
  out += static_cast<char>(byte);
  // A tab at column 10 gives 9 / 8 * 8 + 9 = 17. CR and LF have returned above, so the range below
  // catches only 0x0B and 0x0C.
  if (byte == 0x09)
    state_.redirected_column = (state_.redirected_column - 1) / 8 * 8 + 9;
  else if (byte >= 0x0A && byte <= 0x0D)
    state_.redirected_column = 1;
  else
    ++state_.redirected_column;
}

// Whole lines in one DOS write: a file or a pipe gets them in one piece,
// and a run costs one host call per line rather than one per byte.
void Console::write_redirected(const std::string& bytes) {
  // (A DOS write of no bytes would cut a redirected file.)
  if (bytes.empty()) return;
  machine_.write_file(standard_output,
                      {reinterpret_cast<const Byte*>(bytes.data()), bytes.size()});
}

void Console::write_through_dos(std::string_view bytes) {
  for (char c : bytes) {
    // DOS moves the hardware cursor itself, so only the logical one is advanced here, one column
    // for each byte, control characters included.
    machine_.console_output(static_cast<Byte>(c));
    ++state_.redirected_column;
    if (state_.stdout_redirected) continue;
    // A line longer than the screen wraps onto the next row, and the
    // cursor must end below it, not over it.
    if (state_.cursor.column > state_.width) {
      state_.cursor.column = 1;
      if (state_.cursor.row < state_.height - 1) ++state_.cursor.row;
    }
    ++state_.cursor.column;
  }
}

void Console::dos_line_end() {
  machine_.console_output(0x0D);
  machine_.console_output(0x0A);
  state_.redirected_column = 1;
  if (state_.stdout_redirected) return;
  state_.cursor.column = 1;
  if (state_.cursor.row < state_.height - 1) ++state_.cursor.row;
}

void Console::step_back_for_command() {
  machine_.set_cursor_shape(state_.normal_cursor_shape);
  machine_.set_cursor_position(
      {state_.cursor.row, std::min(state_.cursor.column, state_.width)});
}

void Console::take_back_after_command() {
  // The command may have moved the cursor, so its position is read back. On row H, new_line
  // scrolls the window and leaves it at column 1 of row H - 1.
  ScreenPosition at = machine_.cursor_position();
  state_.cursor = {std::clamp(at.row, 1, state_.height),
                   std::clamp(at.column, 1, state_.width)};
  state_.cursor_placed = false;  // hide it again at the next placement
  if (state_.cursor.row >= state_.height)
    new_line();
  else
    place_cursor();
}

void Console::restore() {
  // Screen operations and cursor placement set this flag, the DOS writes do not; without it the
  // cursor and its shape are left alone.
  if (!state_.used) return;
  machine_.set_cursor_position(
      {state_.cursor.row, std::min(state_.cursor.column, state_.width)});
  machine_.set_cursor_shape(state_.start_cursor_shape);
}

}  // namespace quorvel
