#pragma once
// The screen on a Linux host: the process's terminal, driven with the
// usual VT escape sequences. Row H is kept out of every scroll by a scroll
// region over the text window, set while the program holds the screen and
// taken away again before another program runs and at the end. Without a
// terminal every screen operation does nothing.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/machine.h"

namespace quorvel::host {

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool present() const { return fd_ >= 0; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Asks the terminal where its cursor is when it can answer at once;
  // otherwise the last known position (the bottom row at start).
  ScreenPosition cursor_position();
  std::uint16_t cursor_shape() const { return shape_; }

  void set_cursor_shape(std::uint16_t shape);
  void set_cursor_position(ScreenPosition at);
  void scroll_up(ScreenRect window, int lines);
  void write_character(Byte character, int count);
  void store_cells(ScreenPosition at, std::string_view characters);

  // Before another program runs: the terminal as it was found, with the
  // cursor where the program left it.
  void hand_back();
  // At the end of the run: the same, for good.
  void release() { hand_back(); }

 private:
  void take_screen(std::string& out);
  void move_to(std::string& out, ScreenPosition at);
  void send(std::string_view bytes);
  std::optional<ScreenPosition> ask_cursor_position();
  bool in_foreground() const;

  int fd_ = -1;
  int width_ = 80;
  int height_ = 25;
  ScreenPosition cursor_;
  std::uint16_t shape_ = 0x0607;
  bool region_set_ = false;
};

}  // namespace quorvel::host
