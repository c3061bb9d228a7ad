#include "runtime/host/linux/terminal_guard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/host/linux/retrying.h"
#include "runtime/host/linux/unfinished_file.h"

namespace quorvel::host::terminal_guard {

namespace {

// Those that end the door and come from outside it; SIGTSTP stops it.
constexpr int outside_signals[] = {SIGHUP,  SIGQUIT,   SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
                                   SIGSTKFLT,
#endif
};
// Those of a fault of the door's own.
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// Each signal's disposition as found, and whether the handler is ours, by
// the signal's number.
struct sigaction found_actions[NSIG];
bool installed[NSIG];

// The signals the door guards: the real-time ones, whose default ends the
// process too, are known only at run time.
std::vector<int> guarded_signals() {
  std::vector<int> signals(std::begin(outside_signals), std::end(outside_signals));
  signals.insert(signals.end(), std::begin(fault_signals), std::end(fault_signals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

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
  std::size_t budget = 0;
};

// Two copies: the door writes the one the handlers do not read, then
// switches, so a handler always finds a whole record.
Record records[2];
volatile sig_atomic_t current = 0;
// Written by the handlers only (one at a time: each holds the others off).
volatile sig_atomic_t handlers_sent = 0;
volatile sig_atomic_t handed_back = 0;

template <class Change>
void publish(Change change) {
  const int next = 1 - current;
  records[next] = records[current];
  change(records[next]);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  current = next;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// What the terminal takes within a second of waiting: one that takes
// nothing (stopped by the caller's Ctrl-S, or gone) holds no handler.
std::size_t write_all(int descriptor, const char* bytes, std::size_t length) {
  std::size_t written = 0;
  while (written < length) {
    pollfd ready{descriptor, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, 1000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || !(ready.revents & POLLOUT)) break;
    const ssize_t n = ::write(descriptor, bytes + written, length - written);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // a terminal that has hung up takes nothing
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void put_back(const Record& record) {
  if (record.screen >= 0 && !handed_back)
    handlers_sent =
        handlers_sent + static_cast<int>(write_all(record.screen, record.put_back, record.put_back_length));
  for (const ModeRecord& modes : record.modes)
    if (modes.active) ::tcsetattr(modes.descriptor, TCSANOW, &modes.found);
}

// The screen is taken again only where that, and a later putting back,
// keeps the run within its bound; else it stays handed back for good.
void take_again(const Record& record) {
  for (const ModeRecord& modes : record.modes)
    if (modes.active) ::tcsetattr(modes.descriptor, TCSANOW, &modes.door);
  if (record.screen < 0 || handed_back || record.take_length == 0) return;
  if (static_cast<std::size_t>(handlers_sent) + record.take_length > record.budget) {
    handed_back = 1;
    return;
  }
  handlers_sent = handlers_sent + static_cast<int>(write_all(record.screen, record.take, record.take_length));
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
  sigset_t held_set = signals_from_outside(), found_mask;
  sigorset(&held_set, &held_set, &action.sa_mask);
  sigemptyset(&found_mask);
  const bool held = ::sigprocmask(SIG_BLOCK, &held_set, &found_mask) == 0;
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

sigset_t signals_from_outside() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  for (int signal : outside_signals) sigaddset(&signals, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
  return signals;
}

sigset_t install_handlers() { return install_for(guarded_signals()); }

void install_ending_handlers() {
  // Also Ctrl-C, which the door takes otherwise. SIGPIPE and SIGXFSZ stay
  // ignored, as the host layer set them: a closed pipe is a write's EPIPE
  // (quiet, as "| head" wants) and a file-size limit a short write (61).
  // SIGKILL, and the two signals the C library keeps for itself below the
  // real-time ones, cannot be caught.
  std::vector<int> ending = guarded_signals();
  ending.push_back(SIGINT);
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

void record_budget(std::size_t bytes) {
  publish([&](Record& record) { record.budget = bytes; });
}

std::size_t sent_by_handlers() { return static_cast<std::size_t>(handlers_sent); }

bool screen_left_handed_back() { return handed_back != 0; }

}  // namespace quorvel::host::terminal_guard
