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
#include "runtime/host/linux/terminal_input.h"
#include "runtime/host/linux/terminal_parameters.h"

namespace quorvel::host {

namespace {

using Clock = std::chrono::steady_clock;

// How long the door waits for an answer it is to use, and how long after
// the query a late one is still read and dropped.
constexpr auto answer_wait = std::chrono::milliseconds(150);
constexpr auto late_answer_wait = std::chrono::seconds(1);
// No person types this much in an answer's time: the rest is the
// terminal's, and dropped.
constexpr std::size_t most_bytes_in_an_answer = 4096;

bool same_terminal(int a, int b) {
  struct stat first, second;
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

// The terminal of standard output, or else of standard input, opened for
// reading and writing when it can be, on an open of its own that never
// blocks (the standard handles' opens are the BBS's too, and stay as they
// are).
int Terminal::open_screen() {
  for (int stream : {STDOUT_FILENO, STDIN_FILENO}) standard_is_terminal_[stream] = ::isatty(stream);
  for (int stream : {STDOUT_FILENO, STDIN_FILENO}) {
    if (!standard_is_terminal_[stream]) continue;
    char name[256];
    if (::ttyname_r(stream, name, sizeof name) == 0) {
      int opened = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (opened >= 0 && same_terminal(opened, stream)) {
        own_description_ = true;
        return opened;
      }
      if (opened >= 0) ::close(opened);
    }
    return ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
  }
  return -1;
}

Terminal::Terminal() {
  fd_ = open_screen();
  if (fd_ < 0) return;
  shows_standard_output_ = same_terminal(fd_, STDOUT_FILENO);
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    // The door's screen is at most 255 by 255; the terminal's own rows
    // stay the whole screen that is given back.
    width_ = std::min<int>(size.ws_col, 255);
    screen_rows_ = size.ws_row;
    // A screen of one row has no room for a text window above the bottom
    // row: none of its rows is addressed, and it gets plain lines, laid out
    // as on a screen of the usual size.
    if (screen_rows_ >= 2) height_ = std::min<int>(size.ws_row, 255);
  }
  const char* term = std::getenv("TERM");
  term_ = term ? term : "";
  cursor_ = {height_, 1};
  if (screen_rows_ < 2) return;
  std::string problem;
  controls_ = ScreenControls::for_terminal(term, width_, height_, &problem, screen_rows_);
  if (!problem.empty()) note(problem);
  count_control(0);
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

// The screen is not worth failing the run for, nor worth a wait on the
// caller: a terminal that takes nothing for the stall limit, or fails a
// write (hung up), is gone, and no more is written to it, nor is the
// screen put back by a signal. (A copy of a shared standard handle may
// still block, should the caller stop the terminal between the look and
// the write.)
bool Terminal::send(std::string_view bytes) {
  if (gone_) return false;
  auto last_taken = Clock::now();
  while (!bytes.empty()) {
    if (!own_description_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            last_taken + longest_output_stall - Clock::now()).count();
      pollfd ready{fd_, POLLOUT, 0};
      const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0 || !(ready.revents & POLLOUT)) break;
    }
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      last_taken = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            last_taken + longest_output_stall - Clock::now()).count();
      if (left <= 0) break;
      pollfd ready{fd_, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(left));
      continue;
    }
    break;
  }
  if (bytes.empty()) return true;
  gone_ = true;
  terminal_guard::record_screen(-1, {}, {});
  return false;
}

void Terminal::write_through(std::string_view bytes) {
  if (present()) send(bytes);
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
  return control_sent_ + terminal_guard::sent_by_handlers() + control_bytes <=
         longest_run_control_output - hand_back_reserve;
}

// Counted before they are sent, so that a signal's handler never takes
// what the door is about to send.
void Terminal::count_control(std::size_t bytes) {
  control_sent_ += bytes;
  const std::size_t spent = control_sent_ + hand_back_reserve;
  terminal_guard::record_budget(spent < longest_run_control_output
                                    ? longest_run_control_output - spent
                                    : 0);
}

// A continue whose taking again of the screen would have passed the bound
// left it handed back (the whole screen its region, the cursor shown):
// what follows is plain lines, from a line of their own.
void Terminal::follow_handed_back_screen() {
  if (!controls_ || !terminal_guard::screen_left_handed_back()) return;
  note("writing to the terminal (TERM=" + term_ + "): its control sequences would pass " +
       std::to_string(longest_run_control_output) +
       " bytes in the run; the rest is written as plain lines");
  controls_.reset();
  region_set_ = false;
  plain_at_ = {cursor_.row, 1};
  plain_written_ = true;
  terminal_guard::record_screen(fd_, {}, {});
  send("\r\n");
}

bool Terminal::send_controlled(std::string_view bytes, std::size_t control_bytes) {
  if (terminal_guard::screen_left_handed_back()) {
    follow_handed_back_screen();
    return false;
  }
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
  count_control(control_bytes);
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
  count_control(out.size());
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
  if (!present() || !controls_ || gone_) return;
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

// Reads what the terminal sends until its answer or the time is up. What
// a person typed meanwhile goes back into the terminal's input where the
// system allows it; what the terminal sent of its own (another report, a
// string) is dropped, and so is an escape sequence cut short by the time.
Terminal::Answer Terminal::read_answer(Clock::time_point until) {
  std::string typed, pending;
  std::size_t read = 0;
  Answer answer;
  while (!answer.came) {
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
    if (++read > most_bytes_in_an_answer) continue;
    pending += c;
    while (!pending.empty()) {
      const InputPiece piece = first_input_piece(pending);
      if (piece.kind == InputKind::incomplete) break;
      if (piece.kind == InputKind::typed) typed.append(pending, 0, piece.length);
      if (piece.kind == InputKind::cursor_report) answer = {true, piece.position};
      if (piece.kind == InputKind::unusable_report) answer = {true, std::nullopt};
      pending.erase(0, piece.length);
    }
  }
  if (pending == "\x1b") typed += pending;  // the Escape key
  for (char c : typed)
    if (::ioctl(fd_, TIOCSTI, &c) != 0) break;
  return answer;
}

std::optional<ScreenPosition> Terminal::ask_cursor_position() {
  if (!controls_ || controls_->cursor_query().empty() || silent_ || gone_ || !in_foreground() ||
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
  count_control(controls_->cursor_query().size());
  if (!send(controls_->cursor_query())) {
    end_query();
    return std::nullopt;
  }
  answer_deadline_ = Clock::now() + late_answer_wait;
  const Answer answer = read_answer(Clock::now() + answer_wait);
  if (answer.came) {
    // One that answers in a form of no use is not asked again.
    if (!answer.at) silent_ = true;
    end_query();
    return answer.at;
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
  follow_handed_back_screen();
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
  if (gone_) return;  // the terminal keeps the shape it last took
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

// A caller who stopped the terminal past the stall limit may let it go on
// later: the screen is given back then if the terminal takes it now,
// without a wait (and with what the start's reserve keeps for it).
void Terminal::release() {
  if (!gone_ || !own_description_ || !controls_) {
    hand_back();
    return;
  }
  std::string out;
  if (region_set_) {
    out = controls_->whole_screen_region();
    move_to(out, {cursor_.row, std::min(cursor_.column, width_)});
  }
  if (shape_ & 0x2000) out += controls_->show_cursor();
  if (!out.empty() && ::write(fd_, out.data(), out.size()) > 0) count_control(out.size());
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
