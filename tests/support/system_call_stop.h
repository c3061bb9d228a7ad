#pragma once
// Stops the real door at the entry of one of its system calls, runs an
// action while it stands there (another program changing the door's
// directory, say), then lets it run on untraced to its end: a test can so
// put the action between any two steps of a run, deterministically.
//
// The calls counted are the door's own, every one from its exec on, at
// their entry; in a sanitizer build, those the sanitizers' run-time makes
// itself are not the door's, and are neither counted nor stopped at. The
// programs it starts (the interpreter COMSPEC names) are neither traced
// nor counted; when the door is stopped while such a program still runs,
// that program is let end first, so the action always comes after it and
// a stop is the same in every run. Linux only (ptrace); a door run under
// qemu-user cannot be traced so.

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_process.h"

namespace quorvel::testing {

// The call the door was stopped at.
struct StoppedCall {
  int process = 0;   // the door's process id
  long index = 0;    // which call of the run, from 1
  long number = 0;   // the system call's number
  std::string name;  // "unlink"
  // The file the call names, relative to the door's directory when inside
  // it ("quorv.dat", "." for the directory); empty for calls on no file.
  std::string file;

  // "call 87, unlink quorv.dat"
  std::string text() const;
};

struct StoppedRun {
  DoorRun run;
  std::optional<StoppedCall> stop;  // none when the door ended before that call
  long calls = 0;  // the stop's index, or every call the door made when it ended first
};

using StopAction = std::function<void(const StoppedCall&)>;

// A call the door never reaches: the run counts all its calls.
inline constexpr long no_stop = std::numeric_limits<long>::max();

// Thrown when this machine lets no process be traced.
struct TracingRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the door as run_door does, stopped at its call'th system call for
// the action. Several may run at once, each from its own thread: the thread
// that starts a door is its tracer.
StoppedRun run_door_stopped_at(const std::filesystem::path& directory, DoorOptions options,
                               long call, const StopAction& action);

// What else the tracer does before the stop.
struct TracedRun {
  // The first call for which this answers true is the stop (none: the
  // door runs to its end).
  std::function<bool(const StoppedCall&)> stop_at;
  // Calls of these names answer the error (an errno value) without being
  // made, until the stop, as a file system that lacks the call would
  // answer. x86-64 only: elsewhere the run throws TracingRefused.
  std::vector<std::pair<std::string, int>> refused;
  // Any call before the stop for which this answers an error (an errno
  // value) answers it without being made: a call refused once, after
  // others of its name were made.
  std::function<int(const StoppedCall&)> refuse;
};

// The same, stopped at the first call the run's choice names.
StoppedRun run_door_traced(const std::filesystem::path& directory, DoorOptions options,
                           const TracedRun& traced, const StopAction& action);

// A choice of stop: the nth call (from 1) of the name whose file is the
// one named ("quorv.tmp", "." for the directory; empty: any).
std::function<bool(const StoppedCall&)> nth_call(const std::string& name, int nth,
                                                 const std::string& file = "");

// An action that runs a shell command in the directory (sh -c), as another
// program would.
StopAction shell_command(const std::filesystem::path& directory, const std::string& command);

}  // namespace quorvel::testing
