#pragma once
// The machine as the sysop's tool sees it: the host's files, turn and
// commands as the door has them, but no screen. The tool's output goes to
// standard output and its messages to standard error as plain text, so no
// video service reaches the host's terminal, standard input and output
// count as redirected (the run-time then never waits for a key), and the
// table is put in place by the run-time's own del and ren (a COMSPEC in
// the sysop's environment is not the door's). What the built-in commands
// say is dropped (the tool's own line says a failure); the system log is
// the door's, not the tool's.
// Every service is named here, handed to the host or answered by the tool's
// own rule: none reaches the host by being left out.
// Ctrl-C ends the tool as SIGTERM does: the break check the run-time turns
// off (which has the host ignore SIGINT, for the door's commands) is kept
// here and never reaches the host. Once a removal's replacement begins,
// the removal is done whatever comes: the signals that would end the tool
// are held off from there (SignalHold) to the end of the run, when main
// lets them through after the report.

#include <functional>
#include <utility>

#include "runtime/machine.h"

namespace quorvel::quorvtab {

inline constexpr Handle standard_error = 2;

// How the host holds off the signals that would end the tool, and lets
// them through again.
struct SignalHold {
  std::function<void()> hold, let_through;
};

class ToolMachine final : public Machine {
 public:
  explicit ToolMachine(Machine& host, SignalHold signals = {})
      : host_(host), signals_(std::move(signals)), break_check_(host.break_check()) {}

  DosReply open_file(std::string_view path, Access access) override {
    return host_.open_file(path, access);
  }
  DosReply create_file(std::string_view path) override { return host_.create_file(path); }
  DosReply create_new_file(std::string_view path) override { return host_.create_new_file(path); }
  DosReply finish_new_file_like(Handle handle, Handle model) override {
    return host_.finish_new_file_like(handle, model);
  }
  std::optional<FileIdentity> handle_identity(Handle handle) override {
    return host_.handle_identity(handle);
  }
  std::optional<FileVersion> handle_version(Handle handle, VersionAt when) override {
    return host_.handle_version(handle, when);
  }
  std::optional<EntryStatus> entry_status(std::string_view path) override {
    return host_.entry_status(path);
  }
  std::optional<Likeness> compare_files(Handle model, Handle other) override {
    return host_.compare_files(model, other);
  }
  bool open_files_may_be_replaced() override { return host_.open_files_may_be_replaced(); }
  DosReply close_file(Handle handle) override { return host_.close_file(handle); }
  DosReply read_file(Handle handle, std::span<Byte> buffer) override {
    return host_.read_file(handle, buffer);
  }
  DosReply write_file(Handle handle, std::span<const Byte> bytes) override {
    return host_.write_file(handle, bytes);
  }
  std::span<const Byte> held_ahead(Handle handle) override { return host_.held_ahead(handle); }
  void take_held(Handle handle, std::size_t count) override { host_.take_held(handle, count); }
  DosReply commit_file(Handle handle) override { return host_.commit_file(handle); }
  DosReply device_information(Handle handle) override;
  DosReply set_raw_mode(Handle handle) override { return host_.set_raw_mode(handle); }
  std::uint16_t extended_error() override { return host_.extended_error(); }
  void reset_disk() override { host_.reset_disk(); }
  char current_drive() override { return host_.current_drive(); }
  std::optional<std::string> current_directory(char drive) override {
    return host_.current_directory(drive);
  }
  DosReply delete_file(std::string_view path) override { return host_.delete_file(path); }
  DosReply rename_file(std::string_view old_path, std::string_view new_path) override {
    return host_.rename_file(old_path, new_path);
  }
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only) override {
    return host_.remove_entry(path, only);
  }
  DosReply sync_directory(std::string_view path) override { return host_.sync_directory(path); }
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file) override {
    return host_.replace_file(new_path, table_path, new_file, table_file);
  }
  DosReply take_turn(std::string_view path, std::string_view permissions_from) override {
    return host_.take_turn(path, permissions_from);
  }
  DosReply confirm_turn() override { return host_.confirm_turn(); }
  void let_go_turn() override { host_.let_go_turn(); }

  DosVersion dos_version() override { return host_.dos_version(); }
  std::string command_tail() override { return "\r"; }
  // Never COMSPEC: the shell finds the interpreter through this.
  std::vector<std::string> environment_entries(std::string_view beginning) override;
  bool break_check() override { return break_check_; }
  void set_break_check(bool on) override { break_check_ = on; }
  void console_output(Byte byte) override;
  Byte flush_keyboard_and_wait_key() override { return 0; }
  void pause_briefly() override {}
  bool stack_fits() override { return true; }
  bool set_up_floating_point(bool software) override {
    return host_.set_up_floating_point(software);
  }
  std::uint16_t load_and_execute(std::string_view program, const LoadBlock& block) override;
  std::optional<bool> program_failed() override { return host_.program_failed(); }
  void end_process(std::uint8_t status) override { host_.end_process(status); }
  void begin_replacement(const Replacement& replacement) override {
    if (signals_.hold) signals_.hold();
    host_.begin_replacement(replacement);
  }
  // What a replacement held off, from its start to here.
  void let_held_signals_through() {
    if (signals_.let_through) signals_.let_through();
  }
  Replacement* replacement() override { return host_.replacement(); }
  void end_replacement() override { host_.end_replacement(); }

  std::string host_path(std::string_view dos_path) override { return host_.host_path(dos_path); }
  void log_diagnostic(std::string_view) override {}

  VideoMode video_mode() override { return {}; }
  std::optional<int> video_rows() override { return 25; }
  ScreenPosition cursor_position() override { return {}; }
  std::uint16_t cursor_shape() override { return 0x0607; }
  void set_cursor_shape(std::uint16_t) override {}
  void set_cursor_position(ScreenPosition) override {}
  void scroll_up(ScreenRect, int, std::uint8_t) override {}
  void write_character(Byte, std::uint8_t, int) override {}
  void store_cells(ScreenPosition, std::span<const Byte>, std::uint8_t) override {}

 private:
  Machine& host_;
  SignalHold signals_;
  bool break_check_;
};

// Writes the whole text to a standard handle; a reader that went away
// (a closed pipe) ends the writing without an error.
void write_all(Machine& machine, Handle handle, std::string_view text);

}  // namespace quorvel::quorvtab
