/*
 * Draws on the terminal by writing escape sequences to a descriptor of its own. Each drawing call
 * builds its whole output in a string, first takes the scroll region if it is not yet set, and
 * then sends everything together. cursor_ is where the program believes the cursor to be; calls
 * that move the real cursor elsewhere while drawing bring it back there. Without a terminal the
 * calls send nothing, but position and shape are still recorded. hand_back lifts the region, and
 * the next drawing call takes it again.
 */
#include "runtime/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>

#include "runtime/host/cp437.h"

namespace quorvel::host {

namespace {

// How long the terminal may take to report its cursor.
constexpr int answer_wait_ms = 150;

std::string number(int n) { return std::to_string(n); }

}  // namespace

Terminal::Terminal() {
  // The fallback duplicates standard output to a descriptor of 3 or above, so the destructor can
  // close fd_ without closing the program's own output.
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A door may be given a terminal without its being the controlling one.
  if (fd_ < 0 && ::isatty(STDOUT_FILENO)) fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0) return;
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width_ = std::min<int>(size.ws_col, 255);
    // The scroll region ends at height_ - 1, so at least two rows are needed for it to hold one.
    height_ = std::max<int>(2, std::min<int>(size.ws_row, 255));
  }
  // The bottom left is an assumption that stands until the position is set or the terminal reports
  // one.
  cursor_ = {height_, 1};
}

Terminal::~Terminal() {
  if (fd_ >= 0) ::close(fd_);
}

// Only the foreground may change the terminal's modes; a terminal that is
// nobody's controlling terminal has no foreground, and may be used freely.
bool Terminal::in_foreground() const {
  if (!present()) return false;
  pid_t foreground = ::tcgetpgrp(fd_);
  // tcgetpgrp fails with -1 when this is not the controlling terminal, and that counts as
  // foreground. A background process that changed the modes would normally be stopped by SIGTTOU.
  return foreground < 0 || foreground == ::getpgrp();
}

// A write may take only part of the bytes, so the loop goes on with the rest. Callers make sure
// that there is a terminal first.
void Terminal::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the screen is not worth failing the run for
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Terminal::move_to(std::string& out, ScreenPosition at) {
  out += "\x1b[" + number(at.row) + ";" + number(at.column) + "H";
}

// The scroll region homes the cursor, so the cursor goes back after it.
void Terminal::take_screen(std::string& out) {
  // Sent once until hand_back clears the flag. On 25 rows the region is 1 to 24, which keeps the
  // last row out of the scrolling.
  if (region_set_) return;
  region_set_ = true;
  out += "\x1b[1;" + number(height_ - 1) + "r";
  move_to(out, cursor_);
}

// Gives nothing in the background, when the modes cannot be changed, or when no valid report comes
// in time. Once changed, the modes are put back on both ways out of the loop.
std::optional<ScreenPosition> Terminal::ask_cursor_position() {
  if (!in_foreground()) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd_, &saved) != 0) return std::nullopt;
  termios raw = saved;
  // The report ends in R, not in a newline, so line mode would hold it back, and echo would show
  // it on the screen.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both at 0 a read returns at once; the waiting is left to poll, which knows the deadline.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return std::nullopt;
  send("\x1b[6n");

  // The answer is ESC [ row ; column R; anything typed before it is passed over.
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(answer_wait_ms);
  std::optional<ScreenPosition> result;
  while (!result) {
    // The time left is worked out anew on each turn, so typed keys or an interrupted poll cannot
    // prolong the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    char c;
    if (::read(fd_, &c, 1) != 1) continue;
    answer += c;
    if (c != 'R') continue;
    // The last ESC [ is the one that counts, so an arrow key typed earlier does no harm. A typed R
    // fails the match and reading goes on: "R" followed by ESC[5;10R gives row 5, column 10.
    auto start = answer.rfind("\x1b[");
    int row = 0, column = 0;
    if (start != std::string::npos &&
        std::sscanf(answer.c_str() + start, "\x1b[%d;%dR", &row, &column) == 2)
      result = ScreenPosition{row, column};
  }
  ::tcsetattr(fd_, TCSANOW, &saved);
  return result;
}

ScreenPosition Terminal::cursor_position() {
  // Without an answer the last known position stands.
  if (auto answer = ask_cursor_position()) cursor_ = *answer;
  return cursor_;
}

void Terminal::set_cursor_shape(std::uint16_t shape) {
  shape_ = shape;
  if (!present()) return;
  // Only bit 0x2000 reaches the terminal, as hidden or shown; the full value is kept in shape_.
  send((shape & 0x2000) ? "\x1b[?25l" : "\x1b[?25h");
}

void Terminal::set_cursor_position(ScreenPosition at) {
  // Stored before take_screen runs, because that moves the cursor to cursor_.
  cursor_ = at;
  if (!present()) return;
  std::string out;
  take_screen(out);
  move_to(out, at);
  send(out);
}

// The window's edges are inclusive and count from 1. Scrolling by 0 lines, or by at least the
// window's height, clears it instead.
void Terminal::scroll_up(ScreenRect window, int lines) {
  if (!present()) return;
  std::string out;
  take_screen(out);
  out += "\x1b[0m";
  const int rows = window.bottom - window.top + 1;
  if (lines == 0 || lines >= rows) {
    for (int row = window.top; row <= window.bottom; ++row) {
      move_to(out, {row, window.left});
      // Erases in place and only as many columns as the window is wide: columns 10 to 19 give
      // ESC[10X.
      out += "\x1b[" + number(window.right - window.left + 1) + "X";
    }
  } else {
    // The program scrolls only whole-width windows; a terminal scrolls
    // nothing narrower than its width.
    const bool is_region = window.top == 1 && window.bottom == height_ - 1;
    // A window of rows 5 to 10 on a 25-row screen, scrolled by 3, sends 5;10r, 3S and then 1;24r,
    // so the usual region is back afterwards.
    if (!is_region)
      out += "\x1b[" + number(window.top) + ";" + number(window.bottom) + "r";
    out += "\x1b[" + number(lines) + "S";
    if (!is_region) out += "\x1b[1;" + number(height_ - 1) + "r";
  }
  move_to(out, cursor_);
  send(out);
}

// Writes copies from the cursor onwards and leaves the cursor where it was. Blanks are erased
// rather than written, which does not move the cursor, so only the other branch has to move back.
void Terminal::write_character(Byte character, int count) {
  if (!present() || count <= 0) return;
  std::string out;
  take_screen(out);
  out += "\x1b[0m";
  if (character == ' ') {
    out += "\x1b[" + number(count) + "X";
  } else {
    // Stops at the right edge so that nothing wraps: at column 78 of 80, a count of 10 writes 3.
    for (int i = 0; i < count && cursor_.column + i <= width_; ++i)
      append_glyph(out, character);
    move_to(out, cursor_);
  }
  send(out);
}

void Terminal::store_cells(ScreenPosition at, std::string_view characters) {
  // Each character takes one column. A text that fills the row leaves the column one past the
  // width, 81 on 80 columns.
  cursor_ = {at.row, at.column + static_cast<int>(characters.size())};
  if (!present()) return;
  std::string out;
  take_screen(out);
  move_to(out, at);
  out += "\x1b[0m";
  for (char c : characters) append_glyph(out, static_cast<Byte>(c));
  send(out);
}

void Terminal::hand_back() {
  if (!present() || !region_set_) return;
  region_set_ = false;
  std::string out = "\x1b[r";
  // Resetting the region homes the cursor, so it is placed again, with a column past the edge
  // brought back to the last one.
  move_to(out, {cursor_.row, std::min(cursor_.column, width_)});
  send(out);
}

}  // namespace quorvel::host
