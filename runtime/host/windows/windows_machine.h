#pragma once
// The machine on a Windows host: DOS file services over the Win32 file API
// (windows_files.h), the screen on the console (windows_console.h), the
// keyboard on the console's input, and program start with CreateProcess;
// the built-in command interpreter stands in for \COMMAND.COM when COMSPEC
// names no interpreter of the host's.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host/windows/windows_console.h"
#include "runtime/host/windows/windows_files.h"
#include "runtime/machine.h"

namespace quorvel::host {

class WindowsMachine final : public Machine {
 public:
  // arguments: the program's arguments, without its name. turn_wait: how
  // long a run waits for another run's turn at the table's directory.
  explicit WindowsMachine(const std::vector<std::string>& arguments = {},
                          std::chrono::milliseconds turn_wait = default_turn_wait);
  // end_process clears break_handler_installed_, so the handler is not removed a second time here.
  ~WindowsMachine() override;
  WindowsMachine(const WindowsMachine&) = delete;
  WindowsMachine& operator=(const WindowsMachine&) = delete;

  DosReply open_file(std::string_view path, Access access) override {
    return files_->open_file(path, access);
  }
  DosReply create_file(std::string_view path) override { return files_->create_file(path); }
  DosReply create_new_file(std::string_view path) override {
    return files_->create_new_file(path);
  }
  DosReply finish_new_file_like(Handle handle, Handle) override {
    files_->finish_new_file(handle, {});
    return DosReply::ok(0);
  }
  std::optional<FileIdentity> handle_identity(Handle handle) override {
    return files_->handle_identity(handle);
  }
  std::optional<FileVersion> handle_version(Handle handle, VersionAt when) override {
    return files_->handle_version(handle, when);
  }
  std::optional<EntryStatus> entry_status(std::string_view path) override {
    return files_->entry_status(path);
  }
  DosReply close_file(Handle handle) override { return files_->close_file(handle); }
  DosReply read_file(Handle handle, std::span<Byte> buffer) override {
    return files_->read_file(handle, buffer);
  }
  DosReply write_file(Handle handle, std::span<const Byte> bytes) override {
    return files_->write_file(handle, bytes);
  }
  // Windows reads nothing ahead for the program to take where it is.
  std::span<const Byte> held_ahead(Handle) override { return {}; }
  void take_held(Handle, std::size_t) override {}
  DosReply commit_file(Handle handle) override { return files_->commit_file(handle); }
  DosReply device_information(Handle handle) override {
    return files_->device_information(handle);
  }
  DosReply set_raw_mode(Handle handle) override { return files_->set_raw_mode(handle); }
  std::uint16_t extended_error() override { return files_->extended_error(); }
  void reset_disk() override { files_->reset_disk(); }
  char current_drive() override { return files_->current_drive(); }
  std::optional<std::string> current_directory(char drive) override {
    return files_->current_directory(drive);
  }
  DosReply delete_file(std::string_view path) override { return files_->delete_file(path); }
  DosReply rename_file(std::string_view old_path, std::string_view new_path) override {
    return files_->rename_file(old_path, new_path);
  }
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only) override {
    return files_->remove_entry(path, only);
  }
  // NTFS journals its directories, and renames are written through.
  DosReply sync_directory(std::string_view) override { return DosReply::ok(); }
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file) override {
    return files_->replace_file(new_path, table_path, new_file, table_file);
  }
  DosReply take_turn(std::string_view path, std::string_view permissions_from) override {
    return files_->take_turn(path, permissions_from);
  }
  DosReply confirm_turn() override { return files_->confirm_turn(); }
  void let_go_turn() override { files_->let_go_turn(); }
  // A DOS path is already a path this host knows; the sysop's log line has
  // no system log here yet, and is passed over.
  std::string host_path(std::string_view dos_path) override { return std::string(dos_path); }
  void log_diagnostic(std::string_view) override {}

  DosVersion dos_version() override { return {5, 0}; }
  std::string command_tail() override { return tail_; }
  std::vector<std::string> environment_entries(std::string_view beginning) override;
  bool break_check() override { return break_check_; }
  void set_break_check(bool on) override;
  void console_output(Byte byte) override;
  Byte flush_keyboard_and_wait_key() override;
  void pause_briefly() override;
  bool stack_fits() override { return true; }
  bool set_up_floating_point(bool software) override;
  std::uint16_t load_and_execute(std::string_view program, const LoadBlock& block) override;
  void end_process(std::uint8_t status) override;
  void begin_replacement(const Replacement& replacement) override;
  Replacement* replacement() override { return replacement_ ? &*replacement_ : nullptr; }
  void end_replacement() override;

  // Only the columns come from the console; mode 3, page 0 and text_mode keep VideoMode's
  // defaults.
  VideoMode video_mode() override;
  std::optional<int> video_rows() override { return console_->height(); }
  ScreenPosition cursor_position() override { return console_->cursor_position(); }
  std::uint16_t cursor_shape() override { return console_->cursor_shape(); }
  void set_cursor_shape(std::uint16_t shape) override { console_->set_cursor_shape(shape); }
  void set_cursor_position(ScreenPosition at) override { console_->set_cursor_position(at); }
  void scroll_up(ScreenRect window, int lines, std::uint8_t attribute) override {
    console_->scroll_up(window, lines, attribute);
  }
  void write_character(Byte character, std::uint8_t attribute, int count) override {
    console_->write_character(character, attribute, count);
  }
  void store_cells(ScreenPosition at, std::span<const Byte> characters,
                   std::uint8_t attribute) override {
    console_->store_cells(at, characters, attribute);
  }

 private:
  // The length byte decides what is passed on: length 6, "/C DIR" and CR append just "/C DIR"
  // after the quoted program path. ERROR_INTERNAL_ERROR is tried five times at most, with sleeps
  // of 20, 40, 60 and 80 ms between.
  std::uint16_t start_host_program(std::string_view program, const LoadBlock& block);

  // The arguments joined by single spaces, then CR; with no arguments it is the CR alone.
  std::string tail_;
  std::unique_ptr<WindowsFiles> files_;
  std::unique_ptr<WindowsConsole> console_;
  bool break_check_ = true;
  // Tracks set_break_check's registration only; load_and_execute reads it to decide whether to
  // register the handler for the length of one command, and leaves it unchanged.
  bool break_handler_installed_ = false;
  std::optional<Replacement> replacement_;
};

}  // namespace quorvel::host
