#pragma once
// The screen on a Windows host: the visible window of the console's
// screen buffer, through the console API. Its size is taken at start; its
// place in the buffer is asked for at each step, since output through the
// standard handle may move the window down the buffer. Every cell is shown
// as the glyph of its byte in the PC character set. Without a console
// every screen operation does nothing.

#include <span>

#include "runtime/machine.h"

namespace quorvel::host {

class WindowsConsole {
 public:
  WindowsConsole();
  ~WindowsConsole();
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  bool present() const { return screen_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }

  ScreenPosition cursor_position();
  std::uint16_t cursor_shape() const { return shape_; }
  void set_cursor_shape(std::uint16_t shape);
  void set_cursor_position(ScreenPosition at);
  void scroll_up(ScreenRect window, int lines, std::uint8_t attribute);
  void write_character(Byte character, std::uint8_t attribute, int count);
  void store_cells(ScreenPosition at, std::span<const Byte> characters,
                   std::uint8_t attribute);
  // At the end of the run: the cursor as it was found, where the program
  // left it.
  void release();

 private:
  struct Origin {
    int left = 0, top = 0;
  };
  Origin origin() const;
  void place_hardware_cursor();

  void* screen_ = nullptr;  // the console's screen buffer (CONOUT$)
  int width_ = 80;
  int height_ = 25;
  ScreenPosition cursor_{25, 1};
  std::uint16_t shape_ = 0x0607;
  std::uint16_t start_shape_ = 0x0607;
  unsigned long start_size_ = 25;  // the cursor as the console had it
  bool start_visible_ = true;
};

}  // namespace quorvel::host
