#pragma once
// The two ways a run ends, the fatal error report, and the checks made when
// the program starts. A normal end and every run-time error leave through
// finish_run, which runs the end-of-run routine (the file layer closes every
// channel there), lets the directory's turn go, writes the error's report
// and shows the key prompt after it on the console, puts back what the
// start changed and ends the process.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "runtime/console.h"
#include "runtime/diagnostics.h"
#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

// The module name field of the report: eight characters, blank-padded.
inline constexpr std::string_view module_name_field = "QUORV14 ";

// Exit statuses. The door once ended every run with 0, so a batch file
// could not tell a failed run from a good one; a run-time error now ends
// with its number instead (53 after "File not found").
inline constexpr std::uint8_t exit_normal = 0;
inline constexpr std::uint8_t exit_start_up_failure = 255;
std::uint8_t exit_status_for(RuntimeError key);

// The report's location text: "SSSS:OOOO" in upper-case hexadecimal.
std::string location_text(CodeLocation where);

class Termination {
 public:
  explicit Termination(Machine& machine) : machine_(machine) {}

  // The console exists from the start's step that reads it on.
  void attach_console(Console& console) { console_ = &console; }
  // The break check as found at start, put back at the end.
  void save_break_check(bool on) { saved_break_check_ = on; }
  bool break_check_at_start() const { return saved_break_check_.value_or(true); }
  // The end-of-run routine slot; empty until the file layer fills it.
  void set_end_of_run_routine(std::function<void()> routine) {
    end_of_run_ = std::move(routine);
  }

  // A routine a step of the program leaves for an end after an error, run
  // once the channels are closed (so that a file it removes is no longer
  // open); the step takes it back when it is no longer wanted. It must not
  // raise an error.
  void set_error_cleanup(std::function<void()> routine) {
    error_cleanup_ = std::move(routine);
  }
  void clear_error_cleanup() { error_cleanup_ = nullptr; }

  // What the run is doing, for the system log line of a failed run.
  Diagnostics& diagnostics() { return diagnostics_; }

  // The report of the error a run ends with (and of one met while its
  // channels are closed), written by finish_run in that order once the
  // files are closed, cleaned up and the turn let go: a terminal that
  // takes nothing meanwhile (a caller's Ctrl-S) holds no other node's run.
  void report_at_end(RuntimeError key, CodeLocation where);
  // Writes the report now.
  void fatal_report(RuntimeError key, CodeLocation where);
  // Reports a failure of the lowest layer (9A00h to 9A0Fh) and ends with 255.
  std::uint8_t base_layer_failure(RuntimeError key);
  // Ends the run; returns the exit status given to the machine.
  std::uint8_t finish_run(std::optional<RuntimeError> error);
  std::uint8_t end_program() { return finish_run(std::nullopt); }

 private:
  std::uint8_t finish(std::optional<RuntimeError> error, std::uint8_t status);
  void write(std::string_view bytes);
  void line_end();
  void key_prompt();

  Machine& machine_;
  Console* console_ = nullptr;
  std::optional<bool> saved_break_check_;
  std::function<void()> end_of_run_;
  std::function<void()> error_cleanup_;
  Diagnostics diagnostics_;
  bool logged_ = false;
  struct Report {
    RuntimeError key;
    CodeLocation where;
  };
  std::vector<Report> reports_;
};

}  // namespace quorvel
