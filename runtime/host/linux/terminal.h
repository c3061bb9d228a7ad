#pragma once
// The screen on a Linux host: the terminal the door's own standard output
// (or else standard input) is on, driven with the sequences its entry in
// the system's terminal database gives (screen_controls.h). Row H is kept
// out of every scroll by a scroll region over the text window, where the
// terminal has one, set while the program holds the screen and taken away
// again before another program runs and at the end. Without such a
// terminal every screen operation does nothing; on a terminal that takes
// no cursor control (TERM=dumb, or a TERM the terminal database does not
// know) the screen's text is written plainly, line by line, with no
// control sequence.
//
// The cursor is followed, not asked for: the door knows where it put it and
// follows its own output through standard output. The terminal is asked
// (its cursor query, ESC [ 6 n) only after another program has run on it,
// at most until it once fails to answer; an answer that comes late is read
// and dropped before anyone else reads the terminal, and what the caller
// typed in the meantime is never taken for it (terminal_input.h).
//
// Everything the door writes to the terminal, standard output's DOS
// output included when it is this terminal, goes through one descriptor
// of the door's own that never blocks: a terminal that takes no byte for
// longest_output_stall (stopped by the caller's Ctrl-S, or a line that
// has stopped moving) is a caller who has gone, as after a hang-up, and
// nothing more is written to it. So no write waits on the caller without
// bound, while the door holds the table's turn or at any other time.

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/host/linux/screen_controls.h"
#include "runtime/host/linux/terminal_parameters.h"
#include "runtime/machine.h"

namespace quorvel::host {

// The most a run sends the terminal besides its text: control sequences,
// and the blanks that stand for an erase the terminal lacks. Ample for the
// banner, a report and the key prompt on any screen up to 255 by 255 with
// an erase; a run that would pass it (an entry whose capabilities are each
// within their bounds but long) writes the rest as plain lines, and the
// system log says so.
inline constexpr std::size_t longest_run_control_output = 8192;

// How long a terminal may take no byte before the door takes its caller
// for gone.
inline constexpr std::chrono::seconds longest_output_stall{5};

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool present() const { return fd_ >= 0; }
  // Whether standard input (0) or output (1) was a terminal at start.
  bool standard_is_terminal(int stream) const {
    return stream >= 0 && stream <= 1 && standard_is_terminal_[stream];
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Whether standard output is this terminal: its DOS output then goes
  // through write_through.
  bool shows_standard_output() const { return shows_standard_output_; }
  // Whether the terminal has taken nothing for longest_output_stall, or
  // failed a write (hung up): nothing more is written to it then, and
  // nobody waits for its keys.
  bool gone() const { return gone_; }
  // Bytes of standard output's DOS output, as they are.
  void write_through(std::string_view bytes);

  // Where the cursor is: as the door left it, or, after another program ran
  // on the screen, as the terminal answers (the last known place when it
  // does not). The bottom row at start.
  ScreenPosition cursor_position();
  std::uint16_t cursor_shape() const { return shape_; }

  void set_cursor_shape(std::uint16_t shape);
  void set_cursor_position(ScreenPosition at);
  void scroll_up(ScreenRect window, int lines);
  void write_character(Byte character, int count);
  void store_cells(ScreenPosition at, std::string_view characters);

  // A byte the door wrote to standard output; moves the cursor when
  // standard output is this screen.
  void follow_output(Byte byte);

  // Before the keyboard is read: an answer still due is read and dropped.
  void settle();
  // Before another program runs: answers settled, the terminal as it was
  // found, with the cursor where the program left it.
  void hand_back();
  // After another program ran: the cursor may be anywhere.
  void taken_back_from_program() { moved_by_program_ = true; }
  // At the end of the run: the same as before another program, for good.
  void release();

 private:
  int open_screen();
  void take_screen(std::string& out);
  void move_to(std::string& out, ScreenPosition at);
  // Writes what the terminal takes, waiting no longer than the stall
  // limit for it to take more; false when it is gone.
  bool send(std::string_view bytes);
  void guard_screen();
  // The control bytes counted against the run's bound, and what that
  // leaves for the signal handlers (terminal_guard.h).
  void count_control(std::size_t bytes);
  // When a stop left the screen handed back for good: plain lines on.
  void follow_handed_back_screen();
  std::optional<ScreenPosition> ask_cursor_position();
  // What came in answer to a query until the time was up: a report of the
  // query's form (came), with the place it gives where the door can use it.
  struct Answer {
    bool came = false;
    std::optional<ScreenPosition> at;
  };
  Answer read_answer(std::chrono::steady_clock::time_point until);
  void end_query();
  bool in_foreground() const;
  void plain_line_ends(int count);
  // One line in the system log for the whole run: the first thing about
  // the terminal's description the door could not use.
  void note(std::string_view line);
  // Whether this many more control bytes keep the run within its bound,
  // with room left to hand the terminal back.
  bool fits(std::size_t control_bytes) const;
  // Sends what an operation built with the controls; false, with the
  // controls given up and nothing of it sent, when a capability broke a
  // bound in it or it would pass the run's bound.
  bool send_controlled(std::string_view bytes, std::size_t control_bytes);
  void give_up_controls(const std::string& why);

  bool standard_is_terminal_[2] = {false, false};
  int fd_ = -1;
  // fd_ is an open of the terminal's own, which never blocks; else a copy
  // of a standard handle, which the BBS shares and which may block, so
  // that it is written only once it takes bytes.
  bool own_description_ = false;
  bool gone_ = false;
  std::optional<ScreenControls> controls_;  // nothing: plain text
  bool shows_standard_output_ = false;
  int width_ = 80;
  int height_ = 25;
  int screen_rows_ = 25;  // the terminal's own, which may be more than height_
  ScreenPosition cursor_;
  std::uint16_t shape_ = 0x0607;
  bool region_set_ = false;

  bool moved_by_program_ = false;
  bool silent_ = false;      // did not answer once: not asked again
  bool answer_due_ = false;  // a query's answer may still come
  std::chrono::steady_clock::time_point answer_deadline_;
  std::optional<termios> modes_before_query_;

  ScreenPosition plain_at_{1, 1};  // plain text: where the terminal's cursor is
  bool plain_written_ = false;

  std::string term_;
  bool noted_ = false;
  std::size_t control_sent_ = 0;
  // Kept for handing the terminal back once the controls are given up: a
  // scroll region, a cursor place and a shown cursor.
  static constexpr std::size_t hand_back_reserve = 3 * longest_capability_output;
};

}  // namespace quorvel::host
