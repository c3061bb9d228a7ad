/*
 * Answers the program's DOS, console and video calls from fields a test sets, and records their
 * effects in fields it reads back. File calls go on to the fake disk, apart from most calls on
 * handles 0 to 2, which are settled here and so leave no disk log line and meet no injected fault.
 * Bytes for standard output are collected and, unless redirected, also drawn through teletype().
 * The video services change the same cells and cursor directly, adding a line to screen_calls for
 * each call. Rows and columns count from 1.
 */
#include "tests/fake/fake_machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quorvel::testing {

namespace {
template <class... Args>
std::string printed(const char* format, Args... args) {
  char text[96];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}
}  // namespace

FakeMachine::FakeMachine(int width, int height)
    : rows_answer(height), height_(height) {
  mode.columns = static_cast<std::uint8_t>(width);
  // The disk keeps a pointer, so a test that assigns version later changes what the disk sees too.
  disk.machine_version = &version;
  // Sized once: width() reads mode.columns, so changing that later alters the row stride but not
  // the number of cells.
  cells.resize(static_cast<std::size_t>(width * height));
  cursor = {height, 1};  // as after a DOS prompt at the bottom
}

// At width 80, row 2 column 1 is index 80. at() throws for an index outside the screen, but a
// column past the width lands in the next row.
Cell& FakeMachine::cell(int row, int column) {
  return cells.at(static_cast<std::size_t>((row - 1) * width() + column - 1));
}

std::string FakeMachine::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= width(); ++column)
    text += static_cast<char>(
        cells.at(static_cast<std::size_t>((row - 1) * width() + column - 1))
            .character);
  return text;
}

void FakeMachine::fill_screen(Byte character) {
  for (Cell& c : cells) c = {character, 0x1E};
}

// ---- files: the standard handles are the machine's, the rest the disk's --

DosReply FakeMachine::open_file(std::string_view path, Access access) {
  return disk.open_file(path, access);
}
DosReply FakeMachine::create_file(std::string_view path) {
  return disk.create_file(path);
}
DosReply FakeMachine::close_file(Handle handle) {
  if (handle <= 2) return DosReply::ok();
  return disk.close_file(handle);
}
DosReply FakeMachine::read_file(Handle handle, std::span<Byte> buffer) {
  if (handle <= 2) return DosReply::ok(0);
  return disk.read_file(handle, buffer);
}
// One call counts as one output write however many bytes it carries, whereas console_output()
// counts each byte. The other standard handles report everything written and keep nothing.
DosReply FakeMachine::write_file(Handle handle, std::span<const Byte> bytes) {
  if (handle == standard_output) {
    ++output_writes;
    for (Byte b : bytes) {
      output += static_cast<char>(b);
      if (!stdout_redirected) teletype(b);
    }
    return DosReply::ok(static_cast<std::uint32_t>(bytes.size()));
  }
  if (handle <= 2) return DosReply::ok(static_cast<std::uint32_t>(bytes.size()));
  return disk.write_file(handle, bytes);
}
DosReply FakeMachine::commit_file(Handle handle) {
  if (handle <= 2) return DosReply::ok(0);
  return disk.commit_file(handle);
}
DosReply FakeMachine::device_information(Handle handle) {
  constexpr std::uint32_t console_in =
      device_bits::character_device | device_bits::console_input;
  constexpr std::uint32_t console_out =
      device_bits::character_device | device_bits::console_output;
  // An answer of 0 lacks the character device bit, which is how a redirected handle looks like a
  // file.
  if (handle == standard_input)
    return DosReply::ok(stdin_redirected ? 0 : console_in);
  if (handle == standard_output)
    return DosReply::ok(stdout_redirected ? 0 : console_out);
  return disk.device_information(handle);
}
DosReply FakeMachine::set_raw_mode(Handle handle) {
  return disk.set_raw_mode(handle);
}
std::uint16_t FakeMachine::extended_error() { return disk.extended_error(); }
void FakeMachine::reset_disk() { disk.reset_disk(); }
char FakeMachine::current_drive() { return disk.current_drive(); }
std::optional<std::string> FakeMachine::current_directory(char drive) {
  return disk.current_directory(drive);
}
DosReply FakeMachine::delete_file(std::string_view path) {
  return disk.delete_file(path);
}
DosReply FakeMachine::rename_file(std::string_view old_path,
                                  std::string_view new_path) {
  return disk.rename_file(old_path, new_path);
}

// ---- process and console --------------------------------------------------

std::vector<std::string> FakeMachine::environment_entries(std::string_view beginning) {
  std::vector<std::string> found;
  // A plain, case-sensitive prefix match: "PATH" would also find "PATHEXT=...", so the caller
  // includes the "=" to get one name.
  for (const std::string& entry : environment)
    if (entry.starts_with(beginning)) found.push_back(entry);
  return found;
}

void FakeMachine::console_output(Byte byte) {
  ++output_writes;
  output += static_cast<char>(byte);
  if (!stdout_redirected) teletype(byte);
}

void FakeMachine::teletype(Byte byte) {
  switch (byte) {
    case 0x07: return;
    case 0x0D: cursor.column = 1; return;
    // A line feed keeps the column. On the bottom row the screen moves up one row instead, and the
    // cursor stays.
    case 0x0A:
      if (cursor.row < height_) {
        ++cursor.row;
      } else {
        std::copy(cells.begin() + width(), cells.end(), cells.begin());
        std::fill(cells.end() - width(), cells.end(), Cell{});
      }
      return;
    default:
      // The wrap waits for the next character: after 80 characters on an 80-column row the cursor
      // is at column 81, and a CR LF then moves down one row, not two.
      if (cursor.column > width()) {
        cursor.column = 1;
        teletype(0x0A);
      }
      cell(cursor.row, cursor.column) = {byte, 0x07};
      ++cursor.column;
  }
}

Byte FakeMachine::flush_keyboard_and_wait_key() {
  ++key_waits;
  typed_ahead.clear();
  // With no keys left the wait answers 0Dh, so a test that queued too few does not hang.
  if (keys.empty()) return 0x0D;
  Byte key = keys.front();
  keys.pop_front();
  return key;
}

bool FakeMachine::set_up_floating_point(bool software) {
  software_floating_point = software;
  return floating_point_ok;
}

std::uint16_t FakeMachine::load_and_execute(std::string_view program,
                                            const LoadBlock& block) {
  executed.push_back({std::string(program), block});
  // Logged first, so the callback finds its own entry in executed. It runs only when the start
  // succeeds, and may set execute_result, which is read again afterwards. Starting another program
  // from it may invalidate its ExecutedProgram reference.
  if (execute_result == 0 && on_execute) on_execute(*this, executed.back());
  return execute_result;
}

// A replacement begun twice, or ended outside one, is a fault of the program's.
void FakeMachine::begin_replacement(const Replacement& replacement) {
  if (replacing) throw std::logic_error("replacement begun twice");
  replacing = replacement;
  ++replacements;
}

// Pointers obtained from replacement() are dead after this; the replacements count stays.
void FakeMachine::end_replacement() {
  if (!replacing) throw std::logic_error("replacement not begun");
  replacing.reset();
}


// ---- video ------------------------------------------------------------------

void FakeMachine::set_cursor_shape(std::uint16_t new_shape) {
  shape = new_shape;
  screen_calls.push_back(printed("shape %04X", unsigned{new_shape}));
}

// Cursor moves made by teletype() or store_cells() do not pass here and log no "cursor" line.
void FakeMachine::set_cursor_position(ScreenPosition at) {
  cursor = at;
  screen_calls.push_back(printed("cursor %d,%d", at.row, at.column));
}

void FakeMachine::scroll_up(ScreenRect w, int lines, std::uint8_t attribute) {
  screen_calls.push_back(printed("scroll %d,%d-%d,%d by %d", w.top, w.left,
                                     w.bottom, w.right, lines));
  int height = w.bottom - w.top + 1;
  // Zero, or more lines than the window has, blanks the whole window; the log line above keeps the
  // number as asked.
  if (lines == 0 || lines > height) lines = height;
  // Going from the top down reads each source row before it is overwritten. For rows 5 to 10
  // scrolled by 2, row 5 takes row 7, row 8 takes row 10, and rows 9 and 10 become blanks.
  for (int row = w.top; row <= w.bottom; ++row)
    for (int column = w.left; column <= w.right; ++column)
      cell(row, column) = row + lines <= w.bottom ? cell(row + lines, column)
                                                  : Cell{' ', attribute};
}

// Leaves the cursor where it was. The run continues into the next row and stops at the end of the
// screen: at width 80, four characters from 1,79 end at 2,2.
void FakeMachine::write_character(Byte character, std::uint8_t attribute,
                                  int count) {
  screen_calls.push_back(printed("character %02X x%d", unsigned{character}, count));
  auto start = static_cast<std::size_t>((cursor.row - 1) * width() +
                                        cursor.column - 1);
  for (int i = 0; i < count && start + i < cells.size(); ++i)
    cells[start + i] = {character, attribute};
}

void FakeMachine::store_cells(ScreenPosition at,
                              std::span<const Byte> characters,
                              std::uint8_t attribute) {
  screen_calls.push_back(
      printed("cells %d,%d x%zu", at.row, at.column, characters.size()));
  auto start =
      static_cast<std::size_t>((at.row - 1) * width() + at.column - 1);
  for (std::size_t i = 0; i < characters.size() && start + i < cells.size(); ++i)
    cells[start + i] = {characters[i], attribute};
  // The column is not wrapped: ten characters stored at column 71 leave it at 81, and the next
  // printable byte in teletype() starts a new row.
  cursor = {at.row, at.column + static_cast<int>(characters.size())};
}

}  // namespace quorvel::testing
