#include "runtime/host/linux/linux_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <chrono>
#include <thread>
#include <utility>

#include "runtime/command_interpreter.h"
#include "runtime/host/linux/dos_failures.h"
#include "runtime/host/linux/retrying.h"
#include "runtime/host/linux/system_log.h"
#include "runtime/host/linux/terminal_guard.h"
#include "runtime/host/linux/terminal_input.h"
#include "runtime/host/linux/unfinished_file.h"

extern char** environ;

namespace quorvel::host {

namespace {

bool is_default(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

// A daemon may start the door with standard handles closed; the files it
// opens would then take their numbers and be written as the screen. One
// poll that waits for nothing tells all three (a closed one is invalid).
bool open_closed_standard_handles() {
  pollfd handles[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool polled = ::poll(handles, 3, 0) >= 0;
  for (int handle = 0; handle <= 2; ++handle) {
    const bool closed = polled ? (handles[handle].revents & POLLNVAL) != 0
                               : ::fcntl(handle, F_GETFD) < 0 && errno == EBADF;
    if (!closed) continue;
    // The lowest free number is this one.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != handle) ::close(opened);
  }
  return true;
}

// A Ctrl-C sent as a signal (not typed) while the door waits for a key.
volatile sig_atomic_t interrupted_at_prompt = 0;
void on_interrupt_at_prompt(int) { interrupted_at_prompt = 1; }
// A hang-up from the prompt's pause on: the wait ends, as it does when the
// terminal's input ends.
volatile sig_atomic_t hung_up_at_prompt = 0;
void on_hang_up_at_prompt(int) { hung_up_at_prompt = 1; }

// Sets the disposition and answers the one it replaces.
struct sigaction set_disposition(int signal, void (*handler)(int)) {
  struct sigaction action {}, found {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, &found);
  return found;
}

}  // namespace

LinuxMachine::LinuxMachine(const std::vector<std::string>& arguments,
                           std::chrono::milliseconds turn_wait,
                           std::chrono::milliseconds key_wait_limit)
    : standard_handles_open_(open_closed_standard_handles()),
      files_(std::make_unique<HostFiles>()),
      terminal_(std::make_unique<Terminal>()),
      key_wait_limit_(key_wait_limit) {
  files_->set_turn_wait(turn_wait);
  for (const std::string& argument : arguments) {
    if (!tail_.empty()) tail_ += ' ';
    tail_ += argument;
  }
  tail_ += '\r';
  // The dispositions are set once, here and when the break check first
  // goes off, and put back only when the machine goes (see main.cpp).
  // Output errors are not looked at, so a closed pipe must not end the run;
  // a file-size limit is a full disk, met as a short write.
  found_sigpipe_ = set_disposition(SIGPIPE, SIG_IGN);
  found_sigxfsz_ = set_disposition(SIGXFSZ, SIG_IGN);
  found_mask_ = terminal_guard::install_handlers();
}

LinuxMachine::~LinuxMachine() {
  terminal_guard::put_back_handlers();
  if (interrupts_ignored_) ::sigaction(SIGINT, &found_sigint(), nullptr);
  ::sigaction(SIGPIPE, &found_sigpipe_, nullptr);
  ::sigaction(SIGXFSZ, &found_sigxfsz_, nullptr);
}

const struct sigaction& LinuxMachine::found_sigint() {
  if (!found_sigint_) {
    struct sigaction found {};
    ::sigaction(SIGINT, nullptr, &found);
    found_sigint_ = found;
  }
  return *found_sigint_;
}

// From the first time the break check goes off, or a command runs, to the
// end, Ctrl-C never stops the door: with the break check on only the
// programs it starts may be stopped (they get the disposition the door
// found), and an end between "del" and "ren" would leave the table only in
// quorv.tmp.
void LinuxMachine::ignore_interrupts() {
  if (interrupts_ignored_) return;
  const struct sigaction found = set_disposition(SIGINT, SIG_IGN);
  if (!found_sigint_) found_sigint_ = found;
  interrupts_ignored_ = true;
}

DosReply LinuxMachine::open_file(std::string_view path, Access access) {
  return files_->open_file(path, access);
}
DosReply LinuxMachine::create_file(std::string_view path) {
  return files_->create_file(path);
}
DosReply LinuxMachine::close_file(Handle handle) { return files_->close_file(handle); }
DosReply LinuxMachine::read_file(Handle handle, std::span<Byte> buffer) {
  return files_->read_file(handle, buffer);
}
// Standard output on the terminal as console_output: what the terminal
// does not take (a caller gone) is no failure of the write, as DOS output
// to the console never was.
DosReply LinuxMachine::write_file(Handle handle, std::span<const Byte> bytes) {
  if (handle == standard_output && terminal_->shows_standard_output() && !bytes.empty()) {
    terminal_->write_through({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return DosReply::ok(static_cast<std::uint16_t>(bytes.size()));
  }
  return files_->write_file(handle, bytes);
}
DosReply LinuxMachine::commit_file(Handle handle) {
  return files_->commit_file(handle);
}
DosReply LinuxMachine::device_information(Handle handle) {
  // Whether standard input and output are terminals was seen at start.
  if (handle == standard_input || handle == standard_output)
    return files_->device_information(handle, terminal_->standard_is_terminal(handle));
  return files_->device_information(handle);
}
DosReply LinuxMachine::set_raw_mode(Handle handle) { return files_->set_raw_mode(handle); }
std::uint16_t LinuxMachine::extended_error() { return files_->extended_error(); }
void LinuxMachine::reset_disk() { files_->reset_disk(); }
char LinuxMachine::current_drive() { return files_->current_drive(); }
std::optional<std::string> LinuxMachine::current_directory(char drive) {
  return files_->current_directory(drive);
}
DosReply LinuxMachine::delete_file(std::string_view path) {
  return files_->delete_file(path);
}
DosReply LinuxMachine::rename_file(std::string_view old_path,
                                   std::string_view new_path) {
  return files_->rename_file(old_path, new_path);
}

std::vector<std::string> LinuxMachine::environment_entries(std::string_view beginning) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::string_view(*entry).starts_with(beginning)) entries.emplace_back(*entry);
  return entries;
}

// With the break check off, Ctrl-C does not stop the program's steps.
void LinuxMachine::set_break_check(bool on) {
  break_check_ = on;
  if (!on) ignore_interrupts();
}

// Output to the terminal goes through its own descriptor, which waits on
// no caller (terminal.h).
void LinuxMachine::console_output(Byte byte) {
  if (terminal_->shows_standard_output())
    terminal_->write_through({reinterpret_cast<const char*>(&byte), 1});
  else
    retrying([&] { return ::write(STDOUT_FILENO, &byte, 1); });
  terminal_->follow_output(byte);
}

// From the prompt on, keys are neither echoed nor edited, and Ctrl-C
// arrives as a key; the terminal is put back once the key is read.
// Only the terminal's foreground may change its modes or read from it; a
// door run in the background neither waits for a key nor is stopped.
bool LinuxMachine::keyboard_is_ours() const {
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == ::getpgrp();
}

void LinuxMachine::enter_key_mode() {
  if (key_mode_saved_ || !keyboard_is_ours()) return;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;  // not a terminal
  key_mode_saved_ = saved;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminal_guard::record_modes(terminal_guard::ModeSlot::keyboard, STDIN_FILENO, saved, raw);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void LinuxMachine::leave_key_mode() {
  if (key_mode_saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &*key_mode_saved_);
  key_mode_saved_.reset();
  terminal_guard::forget_modes(terminal_guard::ModeSlot::keyboard);
}

// From the prompt's pause on, a hang-up (SIGHUP, where the door was not
// started with it ignored) ends the wait as the end of the terminal's input
// does, and the door then ends with its status: the run has nothing left
// to clean up. The handler stays to the end, so that a hang-up's signal
// that comes after its end of input changes nothing.
void LinuxMachine::catch_hang_up_at_prompt() {
  if (hang_up_caught_) return;
  hang_up_caught_ = true;
  struct sigaction found {};
  if (::sigaction(SIGHUP, nullptr, &found) != 0) return;
  if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return;
  hung_up_at_prompt = 0;
  set_disposition(SIGHUP, on_hang_up_at_prompt);
}

// The wait ends on a key, and also when nobody is there to press one: the
// terminal hangs up (end of input, an error, SIGHUP), has taken no output
// for the stall limit, or no key comes within the inactivity limit. An
// answer of the terminal's that comes late is no key.
Byte LinuxMachine::flush_keyboard_and_wait_key() {
  terminal_->settle();
  catch_hang_up_at_prompt();
  const int fd = STDIN_FILENO;
  if (terminal_->gone() || hung_up_at_prompt) {
    leave_key_mode();  // entered at the pause
    return 0;
  }
  if (::isatty(fd) && !keyboard_is_ours()) return 0;
  enter_key_mode();
  if (key_mode_saved_) ::tcflush(fd, TCIFLUSH);
  // Ctrl-C ends the wait as a key, typed or sent as a signal; a signal the
  // BBS had the door ignore stays ignored. No SA_RESTART: the wait is
  // interrupted. Both signals are held off but in the wait itself, so that
  // none comes between the look at them and the wait.
  constexpr Byte ctrl_c = 0x03;
  const bool interrupt_ends_wait = found_sigint().sa_handler != SIG_IGN;
  struct sigaction before_wait {};
  if (interrupt_ends_wait) {
    interrupted_at_prompt = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt_at_prompt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &before_wait);
  }
  // (The wait itself takes the mask as it was: a signal the BBS holds off
  // stays held off.)
  sigset_t prompt_signals, in_wait;
  sigemptyset(&prompt_signals);
  sigaddset(&prompt_signals, SIGINT);
  sigaddset(&prompt_signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &prompt_signals, &in_wait);
  const auto deadline = std::chrono::steady_clock::now() + key_wait_limit_;
  Byte key = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    int polled = 0;
    if (!interrupted_at_prompt && !hung_up_at_prompt && left > 0) {
      const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      polled = ::ppoll(&ready, 1, &wait, &in_wait);
    }
    if (interrupted_at_prompt) {
      key = ctrl_c;
      break;
    }
    if (hung_up_at_prompt) {
      key = 0;
      break;
    }
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      key = 0;
      break;
    }
    ssize_t got = ::read(fd, &key, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      key = 0;
      break;
    }
    if (!key_mode_saved_) break;
    // A key that sends several bytes (an arrow) is still one key.
    std::string sequence(1, static_cast<char>(key));
    pollfd more{fd, POLLIN, 0};
    while (::poll(&more, 1, 30) > 0) {
      Byte rest;
      if (::read(fd, &rest, 1) != 1) break;
      sequence += static_cast<char>(rest);
    }
    if (!is_terminals_own(sequence)) break;
  }
  ::sigprocmask(SIG_SETMASK, &in_wait, nullptr);
  if (interrupt_ends_wait) ::sigaction(SIGINT, &before_wait, nullptr);
  leave_key_mode();
  return key;
}

void LinuxMachine::pause_briefly() {
  terminal_->settle();
  catch_hang_up_at_prompt();
  enter_key_mode();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

bool LinuxMachine::set_up_floating_point(bool) {
  // The figures are worked out in integer arithmetic, the same with or
  // without a coprocessor; the number texts' conversions want only
  // round-to-nearest, which is every thread's default.
  return std::fesetround(FE_TONEAREST) == 0;
}

// While a command runs, Ctrl-C may stop the command but never the door.
std::uint16_t LinuxMachine::load_and_execute(std::string_view program,
                                             const LoadBlock& block) {
  ignore_interrupts();
  last_program_failed_.reset();
  if (is_builtin_interpreter(program)) {
    run_builtin_interpreter(*this, block.parameter_text);
    return 0;
  }
  return start_host_program(program, block);
}

std::uint16_t LinuxMachine::start_host_program(std::string_view program,
                                               const LoadBlock& block) {
  std::string path(program);
  std::vector<std::string> words{path};
  const std::string& parameters = block.parameter_text;
  std::string characters =
      parameters.empty()
          ? std::string()
          : parameters.substr(1, static_cast<unsigned char>(parameters[0]));
  if (characters.starts_with("/C ")) {
    words.emplace_back("/C");
    words.emplace_back(characters.substr(3));
  } else if (!characters.empty()) {
    words.push_back(characters);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The program gets the break check and the signals as they were found.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t to_default;
  sigemptyset(&to_default);
  if (break_check_ && is_default(found_sigint())) sigaddset(&to_default, SIGINT);
  if (is_default(found_sigpipe_)) sigaddset(&to_default, SIGPIPE);
  if (is_default(found_sigxfsz_)) sigaddset(&to_default, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &to_default);
  // Not the signals held off in the critical section: those are the door's.
  posix_spawnattr_setsigmask(&attributes, &found_mask_);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The program inherits the lock file: the turn is held on the lock
  // file's open file as long as any descriptor of it is open, so it lasts
  // as long as the program (or one it leaves behind) runs, also after the
  // door is killed.
  posix_spawn_file_actions_t inherited;
  posix_spawn_file_actions_init(&inherited);
  const int turn = files_->turn_descriptor();
  if (turn >= 0) posix_spawn_file_actions_adddup2(&inherited, turn, turn);

  terminal_->hand_back();

  pid_t child = 0;
  int failure = ::posix_spawn(&child, path.c_str(), &inherited, &attributes,
                              argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&inherited);
  if (failure == 0) {
    int status = 0;
    retrying([&] { return ::waitpid(child, &status, 0); });
    files_->forget_listings();
    last_program_failed_ = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    terminal_->taken_back_from_program();
  }
  if (failure == 0) return 0;
  return dos_failure_for(failure, HostOperation::execute).reply.code;
}

void LinuxMachine::log_diagnostic(std::string_view line) {
  if (write_to_system_log(line) == LogSent::no_free_handle) unsent_log_line_.emplace(line);
}

// With no handle to spare (the open-file limit reached), the line goes
// once the lock file's is free again, or else the working directory's:
// the run's files are done with by then.
void LinuxMachine::let_go_turn() {
  files_->let_go_turn();
  if (!unsent_log_line_) return;
  const std::string line = *std::exchange(unsent_log_line_, std::nullopt);
  if (write_to_system_log(line) != LogSent::no_free_handle) return;
  files_->release_working_directory();
  write_to_system_log(line);
}

void LinuxMachine::begin_replacement(const Replacement& replacement) {
  sigset_t held = terminal_guard::signals_from_outside();
  terminal_guard::hold_off_handled(held);
  ::sigprocmask(SIG_BLOCK, &held, &mask_before_replacement_);
  replacement_ = replacement;
  // From here the new table is the table in waiting: a signal no longer
  // removes it (and is held off until the replacement ends).
  unfinished_file::forget();
  files_->keep_open_until_replaced(replacement.new_file, replacement.table_file);
}

// A signal that came meanwhile is delivered here. Ctrl-C is ignored by
// then, as everywhere with the break check off.
void LinuxMachine::end_replacement() {
  replacement_.reset();
  files_->stop_keeping_open();
  ::sigprocmask(SIG_SETMASK, &mask_before_replacement_, nullptr);
}

// What outlives the process is put back: the terminal. The process's own
// signal dispositions go with it, or with the machine (its destructor).
void LinuxMachine::end_process(std::uint8_t) {
  leave_key_mode();
  terminal_->release();
}

VideoMode LinuxMachine::video_mode() {
  VideoMode mode;
  mode.columns = static_cast<std::uint8_t>(terminal_->width());
  return mode;
}

}  // namespace quorvel::host
