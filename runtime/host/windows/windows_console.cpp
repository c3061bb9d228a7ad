/*
 * Draws text cells and the cursor in the console's visible window, turning the program's 1-based
 * rows and columns into 0-based buffer cells. Drawing steps ask for the window's origin afresh and
 * add it to the position. The cursor is kept twice: cursor_ is what the program believes, the
 * hardware cursor is what the console shows, and the two may differ after a full row. Without a
 * console, position and shape are still recorded but nothing is drawn.
 */
#include "runtime/host/windows/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "runtime/cp437.h"

namespace quorvel::host {

namespace {

constexpr std::uint16_t hidden_bit = 0x2000;
constexpr int cell_lines = 8;  // the BIOS shape counts the lines of an 8-line cell

// Turns the console's cursor size in percent into BIOS start and end lines, rounded to the nearest
// line and at least one. 25 percent gives (200 + 50) / 100 = 2 lines, so start 6 and end 7:
// 0x0607.
std::uint16_t shape_of(DWORD size_percent, bool visible) {
  int lines = std::clamp<int>((static_cast<int>(size_percent) * cell_lines + 50) / 100, 1,
                              cell_lines);
  auto shape = static_cast<std::uint16_t>(((cell_lines - lines) << 8) | (cell_lines - 1));
  return visible ? shape : static_cast<std::uint16_t>(shape | hidden_bit);
}

std::wstring glyphs_of(std::span<const Byte> characters) {
  std::string utf8;
  for (Byte byte : characters) append_glyph(utf8, byte);
  // The first call only measures, the second fills the string. A failed conversion measures 0 and
  // gives an empty string, for which write_character falls back to a blank.
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                     nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L' ');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  return wide;
}

}  // namespace

WindowsConsole::WindowsConsole() {
  // The console itself, also when standard output goes elsewhere.
  HANDLE screen = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Both early returns leave screen_ null, so present() is false and the default size, cursor and
  // shape stand.
  if (screen == INVALID_HANDLE_VALUE) return;
  if (!::GetConsoleScreenBufferInfo(screen, &info)) {
    ::CloseHandle(screen);
    return;
  }
  screen_ = screen;
  // The window's edges are inclusive, hence the + 1.
  width_ = std::clamp<int>(info.srWindow.Right - info.srWindow.Left + 1, 1, 255);
  height_ = std::clamp<int>(info.srWindow.Bottom - info.srWindow.Top + 1, 2, 255);
  CONSOLE_CURSOR_INFO cursor;
  if (::GetConsoleCursorInfo(screen, &cursor)) {
    start_size_ = cursor.dwSize;
    start_visible_ = cursor.bVisible;
    // Kept equal so that set_cursor_shape can recognise the shape found at start and give back its
    // exact percentage. Through the line count, 30 percent would become 2 lines and come back as
    // 25.
    shape_ = start_shape_ = shape_of(cursor.dwSize, cursor.bVisible);
  }
  // Must come last: it needs screen_ to ask the console and the width and height to clamp the
  // answer.
  cursor_ = cursor_position();
}

WindowsConsole::~WindowsConsole() {
  if (screen_) ::CloseHandle(screen_);
}

WindowsConsole::Origin WindowsConsole::origin() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(screen_, &info)) return {};
  // A window made smaller than at start keeps the bottom row in view.
  int top = info.srWindow.Bottom + 1 - height_;
  // With the window's bottom at buffer row 99 and a height of 25, top is 75, so row 25 lands on 75
  // + 25 - 1 = 99.
  return {info.srWindow.Left, std::max(0, top)};
}

ScreenPosition WindowsConsole::cursor_position() {
  if (!present()) return cursor_;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(screen_, &info)) return cursor_;
  Origin at = origin();
  ScreenPosition found{std::clamp(info.dwCursorPosition.Y - at.top + 1, 1, height_),
                       std::clamp(info.dwCursorPosition.X - at.left + 1, 1, width_)};
  // A full row leaves the hardware cursor in the last column.
  if (found == ScreenPosition{cursor_.row, std::min(cursor_.column, width_)}) return cursor_;
  cursor_ = found;
  return cursor_;
}

void WindowsConsole::set_cursor_shape(std::uint16_t shape) {
  shape_ = shape;
  if (!present()) return;
  CONSOLE_CURSOR_INFO cursor;
  if (shape == start_shape_) {
    cursor.dwSize = start_size_;
    cursor.bVisible = start_visible_;
  } else {
    // The high byte holds the first line and the low byte the last, five bits each. A start below
    // the end line hides nothing; a start beyond it hides the cursor, as hidden_bit does.
    int start = (shape >> 8) & 0x1F, end = shape & 0x1F;
    int lines = std::clamp(end - start + 1, 1, cell_lines);
    cursor.dwSize = static_cast<DWORD>(std::clamp(lines * 100 / cell_lines, 1, 100));
    cursor.bVisible = !(shape & hidden_bit) && start <= end;
  }
  ::SetConsoleCursorInfo(screen_, &cursor);
}

void WindowsConsole::place_hardware_cursor() {
  Origin at = origin();
  COORD where{static_cast<SHORT>(at.left + std::min(cursor_.column, width_) - 1),
              static_cast<SHORT>(at.top + cursor_.row - 1)};
  ::SetConsoleCursorPosition(screen_, where);
}

void WindowsConsole::set_cursor_position(ScreenPosition at) {
  cursor_ = at;
  if (present()) place_hardware_cursor();
}

void WindowsConsole::scroll_up(ScreenRect window, int lines, std::uint8_t attribute) {
  if (!present()) return;
  Origin at = origin();
  SMALL_RECT area{static_cast<SHORT>(at.left + window.left - 1),
                  static_cast<SHORT>(at.top + window.top - 1),
                  static_cast<SHORT>(at.left + window.right - 1),
                  static_cast<SHORT>(at.top + window.bottom - 1)};
  const int rows = window.bottom - window.top + 1;
  // Zero lines, or as many as the window has, clear it whole. Each row is filled apart, so cells
  // left and right of the window keep their contents.
  if (lines == 0 || lines >= rows) {
    const DWORD columns = static_cast<DWORD>(window.right - window.left + 1);
    for (SHORT row = area.Top; row <= area.Bottom; ++row) {
      DWORD done = 0;
      ::FillConsoleOutputCharacterW(screen_, L' ', columns, {area.Left, row}, &done);
      ::FillConsoleOutputAttribute(screen_, attribute, columns, {area.Left, row}, &done);
    }
    return;
  }
  // Moving the window's rows up within the window leaves the rows outside,
  // the bottom row among them, as they are.
  CHAR_INFO fill;
  fill.Char.UnicodeChar = L' ';
  fill.Attributes = attribute;
  // The area is also the clip rectangle: rows moved above its top are dropped, and the rows freed
  // at its bottom get the fill.
  COORD destination{area.Left, static_cast<SHORT>(area.Top - lines)};
  ::ScrollConsoleScreenBufferW(screen_, &area, &area, destination, &fill);
}

void WindowsConsole::write_character(Byte character, std::uint8_t attribute, int count) {
  if (!present() || count <= 0) return;
  Origin at = origin();
  COORD where{static_cast<SHORT>(at.left + cursor_.column - 1),
              static_cast<SHORT>(at.top + cursor_.row - 1)};
  // Cells beyond the row's end stay on it, as the screen has no more.
  DWORD cells = static_cast<DWORD>(std::min(count, width_ - cursor_.column + 1));
  // At column 81 of 80 no cell is left and the count is 0. At column 83 it is -2, which as an
  // unsigned number is huge and is caught by the second test.
  if (cells == 0 || cells > 0x7FFFFFFF) return;
  std::wstring glyph = glyphs_of({&character, 1});
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(screen_, glyph.empty() ? L' ' : glyph[0], cells, where, &done);
  ::FillConsoleOutputAttribute(screen_, attribute, cells, where, &done);
}

void WindowsConsole::store_cells(ScreenPosition at, std::span<const Byte> characters,
                                 std::uint8_t attribute) {
  // Recorded before the check for a console, so the position advances without one too. It is not
  // wrapped at the row's end, which is how the column can come to exceed the width.
  cursor_ = {at.row, at.column + static_cast<int>(characters.size())};
  if (!present()) return;
  Origin origin_now = origin();
  COORD where{static_cast<SHORT>(origin_now.left + at.column - 1),
              static_cast<SHORT>(origin_now.top + at.row - 1)};
  std::wstring glyphs = glyphs_of(characters);
  DWORD done = 0;
  ::WriteConsoleOutputCharacterW(screen_, glyphs.data(), static_cast<DWORD>(glyphs.size()),
                                 where, &done);
  ::FillConsoleOutputAttribute(screen_, attribute, static_cast<DWORD>(glyphs.size()), where,
                               &done);
  // Output through the standard handle carries on behind the run.
  place_hardware_cursor();
}

void WindowsConsole::release() {
  if (!present()) return;
  place_hardware_cursor();
}

}  // namespace quorvel::host
