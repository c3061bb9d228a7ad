#include "runtime/termination.h"

#include <string>
#include <utility>

#include "runtime/messages.h"

namespace quorvel {

std::uint8_t exit_status_for(RuntimeError key) {
  if (key < 0x100) return static_cast<std::uint8_t>(key);
  if ((key >> 8) == 0x10) return static_cast<std::uint8_t>(key & 0xFF);
  return exit_start_up_failure;
}

std::string location_text(CodeLocation where) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint16_t group : {where.segment, where.offset}) {
    if (!text.empty()) text += ':';
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(group >> shift) & 0xF];
  }
  return text;
}

// Before the console is read at start, DOS output goes straight out.
void Termination::write(std::string_view bytes) {
  if (console_) {
    console_->write_through_dos(bytes);
    return;
  }
  for (char c : bytes) machine_.console_output(static_cast<Byte>(c));
}

void Termination::line_end() {
  if (console_) {
    console_->dos_line_end();
    return;
  }
  machine_.console_output(0x0D);
  machine_.console_output(0x0A);
}

void Termination::fatal_report(RuntimeError key, CodeLocation where) {
  line_end();
  write(message_text(key));
  if (key < error::first_start_up_error) {
    write(message_text(error::report_in));
    write(message_text(error::report_module));
    write(module_name_field);
    write(message_text(error::report_at_address));
    write(location_text(where));
  }
  line_end();
}

void Termination::report_at_end(RuntimeError key, CodeLocation where) {
  reports_.push_back({key, where});
}

std::uint8_t Termination::base_layer_failure(RuntimeError key) {
  write(message_text(error::base_layer_prefix));
  write(message_text(key));
  machine_.log_diagnostic(diagnostics_.line_for(machine_, key));
  machine_.end_process(exit_start_up_failure);
  return exit_start_up_failure;
}

std::uint8_t Termination::finish_run(std::optional<RuntimeError> error) {
  return finish(error, error ? exit_status_for(*error) : exit_normal);
}

std::uint8_t Termination::finish(std::optional<RuntimeError> error,
                                 std::uint8_t status) {
  // One line for the cause, before anything else can go wrong.
  if (error && !logged_) {
    logged_ = true;
    machine_.log_diagnostic(diagnostics_.line_for(machine_, *error));
  }
  if (end_of_run_) {
    try {
      end_of_run_();
    } catch (const RunTimeErrorRaised& second) {
      // The failed channel is already released, so this second pass ends.
      // The first error stays the run's exit status: it is the cause.
      report_at_end(second.key(), second.where());
      return finish(second.key(), error ? status : exit_status_for(second.key()));
    }
  }
  if (error && error_cleanup_) std::exchange(error_cleanup_, nullptr)();
  // A replacement an error ended is over once the cleanup has looked at
  // the files: only now may a signal held off meanwhile end the door.
  if (machine_.replacement()) machine_.end_replacement();
  // The files are closed and nothing more is changed: no other node's run
  // waits on this one while it waits on a person.
  machine_.let_go_turn();
  for (const Report& report : std::exchange(reports_, {})) fatal_report(report.key, report.where);
  if (error && *error < error::first_start_up_error && console_ &&
      !console_->state().stdin_redirected && !console_->state().stdout_redirected)
    key_prompt();
  if (console_) console_->restore();
  if (saved_break_check_) machine_.set_break_check(*saved_break_check_);
  machine_.end_process(status);
  return status;
}

void Termination::key_prompt() {
  line_end();
  write(message_text(error::key_prompt));
  machine_.pause_briefly();
  machine_.flush_keyboard_and_wait_key();
  line_end();
}

}  // namespace quorvel
