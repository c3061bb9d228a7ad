#include "runtime/host/linux/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "runtime/cp437.h"
#include "runtime/host/linux/retrying.h"
#include "runtime/host/linux/system_log.h"
#include "runtime/host/linux/terminal_guard.h"
#include "runtime/host/linux/terminal_parameters.h"

namespace quorvel::host {

namespace {

using Clock = std::chrono::steady_clock;

// How long the door waits for an answer it is to use, and how long after
// the query a late one is still read and dropped.
constexpr auto answer_wait = std::chrono::milliseconds(150);
constexpr auto late_answer_wait = std::chrono::seconds(1);

bool same_terminal(int a, int b) {
  struct stat first, second;
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

// The terminal of standard output, or else of standard input, opened for
// reading and writing when it can be.
int Terminal::open_screen() {
  for (int stream : {STDOUT_FILENO, STDIN_FILENO}) standard_is_terminal_[stream] = ::isatty(stream);
  for (int stream : {STDOUT_FILENO, STDIN_FILENO}) {
    if (!standard_is_terminal_[stream]) continue;
    char name[256];
    if (::ttyname_r(stream, name, sizeof name) == 0) {
      int opened = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (opened >= 0 && same_terminal(opened, stream)) return opened;
      if (opened >= 0) ::close(opened);
    }
    return ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
  }
  return -1;
}

// The place a whole cursor report (ESC [ row ; column R) gives. Read by
// hand: the library's formatted input would bring its code into every
// run's memory.
ScreenPosition reported_position(std::string_view report) {
  ScreenPosition at{0, 0};
  int* field = &at.row;
  for (char c : report.substr(2)) {
    if (c == ';') field = &at.column;
    if (c >= '0' && c <= '9') *field = *field * 10 + (c - '0');
  }
  return at;
}

int cursor_report_state(std::string_view bytes) {
  std::size_t at = 0;
  auto expect = [&](char c) { return at < bytes.size() && bytes[at] == c ? (++at, true) : false; };
  auto digits = [&] {
    std::size_t start = at;
    while (at < bytes.size() && at - start < 4 && bytes[at] >= '0' && bytes[at] <= '9') ++at;
    return at - start;
  };
  if (!expect('\x1b')) return 0;
  if (at == bytes.size()) return 1;
  if (!expect('[')) return 0;
  std::size_t row_digits = digits();
  if (at == bytes.size()) return 1;
  if (row_digits == 0 || !expect(';')) return 0;
  std::size_t column_digits = digits();
  if (at == bytes.size()) return 1;
  if (column_digits == 0 || !expect('R')) return 0;
  return at == bytes.size() ? 2 : 0;
}

Terminal::Terminal() {
  fd_ = open_screen();
  if (fd_ < 0) return;
  shows_standard_output_ = same_terminal(fd_, STDOUT_FILENO);
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width_ = std::min<int>(size.ws_col, 255);
    height_ = std::max<int>(2, std::min<int>(size.ws_row, 255));
  }
  const char* term = std::getenv("TERM");
  term_ = term ? term : "";
  std::string problem;
  controls_ = ScreenControls::for_terminal(term, width_, height_, &problem);
  if (!problem.empty()) note(problem);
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
  return foreground < 0 || foreground == ::getpgrp();
}

void Terminal::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retrying([&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (n <= 0) return;  // the screen is not worth failing the run for
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Terminal::move_to(std::string& out, ScreenPosition at) {
  out += controls_->move_to(at);
}

void Terminal::note(std::string_view line) {
  if (noted_) return;
  noted_ = true;
  write_to_system_log(line);
}

bool Terminal::fits(std::size_t control_bytes) const {
  return control_sent_ + control_bytes <= longest_run_control_output - hand_back_reserve;
}

bool Terminal::send_controlled(std::string_view bytes, std::size_t control_bytes) {
  if (!controls_->failure().empty()) {
    give_up_controls("writing to the terminal (TERM=" + term_ + "): " + controls_->failure() +
                     "; the rest is written as plain lines");
    return false;
  }
  if (!fits(control_bytes)) {
    give_up_controls("writing to the terminal (TERM=" + term_ + "): its control sequences "
                     "would pass " + std::to_string(longest_run_control_output) +
                     " bytes in the run; the rest is written as plain lines");
    return false;
  }
  control_sent_ += control_bytes;
  send(bytes);
  return true;
}

// The screen is put back as at hand_back, with what is known to keep its
// bounds, and written as plain lines from a line of its own on.
void Terminal::give_up_controls(const std::string& why) {
  note(why);
  std::string out;
  const ScreenPosition at{cursor_.row, std::min(cursor_.column, width_)};
  if (region_set_) {
    out += controls_->whole_screen_region();
    out += controls_->move_to(at);  // nothing when it is the capability that broke
  }
  if (shape_ & 0x2000) out += controls_->show_cursor();
  control_sent_ += out.size();
  out += "\r\n";
  send(out);
  controls_.reset();
  region_set_ = false;
  plain_at_ = {cursor_.row, 1};
  plain_written_ = true;
  terminal_guard::record_screen(fd_, {}, {});
}

// What a signal that ends or stops the door puts back, and what it takes
// again when a stopped door goes on.
void Terminal::guard_screen() {
  if (!present() || !controls_) return;
  std::string put_back, take;
  const ScreenPosition at{cursor_.row, std::min(cursor_.column, width_)};
  if (region_set_) {
    put_back = controls_->whole_screen_region();
    move_to(put_back, at);
    take = controls_->scroll_region(1, height_ - 1);
    move_to(take, at);
  }
  if (shape_ & 0x2000) {
    put_back += controls_->show_cursor();
    take += controls_->hide_cursor();
  }
  terminal_guard::record_screen(fd_, put_back, take);
}

// The scroll region leaves the cursor anywhere, so the cursor goes back
// after it.
void Terminal::take_screen(std::string& out) {
  if (region_set_ || !controls_->has_scroll_region()) return;
  region_set_ = true;
  out += controls_->scroll_region(1, height_ - 1);
  move_to(out, cursor_);
}

// Reads what the terminal sends until its cursor report or the time is up.
// Bytes that are no report were typed by the caller: they go back into the
// terminal's input where the system allows it.
std::optional<ScreenPosition> Terminal::read_answer(Clock::time_point until) {
  std::string typed, candidate;
  std::optional<ScreenPosition> result;
  while (!result) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd wait{fd_, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c;
    ssize_t got = ::read(fd_, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // hung up
    candidate += c;
    switch (cursor_report_state(candidate)) {
      case 2:
        result = reported_position(candidate);
        candidate.clear();
        break;
      case 1:
        break;
      default:
        if (c == '\x1b') {
          typed.append(candidate, 0, candidate.size() - 1);
          candidate.assign(1, '\x1b');  // not from a char*: GCC 12 -O3 sees an overlap there
        } else {
          typed += candidate;
          candidate.clear();
        }
    }
  }
  typed += candidate;
  for (char c : typed)
    if (::ioctl(fd_, TIOCSTI, &c) != 0) break;
  return result;
}

std::optional<ScreenPosition> Terminal::ask_cursor_position() {
  if (!controls_ || controls_->cursor_query().empty() || silent_ || !in_foreground() ||
      !fits(controls_->cursor_query().size()))
    return std::nullopt;
  termios found{};
  if (::tcgetattr(fd_, &found) != 0) return std::nullopt;
  // Neither echoed nor held back for a line end: the answer is the door's.
  termios quiet = found;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return std::nullopt;
  modes_before_query_ = found;
  terminal_guard::record_modes(terminal_guard::ModeSlot::screen, fd_, found, quiet);
  control_sent_ += controls_->cursor_query().size();
  send(controls_->cursor_query());
  answer_deadline_ = Clock::now() + late_answer_wait;
  std::optional<ScreenPosition> answer = read_answer(Clock::now() + answer_wait);
  if (answer) {
    end_query();
    return answer;
  }
  // A terminal that is slow or mute is not asked again; its answer, if it
  // comes, is read and dropped by settle, and the terminal stays quiet till then.
  silent_ = true;
  answer_due_ = true;
  return std::nullopt;
}

void Terminal::end_query() {
  answer_due_ = false;
  if (modes_before_query_) ::tcsetattr(fd_, TCSANOW, &*modes_before_query_);
  modes_before_query_.reset();
  terminal_guard::forget_modes(terminal_guard::ModeSlot::screen);
}

void Terminal::settle() {
  if (!answer_due_) return;
  read_answer(answer_deadline_);
  end_query();
}

ScreenPosition Terminal::cursor_position() {
  if (moved_by_program_) {
    moved_by_program_ = false;
    if (auto answer = ask_cursor_position()) cursor_ = *answer;
  }
  return cursor_;
}

void Terminal::follow_output(Byte byte) {
  if (!present() || !shows_standard_output_) return;
  const int bottom = region_set_ ? height_ - 1 : height_;
  auto line_feed = [&] { cursor_.row = std::min(cursor_.row + 1, std::max(bottom, cursor_.row)); };
  switch (byte) {
    case '\r': cursor_.column = 1; break;
    case '\n': line_feed(); break;
    case '\b': cursor_.column = std::max(1, std::min(cursor_.column, width_) - 1); break;
    case '\t': cursor_.column = std::min(width_, (cursor_.column - 1) / 8 * 8 + 9); break;
    default:
      if (byte < 0x20 || byte == 0x7F) break;
      // A terminal wraps only when the next character comes.
      if (cursor_.column > width_) {
        cursor_.column = 1;
        line_feed();
      }
      ++cursor_.column;
  }
  if (!controls_) plain_at_ = cursor_;
  guard_screen();
}

void Terminal::set_cursor_shape(std::uint16_t shape) {
  if (!present() || !controls_) {
    shape_ = shape;
    return;
  }
  const std::string bytes = (shape & 0x2000) ? controls_->hide_cursor() : controls_->show_cursor();
  // shape_ is still the terminal's: giving the controls up shows a hidden cursor.
  const bool sent = send_controlled(bytes, bytes.size());
  shape_ = shape;
  if (sent) guard_screen();
}

void Terminal::plain_line_ends(int count) {
  plain_written_ = true;
  std::string out;
  for (int i = 0; i < count; ++i) out += "\r\n";
  send(out);
}

void Terminal::set_cursor_position(ScreenPosition at) {
  cursor_ = at;
  if (!present()) return;
  if (!controls_) {
    // Plain text moves on only by line ends.
    if (at.row == plain_at_.row + 1 && at.column == 1) {
      plain_line_ends(1);
      plain_at_ = at;
    }
    return;
  }
  std::string out;
  take_screen(out);
  move_to(out, at);
  if (send_controlled(out, out.size())) {
    guard_screen();
    return;
  }
  set_cursor_position(at);  // as plain text now
}

void Terminal::scroll_up(ScreenRect window, int lines) {
  if (!present()) return;
  const int rows = window.bottom - window.top + 1;
  if (controls_) {
    std::string out;
    take_screen(out);
    out += controls_->plain_attributes();
    if (lines == 0 || lines >= rows) {
      for (int row = window.top; row <= window.bottom; ++row) {
        move_to(out, {row, window.left});
        out += controls_->blank({row, window.left}, window.right - window.left + 1);
      }
    } else if (region_set_) {
      // The program scrolls only whole-width windows; a terminal scrolls
      // nothing narrower than its width.
      const bool is_region = window.top == 1 && window.bottom == height_ - 1;
      if (!is_region) out += controls_->scroll_region(window.top, window.bottom);
      out += controls_->scroll_up(lines, window.bottom);
      if (!is_region) out += controls_->scroll_region(1, height_ - 1);
    } else {
      // Without a region the whole screen moves, the bottom row with it.
      out += controls_->scroll_up(lines, height_);
    }
    move_to(out, cursor_);
    if (send_controlled(out, out.size())) {
      guard_screen();
      return;
    }
  }
  if (lines == 0 || lines >= rows) {
    // A blanked screen: what follows starts on a line of its own.
    if (plain_at_.column > 1) plain_line_ends(1);
    plain_at_ = {1, 1};
  } else if (plain_written_) {
    // Before the door's first text a scroll moves nothing of its own.
    plain_line_ends(lines);
    plain_at_.column = 1;
  }
}

// Plain text writes no cells of their own (the bottom row's blanks):
// nothing is sent for them then.
void Terminal::write_character(Byte character, int count) {
  if (!present() || !controls_ || count <= 0) return;
  std::string out;
  take_screen(out);
  out += controls_->plain_attributes();
  std::size_t glyph_bytes = 0;
  if (character == ' ') {
    out += controls_->blank(cursor_, count);
  } else {
    const std::size_t before = out.size();
    for (int i = 0; i < count && cursor_.column + i <= width_; ++i)
      append_glyph(out, character);
    glyph_bytes = out.size() - before;
    move_to(out, cursor_);
  }
  if (send_controlled(out, out.size() - glyph_bytes)) guard_screen();
}

void Terminal::store_cells(ScreenPosition at, std::string_view characters) {
  cursor_ = {at.row, at.column + static_cast<int>(characters.size())};
  if (!present()) return;
  std::string out;
  if (controls_) {
    take_screen(out);
    move_to(out, at);
    out += controls_->plain_attributes();
    const std::size_t control_bytes = out.size();
    for (char c : characters) append_glyph(out, static_cast<Byte>(c));
    if (send_controlled(out, control_bytes)) {
      guard_screen();
      return;
    }
    out.clear();
  }
  if (at.row != plain_at_.row) {
    out += "\r\n";
    plain_at_ = {at.row, 1};
  }
  if (at.column < plain_at_.column) {
    out += '\r';
    plain_at_.column = 1;
  }
  out.append(static_cast<std::size_t>(at.column - plain_at_.column), ' ');
  plain_at_ = cursor_;
  plain_written_ = true;
  for (char c : characters) append_glyph(out, static_cast<Byte>(c));
  send(out);
}

void Terminal::hand_back() {
  if (!present()) return;
  settle();
  if (!controls_ || !region_set_) return;
  std::string out = controls_->whole_screen_region();
  move_to(out, {cursor_.row, std::min(cursor_.column, width_)});
  if (!send_controlled(out, out.size())) return;  // given up, which hands it back
  region_set_ = false;
  guard_screen();
}

}  // namespace quorvel::host
