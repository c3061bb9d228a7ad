// The real door on a terminal: a pseudo-terminal stands in for the caller's
// terminal, answers the door's cursor question as a terminal would (at
// once, late, or never), presses keys, hangs up and sends signals.

#include <fcntl.h>
#include <cerrno>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "door/banner.h"
#include "runtime/host/linux/terminal.h"
#include "runtime/host/linux/terminal_database.h"
#include "tests/support/compiled_terminal_entry.h"
#include "tests/support/door_process.h"
#include "tests/support/log_listener.h"

namespace quorvel {
namespace {

using testing::ScratchDirectory;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* cursor_query = "\x1b[6n";

std::size_t count_of(const std::string& bytes, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1))
    ++count;
  return count;
}

struct TerminalOptions {
  std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
  // How long the terminal takes to answer a cursor query; nothing: never.
  std::optional<milliseconds> answer_delay = milliseconds(0);
  // The same for the first queries one by one, before answer_delay holds.
  std::vector<std::optional<milliseconds>> first_answer_delays;
  // What the caller types when the terminal is asked, before the answer.
  std::string typed_at_query;
  // What the terminal answers.
  std::string answer = "\x1b[24;1R";
  // Press a key whenever the door waits for one.
  bool press_keys = true;
  // After the door, a shell reads what is left in the terminal's input
  // into the file "left-over" of the scratch directory.
  bool keep_left_over = false;
  // Standard input and output of the door go to files, not the terminal.
  bool streams_elsewhere = false;
  // The door runs as a shell's job: its own process group in the
  // terminal's foreground, under a parent of the terminal's session, so
  // that a stop signal stops it.
  bool as_job = false;
  // The door is started with SIGHUP ignored, as under nohup.
  bool hang_up_ignored = false;
  // The terminal's rows.
  unsigned short rows = 25;
  // The terminal passes on the door's bytes as they are, a line feed
  // without the carriage return the system would put before it.
  bool output_as_sent = false;
  // The door to run, and whether as nobody (when the tests run as root),
  // who may not open the terminal by its name.
  std::string door = QUORV14_BINARY;
  bool as_nobody = false;
};

// One run of the door on a pseudo-terminal of 80 columns.
class TerminalSession {
 public:
  TerminalSession(const ScratchDirectory& dir, TerminalOptions options)
      : options_(std::move(options)) {
    winsize size{};
    size.ws_row = options_.rows;
    size.ws_col = 80;
    std::vector<std::string> command = testing::door_command(options_.door);
    if (options_.keep_left_over) {
      command.insert(command.begin(),
                     {"/bin/sh", "-c",
                      "\"$@\"; status=$?; stty -icanon -echo min 0 time 10; "
                      "cat > left-over; exit $status",
                      "sh"});
    }
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : options_.environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string directory = dir.path().string();
    int door_pid_pipe[2] = {-1, -1};
    if (options_.as_job && ::pipe(door_pid_pipe) != 0) return;
    // The child waits until the terminal's modes at the start are read:
    // else a door quick to set its own could be read in their place.
    int modes_read[2] = {-1, -1};
    if (::pipe2(modes_read, O_CLOEXEC) != 0) return;
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      char go = 0;
      ::close(modes_read[1]);
      while (::read(modes_read[0], &go, 1) < 0 && errno == EINTR) {
      }
      ::close(modes_read[0]);
    }
    if (child_ == 0 && options_.as_job) {
      pid_t door = ::fork();
      if (door > 0) {
        ::setpgid(door, door);
        (void)!::write(door_pid_pipe[1], &door, sizeof door);
        int status = 0;
        while (::waitpid(door, &status, 0) < 0) {
        }
        if (WIFSIGNALED(status)) {
          ::signal(WTERMSIG(status), SIG_DFL);
          ::kill(::getpid(), WTERMSIG(status));
        }
        ::_exit(WEXITSTATUS(status));
      }
      ::setpgid(0, 0);
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(0, ::getpid());
      ::signal(SIGTTOU, SIG_DFL);
    }
    if (child_ == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(120);
      if (options_.as_nobody &&
          (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(121);
      if (options_.hang_up_ignored) ::signal(SIGHUP, SIG_IGN);
      termios output{};
      if (options_.output_as_sent && ::tcgetattr(0, &output) == 0) {
        output.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(0, TCSANOW, &output);
      }
      if (options_.streams_elsewhere) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open("door.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(122);
    }
    ::tcgetattr(master_, &modes_at_start_);
    ::close(modes_read[0]);
    ::close(modes_read[1]);
    door_ = child_;
    if (options_.as_job) {
      ::close(door_pid_pipe[1]);
      if (::read(door_pid_pipe[0], &door_, sizeof door_) != sizeof door_) door_ = -1;
      ::close(door_pid_pipe[0]);
    }
  }

  ~TerminalSession() {
    if (child_ > 0 && !ended_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads and answers until the door ends, or the condition holds, or the
  // time is up; false when the time was up.
  bool pump(const std::function<bool()>& until = {}, milliseconds limit = milliseconds(20000)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (master_ >= 0) {
        pollfd wait{master_, POLLIN, 0};
        if (::poll(&wait, 1, 10) > 0) {
          char buffer[4096];
          ssize_t n = ::read(master_, buffer, sizeof buffer);
          if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
        }
      } else {
        ::usleep(10000);
      }
      answer_queries();
      press_keys();
      if (until && until()) return true;
      if (reap(WNOHANG)) {
        drain();
        return true;
      }
    }
    return false;
  }

  // What the door sent before it ended and is still waiting in the
  // terminal: read to the last byte, so that no run loses its end.
  void drain() {
    while (master_ >= 0) {
      pollfd wait{master_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) return;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Waits for the door's end; its exit status, or 1000 + the signal.
  int wait() {
    if (!ended_) {
      pump({}, milliseconds(20000));
      if (!ended_) {
        ::kill(child_, SIGKILL);
        reap(0);
      }
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1000 + WTERMSIG(status_);
  }

  bool ended() { return ended_ || reap(WNOHANG); }
  // The largest resident size of the door (or the shell it runs under).
  long peak_memory_kib() const { return peak_memory_kib_; }
  // Whether the door is stopped, by the state the system shows for it.
  bool stopped() const {
    std::ifstream stat("/proc/" + std::to_string(door_) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "T";
  }

  void hang_up() {
    ::close(master_);
    master_ = -1;
  }
  void type(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
  void signal(int number) { ::kill(door_, number); }
  termios modes() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
  }
  const termios& modes_at_start() const { return modes_at_start_; }
  bool shown(const std::string& text) const { return screen_.find(text) != std::string::npos; }
  // Everything the door sent to the terminal, each LF as the door wrote it.
  std::string screen() const {
    std::string bytes = screen_;
    for (std::size_t at; (at = bytes.find("\r\r\n")) != std::string::npos;) bytes.erase(at, 1);
    return bytes;
  }

 private:
  bool reap(int flags) {
    if (ended_) return true;
    int status = 0;
    rusage usage{};
    if (::wait4(child_, &status, flags, &usage) != child_) return false;
    if (WIFSTOPPED(status)) return false;
    status_ = status;
    peak_memory_kib_ = usage.ru_maxrss;
    ended_ = true;
    return true;
  }

  void answer_queries() {
    for (std::size_t at; (at = screen_.find(cursor_query, queries_seen_)) != std::string::npos;) {
      queries_seen_ = at + 4;
      if (!options_.typed_at_query.empty()) type(options_.typed_at_query);
      const std::optional<milliseconds> delay =
          queries_answered_ < options_.first_answer_delays.size()
              ? options_.first_answer_delays[queries_answered_]
              : options_.answer_delay;
      ++queries_answered_;
      if (delay) answers_due_.push_back(Clock::now() + *delay);
    }
    while (!answers_due_.empty() && answers_due_.front() <= Clock::now() && master_ >= 0) {
      type(options_.answer);
      answers_due_.erase(answers_due_.begin());
    }
  }

  void press_keys() {
    if (!options_.press_keys || master_ < 0) return;
    const bool prompt_ended = shown("system\r\r\n") || shown("system\r\n");
    if (shown("Hit any key") && !prompt_ended && Clock::now() - last_key_ > milliseconds(100)) {
      type("x");
      last_key_ = Clock::now();
    }
  }

  TerminalOptions options_;
  int master_ = -1;
  pid_t child_ = -1;
  pid_t door_ = -1;
  bool ended_ = false;
  int status_ = 0;
  long peak_memory_kib_ = 0;
  std::string screen_;
  std::size_t queries_seen_ = 0;
  std::size_t queries_answered_ = 0;
  std::vector<Clock::time_point> answers_due_;
  Clock::time_point last_key_ = Clock::now();
  termios modes_at_start_{};
};

const std::string lord = "Lord Of The Late Night 0      333.33 3      1000  \r\n";
const std::string test_caller = "TEST CALLER            16     6.25   40     250   \r\n";

void lay_out_table(const ScratchDirectory& dir) {
  dir.write("Door.SYS", testing::drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", lord);
}

// Whether the system's own directories of the terminal database hold an
// entry, where the door looks for it when TERM names it.
bool in_system_terminal_database(const std::string& name) {
  for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    if (std::filesystem::exists(std::string(directory) + "/" + name[0] + "/" + name)) return true;
  return false;
}

// An interpreter that runs the commands as a shell would, writing to the
// terminal as it goes, so the door cannot know where the cursor is after it.
std::string external_interpreter(const ScratchDirectory& dir, const std::string& script) {
  dir.write("interpreter", "#!/bin/sh\n" + script);
  std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
  return "COMSPEC=" + (dir / "interpreter").string();
}
const std::string carrying_out =
    "echo \"$2\"\ncase \"$2\" in\n  del*) rm quorv.dat ;;\n  ren*) mv quorv.tmp quorv.dat ;;\nesac\n";
const std::string doing_nothing = "echo \"$2\"\n";

TEST(TerminalEndToEnd, AMissingDropFileWaitsForAKeyAndShowsTheCursorAgain) {
  ScratchDirectory dir;
  TerminalSession session(dir, {});
  EXPECT_EQ(session.wait(), 53);
  const std::string bytes = session.screen();
  std::size_t banner = bytes.find("Quorvel v1.4  (QUORV14)");
  std::size_t report = bytes.find("File not found in module QUORV14  at address ");
  std::size_t prompt = bytes.find("\r\n\r\nHit any key to return to system\r\n");
  ASSERT_NE(banner, std::string::npos) << bytes;
  ASSERT_NE(report, std::string::npos) << bytes;
  ASSERT_NE(prompt, std::string::npos) << bytes;
  EXPECT_LT(banner, report);
  EXPECT_LT(report, prompt);
  // The cursor is hidden while the door runs and shown at its end, with the
  // scroll region over the text window given back.
  std::size_t hidden = bytes.find("\x1b[?25l");
  EXPECT_LT(hidden, banner);
  EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos);
  EXPECT_GT(bytes.rfind("\x1b[r"), prompt);
  EXPECT_GT(bytes.rfind("\x1b[?25h"), prompt);
}

// The door knows where the cursor is after it clears the screen and after
// its own interpreter writes, so it asks nothing: a terminal that never
// answers costs no time, and the caller's type-ahead stays for the BBS.
TEST(TerminalEndToEnd, ARunWithItsOwnInterpreterAsksTheTerminalNothing) {
  struct Case {
    const char* what;
    bool table;
    int status;
  };
  const Case cases[] = {{"a normal run", true, 0}, {"a missing drop file", false, 53}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    if (c.table) lay_out_table(dir);
    TerminalOptions options;
    options.answer_delay.reset();  // a terminal that never answers
    options.keep_left_over = c.table;
    TerminalSession session(dir, options);
    if (c.table) session.type("typed ahead");
    EXPECT_EQ(session.wait(), c.status);
    EXPECT_EQ(count_of(session.screen(), cursor_query), 0u) << session.screen();
    if (c.table) {
      EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
      EXPECT_EQ(dir.read("left-over"), "typed ahead");
    }
  }
}

// After each program of its own the door asks where the cursor is. Whenever
// the answer comes, nothing is left for the program that reads the terminal
// next: a late answer is read and dropped (before the next program runs, or
// before the door ends), and a terminal that missed once is not asked again.
TEST(TerminalEndToEnd, AnswersAreNeverLeftInTheTerminalHoweverLateTheyCome) {
  struct Case {
    const char* what;
    std::optional<milliseconds> answer_delay;
    std::vector<std::optional<milliseconds>> first_answer_delays;
    std::size_t queries;
  };
  const Case cases[] = {
      {"answers at once: asked after each program", milliseconds(0), {}, 2},
      {"every answer late: asked once, not again", milliseconds(300), {}, 1},
      {"the last answer late: dropped before the door ends", milliseconds(0),
       {milliseconds(0), milliseconds(400)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_table(dir);
    TerminalOptions options;
    options.environment.push_back(external_interpreter(dir, carrying_out));
    options.answer_delay = c.answer_delay;
    options.first_answer_delays = c.first_answer_delays;
    options.keep_left_over = true;
    TerminalSession session(dir, options);
    EXPECT_EQ(session.wait(), 0) << session.screen();
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
    EXPECT_EQ(count_of(session.screen(), cursor_query), c.queries) << session.screen();
    EXPECT_EQ(dir.read("left-over"), "");
  }
}

// Where the system lets a program put bytes back into a terminal's input.
bool typed_bytes_can_go_back() {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  int allowed = 1;
  setting >> allowed;
  return allowed != 0 || ::geteuid() == 0;
}

TEST(TerminalEndToEnd, WhatTheCallerTypesWhileTheTerminalIsAskedIsNoAnswer) {
  ScratchDirectory dir;
  lay_out_table(dir);
  TerminalOptions options;
  options.environment.push_back(external_interpreter(dir, carrying_out));
  options.answer_delay = milliseconds(50);
  options.typed_at_query = "\x1b[Ay";  // an arrow key and a letter
  options.keep_left_over = true;
  TerminalSession session(dir, options);
  EXPECT_EQ(session.wait(), 0) << session.screen();
  EXPECT_EQ(count_of(session.screen(), cursor_query), 2u) << "both answers were taken";
  if (typed_bytes_can_go_back()) {
    EXPECT_EQ(dir.read("left-over"), "\x1b[Ay\x1b[Ay");
  }
}

// Only what a person typed goes back into the terminal's input, never what
// the terminal sent of its own: a report of the query's form that gives no
// usable place (which ends the question: the terminal is not asked again),
// or another answer or string, which is no answer to the question.
TEST(TerminalEndToEnd, WhatTheTerminalSendsOfItsOwnIsNeverLeftForTheNextProgram) {
  if (!typed_bytes_can_go_back()) GTEST_SKIP() << "the system puts no typed bytes back";
  struct Case {
    const char* what;
    std::string answer;
    std::string typed;
    std::size_t queries;
  };
  const Case cases[] = {
      {"a report of three numbers", "\x1b[5;1;7R", "", 1},
      {"a report with a private marker", "\x1b[?5;1R", "", 1},
      {"a clipboard's contents", "\x1b]52;c;ZWNobyBwd25lZAo=\x07", "", 1},
      {"a clipboard's contents, then the report", "\x1b]52;c;ZWNobyBwd25lZAo=\x07\x1b[24;1R", "", 2},
      {"a device's attributes, then the report", "\x1b[?1;2c\x1b[24;1R", "", 2},
      {"keys typed before a report of no use", "\x1b[5;1;7R", "y\r", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_table(dir);
    TerminalOptions options;
    options.environment.push_back(external_interpreter(dir, carrying_out));
    options.answer = c.answer;
    options.typed_at_query = c.typed;
    options.keep_left_over = true;
    TerminalSession session(dir, options);
    EXPECT_EQ(session.wait(), 0) << session.screen();
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
    EXPECT_EQ(count_of(session.screen(), cursor_query), c.queries) << session.screen();
    std::string typed_each_time;
    for (std::size_t i = 0; i < c.queries; ++i) typed_each_time += c.typed;
    std::string left_over = dir.read("left-over");
    for (std::size_t at; (at = left_over.find('\n')) != std::string::npos;) left_over[at] = '\r';
    EXPECT_EQ(left_over, typed_each_time);
  }
}

// The interpreter does nothing, so the run ends with 75 and waits for a key;
// the answer that comes late is not taken for one, and a hang-up ends the wait.
TEST(TerminalEndToEnd, TheKeyPromptIsNotEndedByALateAnswerButByAHangUp) {
  ScratchDirectory dir;
  lay_out_table(dir);
  TerminalOptions options;
  options.environment.push_back(external_interpreter(dir, doing_nothing));
  // Later than the prompt's pause and its flush of typed keys.
  options.answer_delay = milliseconds(600);
  options.press_keys = false;
  TerminalSession session(dir, options);
  ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
  session.pump({}, milliseconds(1500));
  EXPECT_FALSE(session.ended()) << "the prompt ended without a key";
  session.hang_up();
  EXPECT_TRUE(session.pump({}, milliseconds(5000))) << "the prompt outlived the hang-up";
}

// A signal that ends or stops the door puts the terminal back first: modes,
// scroll region, cursor, in the terminal's own sequences. The cursor goes
// behind the prompt, on row 9: the banner, a blank row, the report, a blank
// row, the prompt.
TEST(TerminalEndToEnd, SigtermAtTheKeyPromptLeavesTheTerminalAsItWas) {
  struct Case {
    const char* term;  // nullptr: unset
    std::string put_back;
  };
  const Case cases[] = {
      {nullptr, "\x1b[r\x1b[9;32H\x1b[?25h"},
      {"linux", "\x1b[1;25r\x1b[9;32H\x1b[?25h\x1b[?0c"},
      {"vt100", "\x1b[1;25r\x1b[9;32H"},  // its cursor was never hidden
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "TERM unset");
    if (c.term && !in_system_terminal_database(c.term))
      GTEST_SKIP() << "the system's terminal database has no entry for " << c.term;
    ScratchDirectory dir;
    TerminalOptions options;
    options.press_keys = false;
    if (c.term) options.environment.push_back(std::string("TERM=") + c.term);
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key to return to system"); }));
    session.pump([] { return false; }, milliseconds(400));  // the prompt's pause, then the wait
    EXPECT_NE(session.modes().c_lflag, session.modes_at_start().c_lflag) << "no key mode";
    session.signal(SIGTERM);
    EXPECT_EQ(session.wait(), 1000 + SIGTERM);
    session.pump([] { return false; }, milliseconds(100));
    EXPECT_EQ(session.modes().c_lflag, session.modes_at_start().c_lflag);
    const std::string bytes = session.screen();
    const std::size_t prompt = bytes.find("Hit any key");
    ASSERT_NE(prompt, std::string::npos) << bytes;
    // The wait was cut short before the prompt's line end.
    EXPECT_EQ(bytes.substr(prompt + std::string_view("Hit any key to return to system").size()),
              c.put_back);
  }
}

TEST(TerminalEndToEnd, AStoppedDoorGivesTheTerminalBackAndTakesItAgainWhenContinued) {
  ScratchDirectory dir;
  TerminalOptions options;
  options.press_keys = false;
  options.as_job = true;
  TerminalSession session(dir, options);
  ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key to return to system"); }));
  session.pump([] { return false; }, milliseconds(400));
  const tcflag_t key_mode = session.modes().c_lflag;
  session.signal(SIGTSTP);
  ASSERT_TRUE(session.pump([&] { return session.stopped(); }, milliseconds(5000)));
  EXPECT_EQ(session.modes().c_lflag, session.modes_at_start().c_lflag);
  std::size_t stop = session.screen().size();
  session.signal(SIGCONT);
  session.pump([] { return false; }, milliseconds(300));
  EXPECT_EQ(session.modes().c_lflag, key_mode);
  const std::string after = session.screen().substr(stop);
  EXPECT_NE(after.find("\x1b[1;24r"), std::string::npos) << after;
  EXPECT_NE(after.find("\x1b[?25l"), std::string::npos) << after;
  session.type("x");
  EXPECT_EQ(session.wait(), 53);
}

// What a stop puts back and a continue takes again counts in the run's
// bound on control sequences: stopped and continued again and again at the
// prompt, the door stops short of the bound, leaves the screen handed back
// (the whole screen its region, the cursor shown) and writes the rest as
// plain lines; the log says so once.
TEST(TerminalEndToEnd, StopsAndContinuesCountInTheRunsControlBound) {
  ScratchDirectory dir;
  testing::LogListener log(dir / "log");
  TerminalOptions options;
  options.press_keys = false;
  options.as_job = true;
  options.environment.push_back(log.variable());
  TerminalSession session(dir, options);
  ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key to return to system"); }));
  session.pump([] { return false; }, milliseconds(400));
  for (int stops = 0; stops < 250; ++stops) {
    session.signal(SIGTSTP);
    ASSERT_TRUE(session.pump([&] { return session.stopped(); }, milliseconds(5000))) << stops;
    session.signal(SIGCONT);
    ASSERT_TRUE(session.pump([&] { return !session.stopped(); }, milliseconds(5000))) << stops;
  }
  session.pump([] { return false; }, milliseconds(200));
  session.type("x");
  EXPECT_EQ(session.wait(), 53);
  const std::string bytes = session.screen();
  std::size_t text = 0;
  for (std::string_view line : banner_lines) text += line.size() + 2;
  text += 200;  // the report, the prompt and the line ends
  EXPECT_LE(bytes.size(), host::longest_run_control_output + text);
  EXPECT_GT(bytes.rfind("\x1b[r"), bytes.rfind("\x1b[1;24r"));
  EXPECT_GT(bytes.rfind("\x1b[?25h"), bytes.rfind("\x1b[?25l"));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "the prompt's line end, plain";
  EXPECT_EQ(session.modes().c_lflag, session.modes_at_start().c_lflag);
  std::vector<std::string> about_the_terminal;
  for (const std::string& message : log.messages())
    if (message.find("terminal") != std::string::npos)
      about_the_terminal.push_back(message.substr(message.find("]: ") + 3));
  EXPECT_EQ(about_the_terminal,
            std::vector<std::string>{"writing to the terminal (TERM=): its control sequences "
                                     "would pass 8192 bytes in the run; the rest is written as "
                                     "plain lines"});
}

TEST(TerminalEndToEnd, ATerminalWithoutCursorControlGetsPlainText) {
  for (const char* term : {"TERM=dumb", "TERM=no-such-terminal-type"}) {
    SCOPED_TRACE(term);
    ScratchDirectory dir;
    TerminalOptions options;
    options.environment.push_back(term);
    TerminalSession session(dir, options);
    EXPECT_EQ(session.wait(), 53);
    const std::string bytes = session.screen();
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
    std::string banner;
    for (std::string_view line : banner_lines) (banner += line) += "\r\n";
    EXPECT_EQ(bytes.substr(0, banner.size()), banner);
    EXPECT_NE(bytes.find("File not found in module QUORV14  at address "), std::string::npos);
  }
}

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The sequences of one of the system's entries that a run uses on a screen
// of 80 columns and 6 rows, whose text window is rows 1 to 5.
struct EntrySequences {
  const char* term;
  std::string plain_attributes;
  std::string scroll_at_row_5;  // the cursor to the window's bottom row, one line up
  std::string blank_row;        // from its first column
  std::string hide_cursor;
  std::string show_cursor;
  std::string whole_screen_region;
};

void PrintTo(const EntrySequences& entry, std::ostream* out) { *out << entry.term; }

const std::string file_not_found_report = "File not found in module QUORV14  at address ";

// The whole of what a run with a missing drop file sends on a screen of 80
// columns and 6 rows with a region: the text window's region, the scroll
// that the cursor on the bottom row at start calls for, the clear (the
// window, then the bottom row), the banner, whose last line comes at the
// window's bottom row and scrolls it, the report and the key prompt, and
// the terminal given back. The report's address is taken from the bytes.
std::string missing_drop_file_run(const EntrySequences& entry, const std::string& bytes) {
  const std::size_t address = bytes.find(file_not_found_report);
  if (address == std::string::npos) return "(no report)";
  const std::string& report = file_not_found_report;
  std::string expected = "\x1b[1;5r" + cursor_to(6, 1);
  expected += entry.plain_attributes + entry.scroll_at_row_5 + cursor_to(6, 1);
  expected += entry.plain_attributes;
  for (int row = 1; row <= 5; ++row) expected += cursor_to(row, 1) + entry.blank_row;
  expected += cursor_to(6, 1);
  expected += entry.hide_cursor + cursor_to(6, 1) + entry.plain_attributes + entry.blank_row;
  expected += cursor_to(1, 1) + cursor_to(2, 1);
  for (int line = 1; line <= 3; ++line) {
    expected += cursor_to(line + 1, 1) + entry.plain_attributes;
    expected += banner_lines[line];
    expected += cursor_to(line + 2, 1);
  }
  expected += entry.plain_attributes + entry.scroll_at_row_5 + cursor_to(5, 1) + cursor_to(5, 1);
  expected += "\r\n" + report + bytes.substr(address + report.size(), 9) +
              "\r\n\r\nHit any key to return to system\r\n";
  expected += cursor_to(5, 1) + entry.show_cursor + entry.whole_screen_region + cursor_to(5, 1);
  return expected;
}

// The same run on a terminal without cursor control: plain lines.
std::string missing_drop_file_run_in_plain_lines(const std::string& bytes) {
  const std::size_t address = bytes.find(file_not_found_report);
  if (address == std::string::npos) return "(no report)";
  std::string expected;
  for (std::string_view line : banner_lines) (expected += line) += "\r\n";
  return expected + "\r\n" + file_not_found_report + bytes.substr(address + file_not_found_report.size(), 9) +
         "\r\n\r\nHit any key to return to system\r\n";
}

// The door's screen is at most 255 rows, but the whole screen it gives
// back at its end is the terminal's own, however many rows it has; a
// terminal of one row has no room for the text window above the bottom
// row, and gets plain lines, no row addressed.
TEST(TerminalEndToEnd, TheWholeScreenGivenBackIsTheTerminalsOwn) {
  struct Case {
    const char* term;  // nullptr: unset
    unsigned short rows;
    std::string whole_screen_region;  // empty: no control sequence at all
  };
  const Case cases[] = {
      {"xterm", 300, "\x1b[1;300r"}, {"vt100", 300, "\x1b[1;300r"}, {nullptr, 300, "\x1b[r"},
      {"xterm", 1, ""},              {nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term ? c.term : "TERM unset") + ", " + std::to_string(c.rows) + " rows");
    if (c.term && !in_system_terminal_database(c.term)) continue;
    ScratchDirectory dir;
    TerminalOptions options;
    options.rows = c.rows;
    if (c.term) options.environment.push_back(std::string("TERM=") + c.term);
    TerminalSession session(dir, options);
    EXPECT_EQ(session.wait(), 53);
    const std::string bytes = session.screen();
    ASSERT_NE(bytes.find(file_not_found_report), std::string::npos) << bytes;
    if (c.whole_screen_region.empty()) {
      EXPECT_EQ(bytes, missing_drop_file_run_in_plain_lines(bytes));
      continue;
    }
    static const std::regex region("\x1b\\[[0-9;]*r"), place("\x1b\\[([0-9]+);[0-9]+H");
    std::string last_region;
    for (std::sregex_iterator at(bytes.begin(), bytes.end(), region), end; at != end; ++at)
      last_region = at->str();
    EXPECT_EQ(last_region, c.whole_screen_region);
    int highest = 0;
    for (std::sregex_iterator at(bytes.begin(), bytes.end(), place), end; at != end; ++at)
      highest = std::max(highest, std::stoi((*at)[1].str()));
    EXPECT_EQ(highest, 255);
  }
}

class DoorOnTheSystemsTerminal : public ::testing::TestWithParam<EntrySequences> {};

TEST_P(DoorOnTheSystemsTerminal, GetsExactlyTheBytesOfItsEntry) {
  const EntrySequences& entry = GetParam();
  if (!in_system_terminal_database(entry.term))
    GTEST_SKIP() << "the system's terminal database has no entry for " << entry.term
                 << " (Debian's ncurses-base holds it)";
  ScratchDirectory dir;
  TerminalOptions options;
  options.environment.push_back(std::string("TERM=") + entry.term);
  options.rows = 6;
  options.output_as_sent = true;
  TerminalSession session(dir, options);
  EXPECT_EQ(session.wait(), 53);
  const std::string bytes = session.screen();
  EXPECT_EQ(bytes, missing_drop_file_run(entry, bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, DoorOnTheSystemsTerminal,
    ::testing::Values(
        EntrySequences{"vt100", "\x1b[m\x0f", "\x1b[5;1H\n", "\x1b[K", "", "", "\x1b[1;6r"},
        EntrySequences{"xterm", "\x1b(B\x1b[m", "\x1b[5;1H\x1b[1S", "\x1b[80X", "\x1b[?25l",
                       "\x1b[?12l\x1b[?25h", "\x1b[1;6r"},
        EntrySequences{"linux", "\x1b[m\x0f", "\x1b[5;1H\n", "\x1b[80X", "\x1b[?25l\x1b[?1c",
                       "\x1b[?25h\x1b[?0c", "\x1b[1;6r"}),
    [](const ::testing::TestParamInfo<EntrySequences>& info) {
      return std::string(info.param.term);
    });

// A run with a missing drop file on a terminal of the type quorvel-hostile,
// whose entry (a file of these bytes, or whatever lay_out puts under its
// name) is in a database of its own that TERMINFO names; rows by 80.
struct HostileRun {
  int status = -1;
  long peak_memory_kib = 0;
  std::string bytes;                   // what reached the terminal
  std::vector<std::string> log_lines;  // about the terminal, without their stamp
  std::string entry_path;
};

HostileRun run_with_entry(const std::function<void(const std::filesystem::path&)>& lay_out,
                          unsigned short rows = 6, const std::string& term = "quorvel-hostile") {
  ScratchDirectory dir, database;
  std::filesystem::create_directories(database / term.substr(0, 1));
  HostileRun run;
  run.entry_path = (database / term.substr(0, 1) / term).string();
  lay_out(run.entry_path);
  testing::LogListener log(database / "log");
  TerminalOptions options;
  options.environment.push_back("TERM=" + term);
  options.environment.push_back("TERMINFO=" + database.path().string());
  options.environment.push_back(log.variable());
  options.rows = rows;
  options.output_as_sent = true;
  TerminalSession session(dir, options);
  run.status = session.wait();
  run.peak_memory_kib = session.peak_memory_kib();
  run.bytes = session.screen();
  for (const std::string& message : log.messages())
    if (message.find("terminal") != std::string::npos)
      run.log_lines.push_back(message.substr(message.find("]: ") + 3));
  return run;
}

HostileRun run_with_entry(const std::string& compiled, unsigned short rows = 6,
                          const std::string& term = "quorvel-hostile") {
  return run_with_entry(
      [&](const std::filesystem::path& path) {
        std::ofstream(path, std::ios::binary) << compiled;
      },
      rows, term);
}

// An entry that whoever may set TERMINFO (or write ~/.terminfo) could hand
// the door, each kind of hostile capability in turn on an entry that is
// otherwise plain: the run ends with its status, never a signal and never
// held up; what reaches the terminal stays within the run's bound; the
// bytes are exactly those of the entry with the bad capability taken for
// absent (or plain lines, without a usable cursor address), or, where the
// language has a defined result, exactly that; and the system log says so
// in one line.
TEST(TerminalEndToEnd, AHostileEntryGetsItsFallbacksAndNothingMore) {
  using namespace host::terminal_string;
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::map<int, std::string> plain_entry = {
      {cursor_address, "\x1b[%i%p1%d;%p2%dH"}, {change_scroll_region, "\x1b[%i%p1%d;%p2%dr"},
      {clr_eol, "\x1b[K"},                     {erase_chars, "\x1b[%p1%dX"},
      {exit_attribute_mode, "\x1b[m"},         {cursor_invisible, "\x1b[?25l"},
      {cursor_normal, "\x1b[?25h"},
  };
  const EntrySequences plain_bytes{"quorvel-hostile", "\x1b[m", "\x1b[5;1H\n", "\x1b[80X",
                                   "\x1b[?25l", "\x1b[?25h", "\x1b[1;6r"};
  EntrySequences no_erase = plain_bytes, zero_attributes = plain_bytes, never_hidden = plain_bytes;
  no_erase.blank_row = "\x1b[K";
  zero_attributes.plain_attributes = "\x1b[0m";
  never_hidden.hide_cursor = never_hidden.show_cursor = "";
  const std::string absent = " and is taken for absent";
  struct Case {
    const char* what;
    std::map<int, std::string> changed;
    // The run's bytes: exactly these sequences, or (nothing) plain lines.
    std::optional<EntrySequences> bytes;
    std::string log;  // behind the entry's path; empty: no line
  };
  std::vector<Case> cases = {
      {"the smallest number divided by -1, and by 0",
       {{erase_chars, "\x1b[%{2147483647}%~%{0}%~%/%{2147483647}%~%-%p1%{0}%/%+%p1%+%dX"}},
       plain_bytes, ""},
      {"sums and products past the largest number",
       {{cursor_address,
         "\x1b[%i%p1%{2147483647}%+%{2147483647}%-%d;%p2%{2147483647}%*%{2147483647}%*%dH"}},
       plain_bytes, ""},
      {"digits of a constant past the largest number",
       {{exit_attribute_mode, "\x1b[%{99999999999999999999}%{2147483647}%-%dm"}}, zero_attributes,
       ""},
      {"conditionals nested a hundred deep",
       {{exit_attribute_mode, repeated("%?%{1}%t", 100) + "\x1b[m" + repeated("%;", 100)}},
       plain_bytes, ""},
      {"operands missing from the stack", {{exit_attribute_mode, "\x1b[%+%*%/%m%dm"}},
       zero_attributes, ""},
      {"a precision of 999,999,999", {{erase_chars, "\x1b[%p1%.999999999dX"}}, no_erase,
       ": its ech breaks a bound (a conversion wider or more precise than 32)" + absent},
      {"a width of 1000", {{erase_chars, "\x1b[%p1%1000dX"}}, no_erase,
       ": its ech breaks a bound (a conversion wider or more precise than 32)" + absent},
      {"33 values on the stack", {{erase_chars, repeated("%p1", 33) + "\x1b[%p1%dX"}}, no_erase,
       ": its ech breaks a bound (more than 32 values on its stack)" + absent},
      {"a hidden cursor of 27 KB", {{cursor_invisible, repeated("%p1%1000d", 3000)}}, never_hidden,
       ": its civis breaks a bound (a capability longer than 1024 bytes)" + absent},
      {"a cursor address of 27 KB", {{cursor_address, repeated("%p1%1000d", 3000)}}, std::nullopt,
       ": its cup breaks a bound (a capability longer than 1024 bytes)" + absent +
           "; the screen is written as plain lines"},
      {"a cursor address too wide at the screen's corner",
       {{cursor_address, "\x1b[%i%p1%d;%p2%d%?%p2%{80}%=%t%p2%99d%;H"}}, std::nullopt,
       ": its cup breaks a bound (a conversion wider or more precise than 32)" + absent +
           "; the screen is written as plain lines"},
  };
  // A cursor address that places nothing: the banner's lines would run
  // together.
  for (const char* places_nothing : {"", "%e", "%;", "\x1b[H", "\x1b[%i%p1%dH", "%p1%p2%+%d"})
    cases.push_back({"a cursor address that places nothing", {{cursor_address, places_nothing}},
                     std::nullopt,
                     ": its cup gives no bytes, or the same for two places," + absent +
                         "; the screen is written as plain lines"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::CompiledEntry entry{"quorvel-hostile|made by the test", {}, 0, false, {}};
    for (const auto& [index, text] : plain_entry) entry.strings[index] = text;
    for (const auto& [index, text] : c.changed) entry.strings[index] = text;
    const HostileRun run = run_with_entry(testing::compiled(entry));
    EXPECT_EQ(run.status, 53);
    EXPECT_LE(run.bytes.size(), host::longest_run_control_output);
    if (c.bytes) {
      EXPECT_EQ(run.bytes, missing_drop_file_run(*c.bytes, run.bytes));
    } else {
      EXPECT_EQ(run.bytes, missing_drop_file_run_in_plain_lines(run.bytes));
    }
    if (c.log.empty()) {
      EXPECT_EQ(run.log_lines, std::vector<std::string>{});
    } else {
      EXPECT_EQ(run.log_lines,
                std::vector<std::string>{"using the terminal description " + run.entry_path + c.log});
    }
  }
}

// A file that is no whole compiled entry, in either form, its extended
// part included, is not used at all: plain lines, and the system log names
// the file and what is wrong. Under the type's name a FIFO is not waited
// on (nor a device read, nor a directory): the type is then unknown, which
// gets plain lines too, and the log says what was passed over.
// An entry of 63 KB whose 16,000 string offsets all point at one string of
// 32 KB: were each read on its own, 500 MB.
std::string one_long_string() {
  const std::string names = "quorvel-hostile";
  std::string bytes(12, '\0');
  testing::put_word(bytes, 0, 0432);
  testing::put_word(bytes, 2, static_cast<int>(names.size()) + 1);
  testing::put_word(bytes, 8, 16000);
  testing::put_word(bytes, 10, 32701);
  bytes += names + '\0';
  if (bytes.size() % 2) bytes += '\0';
  bytes += std::string(2 * 16000, '\0');  // every offset 0
  return bytes + std::string(32700, '%') + '\0';
}

TEST(TerminalEndToEnd, AMalformedEntryGetsPlainLines) {
  using namespace host::terminal_string;
  auto entry_of = [](bool extended, std::string cursor_address_text) {
    return testing::CompiledEntry{"quorvel-hostile|made by the test", {}, 3, extended,
                                  {{cursor_address, std::move(cursor_address_text)},
                                   {clr_eol, "\x1b[K"}}};
  };
  auto bytes_of = [](const testing::CompiledEntry& entry,
                     const std::function<void(std::string&)>& spoil) {
    std::string bytes = testing::compiled(entry);
    spoil(bytes);
    return bytes;
  };
  const testing::CompiledEntry legacy = entry_of(false, "\x1b[%i%p1%d;%p2%dH");
  const testing::CompiledEntry extended = entry_of(true, "\x1b[%i%p1%d;%p2%dH");
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> lay_out;
    std::string why;  // what does not hold together; empty: no whole file
    std::string passed_over = "";  // else what the log says of what stands there
  };
  auto file = [](std::string bytes) {
    return [bytes](const std::filesystem::path& path) {
      std::ofstream(path, std::ios::binary) << bytes;
    };
  };
  testing::CompiledEntry with_extended_part = legacy;
  with_extended_part.extended = testing::ExtendedCapabilities{{"XT"}, {}, {{"smcup2", "\x1b[?1049h"}}};
  const std::string standard_part = testing::compiled(legacy) + std::string(testing::compiled(legacy).size() % 2, '\0');
  std::string lying_counts = standard_part + std::string(10, '\0');
  for (std::size_t at = standard_part.size(); at < lying_counts.size(); at += 2)
    testing::put_word(lying_counts, at, 0x7FFF);
  const Case cases[] = {
      {"legacy: the last string without its end",
       file(bytes_of(legacy, [](std::string& b) { b.back() = 'K'; })), "a string without its end"},
      {"legacy: the string table cut short",
       file(bytes_of(legacy, [](std::string& b) { b.resize(b.size() - 4); })),
       "a section beyond the file's end"},
      {"extended numbers: an offset past the string table",
       file(bytes_of(extended,
                     [&](std::string& b) {
                       testing::put_word(b, testing::offsets_at(extended) + 2 * clr_eol, 0x7000);
                     })),
       "a string offset outside the string table"},
      {"extended numbers: a negative count",
       file(bytes_of(extended, [](std::string& b) { testing::put_word(b, 6, 0x8001); })),
       "a count out of range"},
      {"a string table of 36 KB",
       file(testing::compiled(entry_of(false, std::string(36 * 1024, 'x')))),
       "a count out of range"},
      {"a file of 100 KB", file(testing::compiled(legacy) + std::string(100 * 1024, 'x')),
       "larger than 64 KiB"},
      {"an extended part whose counts are 0x7FFF with nothing after them", file(lying_counts),
       "an extended part beyond the file's end"},
      {"3,000 bytes after the standard part", file(standard_part + std::string(3000, '\x55')),
       "an extended part beyond the file's end"},
      {"cut short inside the extended part",
       file(testing::compiled(with_extended_part).substr(0, testing::compiled(with_extended_part).size() - 3)),
       "an extended part beyond the file's end"},
      {"a FIFO under the type's name",
       [](const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0600); }, "",
       "it is a FIFO, not a file,"},
      {"a directory under the type's name",
       [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }, "",
       "it is a directory, not a file,"},
      {"a device under the type's name",
       [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "", "it is a device, not a file,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostileRun run = run_with_entry(c.lay_out);
    EXPECT_EQ(run.status, 53);
    EXPECT_EQ(run.bytes, missing_drop_file_run_in_plain_lines(run.bytes));
    if (c.why.empty()) {
      EXPECT_EQ(run.log_lines, std::vector<std::string>{"reading the terminal description " +
                                                        run.entry_path + ": " + c.passed_over +
                                                        " and is passed over"});
    } else {
      EXPECT_EQ(run.log_lines, std::vector<std::string>{
                                   "reading the terminal description " + run.entry_path +
                                   ": not a whole compiled description (" + c.why +
                                   "); the screen is written as plain lines"});
    }
  }
  // A whole entry with an extended part is used.
  const HostileRun whole = run_with_entry(testing::compiled(with_extended_part));
  EXPECT_EQ(whole.status, 53);
  EXPECT_NE(whole.bytes, missing_drop_file_run_in_plain_lines(whole.bytes));
  EXPECT_EQ(whole.log_lines, std::vector<std::string>{});

  // A whole entry, each of whose strings is one of 32 KB: the table is
  // read once, not once a string, and every capability is too long. Its
  // run takes little more memory than a run on a small whole entry (a copy
  // a string took half a gigabyte); measured against such a run, so that
  // the sanitizer build's own memory counts on both sides.
  const long small_entry_peak = run_with_entry(testing::compiled(legacy)).peak_memory_kib;
  const HostileRun run = run_with_entry(one_long_string());
  EXPECT_EQ(run.status, 53);
  EXPECT_LT(run.peak_memory_kib, small_entry_peak + 32 * 1024);
  EXPECT_EQ(run.bytes, missing_drop_file_run_in_plain_lines(run.bytes));
  EXPECT_EQ(run.log_lines, std::vector<std::string>{
                               "using the terminal description " + run.entry_path +
                               ": its cup breaks a bound (a capability longer than 1024 bytes) "
                               "and is taken for absent; the screen is written as plain lines"});
}

// Capabilities each within their bounds but long add up: the run's
// control output stops short of its bound, the terminal is handed back,
// and the rest, the report and the prompt included, comes as plain lines.
TEST(TerminalEndToEnd, ARunsControlOutputStopsAtItsBound) {
  using namespace host::terminal_string;
  std::string padding;  // attributes ended again and again: nothing a terminal shows
  for (int i = 0; i < 37; ++i) padding += "\x1b[m";
  testing::CompiledEntry entry{"quorvel-hostile|made by the test", {}, 0, false,
                               {{cursor_address, "\x1b[%i%p1%d;%p2%dH" + padding},
                                {change_scroll_region, "\x1b[%i%p1%d;%p2%dr"},
                                {erase_chars, "\x1b[%p1%dX" + padding},
                                {exit_attribute_mode, "\x1b[m" + padding},
                                {cursor_invisible, "\x1b[?25l"},
                                {cursor_normal, "\x1b[?25h"}}};
  const HostileRun run = run_with_entry(testing::compiled(entry), 25);
  EXPECT_EQ(run.status, 53);
  std::size_t text = 0;
  for (std::string_view line : banner_lines) text += line.size() + 2;
  text += 200;  // the report, the prompt and the line ends before them
  EXPECT_LE(run.bytes.size(), host::longest_run_control_output + text);
  EXPECT_GT(run.bytes.size(), host::longest_run_control_output / 2) << "the bound was not reached";
  for (std::string_view line : banner_lines) EXPECT_NE(run.bytes.find(line), std::string::npos) << line;
  const std::size_t report = run.bytes.find(file_not_found_report);
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(run.bytes.find('\x1b', report), std::string::npos) << "controls after the report";
  EXPECT_LT(run.bytes.rfind("\x1b[1;25r"), report) << "the whole screen given back as its region";
  EXPECT_LT(run.bytes.rfind("\x1b[?25h"), report) << "the cursor shown again";
  EXPECT_EQ(run.log_lines,
            std::vector<std::string>{"writing to the terminal (TERM=quorvel-hostile): its control "
                                     "sequences would pass 8192 bytes in the run; the rest is "
                                     "written as plain lines"});

  // The log says so once a run: what the start found, here a cursor query
  // (which this run never sends) too long, and nothing more.
  entry.strings[user7] = std::string(2000, 'q');
  const HostileRun noted_at_start = run_with_entry(testing::compiled(entry), 25);
  EXPECT_EQ(noted_at_start.bytes.substr(noted_at_start.bytes.find(file_not_found_report)),
            run.bytes.substr(run.bytes.find(file_not_found_report)));
  EXPECT_EQ(noted_at_start.log_lines,
            std::vector<std::string>{"using the terminal description " + noted_at_start.entry_path +
                                     ": its u7 breaks a bound (a capability longer than 1024 "
                                     "bytes) and is taken for absent"});

  // A terminal type of the user's own naming forges no line in the log:
  // its control bytes (a line end, an escape) are shown as '?'.
  entry.strings.erase(user7);
  const std::string forging = "q\n<11>Jan  1 00:00:00 quorv14[1]: \x1b[31mforged";
  const HostileRun forged = run_with_entry(testing::compiled(entry), 25, forging);
  EXPECT_EQ(forged.log_lines,
            std::vector<std::string>{"writing to the terminal (TERM=q?<11>Jan  1 00:00:00 "
                                     "quorv14[1]: ?[31mforged): its control sequences would pass "
                                     "8192 bytes in the run; the rest is written as plain lines"});
}

// A cursor address that keeps its bounds at the screen's corners, where
// the start tries it, but not on row 3: at its first use there the
// controls are given up (the region given back, the cursor shown), and
// from there on the screen is written as plain lines.
TEST(TerminalEndToEnd, ACapabilityThatBreaksABoundAtAUseGivesTheControlsUp) {
  using namespace host::terminal_string;
  const HostileRun run = run_with_entry(testing::compiled(
      {"quorvel-hostile|made by the test", {}, 0, false,
       {{cursor_address, "\x1b[%i%p1%d;%p2%d%?%p1%{3}%=%t%p1%40d%;H"},
        {change_scroll_region, "\x1b[%i%p1%d;%p2%dr"},
        {erase_chars, "\x1b[%p1%dX"},
        {cursor_invisible, "\x1b[?25l"},
        {cursor_normal, "\x1b[?25h"}}}));
  EXPECT_EQ(run.status, 53);
  // The region and the scroll at start; then the clear, which would reach
  // row 3, is not sent: the terminal is handed back (the cursor never
  // hidden), and the rest comes on a line of its own as plain lines.
  std::string expected = "\x1b[1;5r" + cursor_to(6, 1) + "\x1b[5;1H\n" + cursor_to(6, 1) +
                         "\x1b[1;6r" + cursor_to(6, 1) + "\r\n";
  const std::string plain = missing_drop_file_run_in_plain_lines(run.bytes);
  EXPECT_EQ(run.bytes, expected + plain);
  EXPECT_EQ(run.log_lines,
            std::vector<std::string>{"writing to the terminal (TERM=quorvel-hostile): its cup breaks "
                                     "a bound (a conversion wider or more precise than 32) at a "
                                     "use; the rest is written as plain lines"});
}

// The caller hangs up, or presses Ctrl-C, right after the old table was
// deleted: the door renames the new one all the same.
TEST(TerminalEndToEnd, AHangUpOrCtrlCBetweenTheDeleteAndTheRenameLosesNoTable) {
  // Also any other signal that ends the door: it is held off until the
  // files are checked, and then ends the door.
  struct Case {
    const char* what;
    int signal;  // 0: a hang-up; SIGINT: Ctrl-C typed
    int status;
  };
  const Case cases[] = {
      {"a hang-up", 0, 1000 + SIGHUP},          {"Ctrl-C", SIGINT, 0},
      {"SIGTERM", SIGTERM, 1000 + SIGTERM},     {"SIGUSR1", SIGUSR1, 1000 + SIGUSR1},
      {"SIGALRM", SIGALRM, 1000 + SIGALRM},     {"SIGXCPU", SIGXCPU, 1000 + SIGXCPU},
      {"a real-time signal", SIGRTMIN + 2, 1000 + SIGRTMIN + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_table(dir);
    TerminalOptions options;
    options.environment.push_back(external_interpreter(
        dir,
        "case \"$2\" in\n"
        "  del*) rm quorv.dat; echo deleted; sleep 1 ;;\n"
        "  ren*) mv quorv.tmp quorv.dat ;;\n"
        "esac\n"));
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("deleted"); })) << session.screen();
    if (c.signal == 0)
      session.hang_up();
    else if (c.signal == SIGINT)
      session.type("\x03");
    else
      session.signal(c.signal);
    EXPECT_EQ(session.wait(), c.status);
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// Every signal whose default ends the door puts the terminal back as
// SIGTERM does at the key prompt (modes, scroll region, cursor); those the
// door ignores (a closed pipe, a file-size limit) leave the prompt waiting.
TEST(TerminalEndToEnd, EverySignalThatEndsTheDoorPutsTheTerminalBack) {
  const int ending[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                        SIGPWR,  SIGIO,   SIGSYS,  SIGTRAP, SIGRTMIN,  SIGRTMAX};
  std::vector<int> signals(std::begin(ending), std::end(ending));
  signals.push_back(SIGPIPE);
  signals.push_back(SIGXFSZ);
  for (int signal : signals) {
    SCOPED_TRACE(::strsignal(signal));
    // The emulator of a cross build keeps the highest real-time signals
    // for itself: none reaches the door.
    if (testing::under_emulator() && signal == SIGRTMAX) continue;
    const bool ignored = signal == SIGPIPE || signal == SIGXFSZ;
    ScratchDirectory dir;
    TerminalOptions options;
    options.press_keys = false;
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key to return to system"); }));
    session.pump([] { return false; }, milliseconds(400));  // the prompt's pause, then the wait
    session.signal(signal);
    session.pump([] { return false; }, milliseconds(300));
    if (ignored) {
      EXPECT_FALSE(session.ended());
      session.type("x");
      EXPECT_EQ(session.wait(), 53);
      continue;
    }
    EXPECT_EQ(session.wait(), 1000 + signal);
    EXPECT_EQ(session.modes().c_lflag, session.modes_at_start().c_lflag);
    const std::string bytes = session.screen();
    const std::size_t prompt = bytes.find("Hit any key to return to system");
    ASSERT_NE(prompt, std::string::npos) << bytes;
    std::string after = bytes.substr(prompt + std::string_view("Hit any key to return to system").size());
    // The emulator says on the terminal that what it ran dumped core: its
    // words, not the door's.
    if (testing::under_emulator()) after = after.substr(0, after.find("qemu: uncaught target signal"));
    EXPECT_EQ(after, "\x1b[r\x1b[9;32H\x1b[?25h");
  }
}

// Started by a listener on the sysop's console with its streams on a
// socket, the door leaves the console alone.
TEST(TerminalEndToEnd, AControllingTerminalThatNeitherStreamIsOnIsNoScreen) {
  ScratchDirectory dir;
  lay_out_table(dir);
  TerminalOptions options;
  options.streams_elsewhere = true;
  TerminalSession session(dir, options);
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(session.screen(), "");
  std::string banner;
  for (std::string_view line : banner_lines) (banner += line) += "\r\n";
  EXPECT_EQ(dir.read("door.out"), banner);
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
}

// A run that fails on a terminal waits for a key, but not holding the
// table's turn: another node's run meanwhile gets the turn at once.
TEST(TerminalEndToEnd, AFailedRunLetsTheTurnGoBeforeItsKeyPrompt) {
  ScratchDirectory dir;
  lay_out_table(dir);
  TerminalOptions options;
  options.environment.push_back(external_interpreter(dir, doing_nothing));
  options.press_keys = false;
  TerminalSession session(dir, options);
  ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
  testing::DoorOptions other;
  other.program = testing::brief_wait_door;  // gives up on a busy turn after 1.5 s
  testing::DoorRun run = testing::run_door(dir.path(), other);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
  EXPECT_FALSE(session.ended());
  session.pump([] { return false; }, milliseconds(400));  // the pause, then the wait
  session.type("x");
  EXPECT_EQ(session.wait(), 75);
}

// A caller who types Ctrl-S stops the terminal's output: the door's writes
// would wait for as long as the caller likes. A run that fails under the
// table's turn writes its report only once the turn is let go, so that
// another node's run meanwhile takes the turn at once (and meets the same
// line too long, 5, not a turn held for ever, 70); and the stopped door
// takes its caller for gone once the terminal has taken nothing for the
// stall limit, and ends by itself with its status.
TEST(TerminalEndToEnd, ACallerWhoStopsTheTerminalHoldsNoOtherNodesRun) {
  ScratchDirectory dir;
  dir.write("Door.SYS", testing::drop_file("TEST CALLER", "250", "40"));
  const std::string table = lord + std::string(40'000, 'x') + "\r\n";
  dir.write("quorv.dat", table);
  TerminalOptions options;
  options.press_keys = false;
  TerminalSession session(dir, options);
  ASSERT_TRUE(session.pump([&] { return session.shown("QUORV.DAT."); })) << session.screen();
  session.type("\x13");
  session.pump([] { return false; }, milliseconds(500));
  testing::DoorOptions other;
  other.program = testing::brief_wait_door;
  const testing::DoorRun run = testing::run_door(dir.path(), other);
  EXPECT_EQ(run.status, 5) << run.output;
  EXPECT_FALSE(session.ended()) << "the door did not wait on the stopped terminal";
  EXPECT_TRUE(session.pump({}, std::chrono::duration_cast<milliseconds>(
                                   host::longest_output_stall + std::chrono::seconds(10))))
      << "the door waited on the stopped terminal past the stall limit";
  EXPECT_EQ(session.wait(), 5);
  EXPECT_EQ(dir.read("quorv.dat"), table);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
  // The caller, gone, never let the terminal go on: the report was dropped.
  EXPECT_EQ(session.screen().find("Illegal function call"), std::string::npos);
}

// Ctrl-S typed before the door's first byte, or while another interpreter
// runs the delete (between the delete and the rename): the door waits on
// the terminal no longer than the stall limit, puts its table in place and
// ends by itself.
TEST(TerminalEndToEnd, AStoppedTerminalHoldsTheDoorNoLongerThanTheStallLimit) {
  struct Case {
    const char* what;
    bool during_the_delete;
  };
  for (const Case& c : {Case{"before the banner", false}, Case{"during another interpreter's delete", true}}) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_table(dir);
    TerminalOptions options;
    options.press_keys = false;
    if (c.during_the_delete)
      options.environment.push_back(external_interpreter(
          dir,
          "case \"$2\" in\n"
          "  del*) : > deleting; sleep 0.5; rm quorv.dat ;;\n"
          "  ren*) mv quorv.tmp quorv.dat ;;\n"
          "esac\n"));
    TerminalSession session(dir, options);
    if (c.during_the_delete) {
      ASSERT_TRUE(session.pump([&] { return dir.exists("deleting"); })) << session.screen();
    }
    session.type("\x13");
    const auto stopped_at = Clock::now();
    EXPECT_TRUE(session.pump({}, std::chrono::duration_cast<milliseconds>(
                                     host::longest_output_stall + std::chrono::seconds(10))))
        << "the door waited on the stopped terminal past the stall limit";
    EXPECT_GE(Clock::now() - stopped_at, host::longest_output_stall - milliseconds(500));
    EXPECT_EQ(session.wait(), 0);
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// A door that may not open the terminal by its name (run as another user
// than the terminal's owner) writes through the standard handle it shares
// with the BBS, which it leaves blocking: it looks that the terminal takes
// bytes first, and a stopped one holds it no longer than the stall limit
// either.
TEST(TerminalEndToEnd, AStoppedTerminalTheDoorSharesWithTheBBSHoldsItNoLongerEither) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the door as another user";
  ScratchDirectory dir;
  // A copy of the door that nobody may run, wherever the build tree is.
  const std::filesystem::path door = dir.path().string() + ".quorv14";
  std::filesystem::copy_file(QUORV14_BINARY, door);
  std::filesystem::permissions(door, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  TerminalOptions options;
  options.door = door.string();
  options.as_nobody = true;
  options.press_keys = false;
  TerminalSession session(dir, options);
  session.type("\x13");
  EXPECT_TRUE(session.pump({}, std::chrono::duration_cast<milliseconds>(
                                   host::longest_output_stall + std::chrono::seconds(10))))
      << "the door waited on the stopped terminal past the stall limit";
  EXPECT_EQ(session.wait(), 53);
  std::filesystem::remove(door);
}

// Ctrl-C ends the key prompt as a key, typed or sent as a signal; a hang-up
// ends it, and the door then ends with the error's status, as a hang-up
// ends no run before the prompt (SIGHUP ignored at start or not); and keys
// typed before the prompt do not end it.
TEST(TerminalEndToEnd, TheKeyPromptEndsOnCtrlCAsASignalAndOnAHangUp) {
  {
    SCOPED_TRACE("SIGINT");
    ScratchDirectory dir;
    TerminalOptions options;
    options.press_keys = false;
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
    session.pump([] { return false; }, milliseconds(400));  // the pause, then the wait
    session.signal(SIGINT);
    EXPECT_TRUE(session.pump({}, milliseconds(5000))) << "the prompt outlived Ctrl-C";
    EXPECT_EQ(session.wait(), 53);
  }
  for (bool signal_alone : {false, true}) {
    SCOPED_TRACE(signal_alone ? "SIGHUP" : "a hang-up");
    ScratchDirectory dir;
    TerminalOptions options;
    options.press_keys = false;
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
    session.pump([] { return false; }, milliseconds(400));
    if (signal_alone)
      session.signal(SIGHUP);
    else
      session.hang_up();
    EXPECT_TRUE(session.pump({}, milliseconds(5000))) << "the prompt outlived the hang-up";
    EXPECT_EQ(session.wait(), 53);
  }
  {
    SCOPED_TRACE("a hang-up with SIGHUP ignored");
    ScratchDirectory dir;
    TerminalOptions options;
    options.press_keys = false;
    options.hang_up_ignored = true;
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
    session.pump([] { return false; }, milliseconds(400));
    session.hang_up();
    EXPECT_TRUE(session.pump({}, milliseconds(5000))) << "the prompt outlived the hang-up";
    EXPECT_EQ(session.wait(), 53);
  }
  {
    SCOPED_TRACE("a key typed before the prompt");
    ScratchDirectory dir;
    TerminalOptions options;
    options.press_keys = false;
    TerminalSession session(dir, options);
    ASSERT_TRUE(session.pump([&] { return session.shown("(QUORV14)"); })) << session.screen();
    session.type("y");  // while the door is still on its way to the prompt
    ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
    session.pump([] { return false; }, milliseconds(1000));
    EXPECT_FALSE(session.ended()) << "a key typed before the prompt ended it";
    session.type("x");
    EXPECT_EQ(session.wait(), 53);
  }
}

// The run put its new table in place itself (its interpreter deleted both
// tables) and ends with 75 at the key prompt: a hang-up there ends the
// wait, the door ends with that status, and the table it put in place
// stays.
TEST(TerminalEndToEnd, AHangUpAtThePromptLeavesTheTableTheRunPutInPlace) {
  ScratchDirectory dir;
  lay_out_table(dir);
  TerminalOptions options;
  options.environment.push_back(external_interpreter(
      dir, "case \"$2\" in\n  del*) rm quorv.dat quorv.tmp ;;\nesac\n"));
  options.press_keys = false;
  TerminalSession session(dir, options);
  ASSERT_TRUE(session.pump([&] { return session.shown("Hit any key"); })) << session.screen();
  session.pump([] { return false; }, milliseconds(400));
  session.signal(SIGHUP);
  EXPECT_EQ(session.wait(), 75);
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller);
}

}  // namespace
}  // namespace quorvel
