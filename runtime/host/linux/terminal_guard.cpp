#include "runtime/host/linux/terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/host/linux/unfinished_file.h"

namespace quorvel::host::terminal_guard {

namespace {

constexpr int handled_signals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGTSTP};
// Each signal's disposition as found, and whether the handler is ours, by
// the signal's number.
struct sigaction found_actions[NSIG];
bool installed[NSIG];

struct ModeRecord {
  bool active = false;
  int descriptor = -1;
  termios found{};
  termios door{};
};

struct Record {
  ModeRecord modes[2];
  int screen = -1;
  char put_back[512]{};
  std::size_t put_back_length = 0;
  char take[512]{};
  std::size_t take_length = 0;
};

// Two copies: the door writes the one the handlers do not read, then
// switches, so a handler always finds a whole record.
Record records[2];
volatile sig_atomic_t current = 0;

template <class Change>
void publish(Change change) {
  const int next = 1 - current;
  records[next] = records[current];
  change(records[next]);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  current = next;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void write_all(int descriptor, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a terminal that has hung up takes nothing
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void put_back(const Record& record) {
  if (record.screen >= 0) write_all(record.screen, record.put_back, record.put_back_length);
  for (const ModeRecord& modes : record.modes)
    if (modes.active) ::tcsetattr(modes.descriptor, TCSANOW, &modes.found);
}

void take_again(const Record& record) {
  for (const ModeRecord& modes : record.modes)
    if (modes.active) ::tcsetattr(modes.descriptor, TCSANOW, &modes.door);
  if (record.screen >= 0) write_all(record.screen, record.take, record.take_length);
}

// Only async-signal-safe calls from here on.
void on_signal(int signal) {
  const int saved_errno = errno;
  put_back(records[current]);
  // A stop is no end: what the door is writing stays for when it goes on.
  if (signal != SIGTSTP) unfinished_file::remove_now();
  struct sigaction ours {}, by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(signal, &by_default, &ours);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  // The signal takes its course now: the door ends, or stops here.
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
  // Only a stopped door comes back, when it is continued.
  ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
  ::sigaction(signal, &ours, nullptr);
  take_again(records[current]);
  errno = saved_errno;
}

void copy_bytes(char (&to)[512], std::size_t& length, std::string_view bytes) {
  length = std::min(bytes.size(), sizeof to);
  if (length > 0) std::memcpy(to, bytes.data(), length);  // an empty view may hold no pointer
}

// The signals whose handlers are ours, to hold off together.
sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal)
    if (installed[signal]) sigaddset(&set, signal);
  return set;
}

// Each handler is set in the same call that reads what was there, and
// what was not the default is put back at once. The signals are held off
// meanwhile, so that none reaches a handler it was not meant for: one
// that came is then taken by what stands when they are let through (a
// signal put back to be ignored is dropped).
template <class Signals>
sigset_t install_for(const Signals& signals) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  action.sa_mask = handled_set();
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  sigset_t found_mask;
  sigemptyset(&found_mask);
  const bool held = ::sigprocmask(SIG_BLOCK, &action.sa_mask, &found_mask) == 0;
  if (!held) ::sigprocmask(SIG_BLOCK, nullptr, &found_mask);
  for (int signal : signals) {
    if (installed[signal] || ::sigaction(signal, &action, &found_actions[signal]) != 0) continue;
    const bool by_default = !(found_actions[signal].sa_flags & SA_SIGINFO) &&
                            found_actions[signal].sa_handler == SIG_DFL;
    if (by_default)
      installed[signal] = true;
    else
      ::sigaction(signal, &found_actions[signal], nullptr);
  }
  if (held) ::sigprocmask(SIG_SETMASK, &found_mask, nullptr);
  return found_mask;
}

}  // namespace

sigset_t install_handlers() { return install_for(handled_signals); }

void install_ending_handlers() {
  // Every other signal whose default action ends the process; SIGKILL
  // cannot be caught.
  std::vector<int> ending = {SIGINT,  SIGALRM, SIGUSR1,   SIGUSR2, SIGPIPE, SIGIO,
                             SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR,
                             SIGSYS,  SIGTRAP, SIGABRT,   SIGILL,  SIGFPE,  SIGSEGV, SIGBUS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ending.push_back(signal);
  install_for(ending);
}

void hold_off_handled(sigset_t& signals) {
  for (int signal = 1; signal < NSIG; ++signal)
    if (installed[signal]) sigaddset(&signals, signal);
}

void put_back_handlers() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!installed[signal]) continue;
    ::sigaction(signal, &found_actions[signal], nullptr);
    installed[signal] = false;
  }
  publish([](Record& record) { record = Record{}; });
}

void record_modes(ModeSlot slot, int descriptor, const termios& found, const termios& door) {
  publish([&](Record& record) {
    record.modes[static_cast<int>(slot)] = {true, descriptor, found, door};
  });
}

void forget_modes(ModeSlot slot) {
  publish([&](Record& record) { record.modes[static_cast<int>(slot)] = ModeRecord{}; });
}

void record_screen(int descriptor, std::string_view put_back_bytes, std::string_view take) {
  publish([&](Record& record) {
    record.screen = descriptor;
    copy_bytes(record.put_back, record.put_back_length, put_back_bytes);
    copy_bytes(record.take, record.take_length, take);
  });
}

}  // namespace quorvel::host::terminal_guard
