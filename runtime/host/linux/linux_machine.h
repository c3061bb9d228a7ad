#pragma once
// The machine on a Linux host: DOS file services over the host's files
// (host_files.h), the screen on the process's terminal (terminal.h), the
// keyboard on standard input, and program start through the host, with a
// built-in command interpreter standing in for the DOS one.

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host/linux/host_files.h"
#include "runtime/host/linux/terminal.h"
#include "runtime/machine.h"

namespace quorvel::host {

class LinuxMachine final : public Machine {
 public:
  // The key prompt ends after this long without a key, so that a caller
  // gone without a hang-up does not hold the node.
  static constexpr std::chrono::milliseconds default_key_wait_limit = std::chrono::minutes(5);

  // arguments: the program's arguments, without its name. turn_wait: how
  // long a run waits for another run's turn at the table's directory.
  explicit LinuxMachine(const std::vector<std::string>& arguments = {},
                        std::chrono::milliseconds turn_wait = default_turn_wait,
                        std::chrono::milliseconds key_wait_limit = default_key_wait_limit);
  ~LinuxMachine() override;
  LinuxMachine(const LinuxMachine&) = delete;
  LinuxMachine& operator=(const LinuxMachine&) = delete;

  DosReply open_file(std::string_view path, Access access) override;
  DosReply create_file(std::string_view path) override;
  // A new file made while the table is replaced (signals held off) is one
  // the run puts in the table's place: no signal may remove it after.
  DosReply create_new_file(std::string_view path) override {
    return files_->create_new_file(path, !replacement_);
  }
  DosReply finish_new_file_like(Handle handle, Handle model) override {
    return files_->finish_new_file_like(handle, model);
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
  DosReply close_file(Handle handle) override;
  DosReply read_file(Handle handle, std::span<Byte> buffer) override;
  std::span<const Byte> held_ahead(Handle handle) override { return files_->held_ahead(handle); }
  void take_held(Handle handle, std::size_t count) override { files_->take_held(handle, count); }
  DosReply write_file(Handle handle, std::span<const Byte> bytes) override;
  DosReply commit_file(Handle handle) override;
  DosReply device_information(Handle handle) override;
  DosReply set_raw_mode(Handle handle) override;
  std::uint16_t extended_error() override;
  void reset_disk() override;
  char current_drive() override;
  std::optional<std::string> current_directory(char drive) override;
  DosReply delete_file(std::string_view path) override;
  DosReply rename_file(std::string_view old_path,
                       std::string_view new_path) override;
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only) override {
    return files_->remove_entry(path, only);
  }
  DosReply sync_directory(std::string_view path) override {
    return files_->sync_directory(path);
  }
  // The replacement's own step is also refused for a table written to
  // since the run read it, and tells why it was refused.
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file) override {
    const bool the_replacement = replacement_ && replacement_->table_file == table_file;
    return files_->replace_file(new_path, table_path, new_file, table_file,
                                the_replacement ? replacement_->table_version : std::nullopt,
                                the_replacement ? &replacement_->refused : nullptr,
                                the_replacement ? &replacement_->left_aside : nullptr);
  }
  std::optional<Likeness> compare_files(Handle model, Handle other) override {
    return files_->compare_files(model, other);
  }
  bool open_files_may_be_replaced() override { return true; }
  std::optional<bool> program_failed() override { return last_program_failed_; }
  std::string host_path(std::string_view dos_path) override {
    return files_->host_path(dos_path);
  }
  // A line that found no free handle for its socket is sent again once
  // the turn's lock file is let go.
  void log_diagnostic(std::string_view line) override;
  DosReply take_turn(std::string_view path, std::string_view permissions_from) override {
    return files_->take_turn(path, permissions_from);
  }
  DosReply confirm_turn() override { return files_->confirm_turn(); }
  void let_go_turn() override;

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
  std::uint16_t load_and_execute(std::string_view program,
                                 const LoadBlock& block) override;
  void end_process(std::uint8_t status) override;
  void begin_replacement(const Replacement& replacement) override;
  Replacement* replacement() override { return replacement_ ? &*replacement_ : nullptr; }
  void end_replacement() override;

  VideoMode video_mode() override;
  std::optional<int> video_rows() override { return terminal_->height(); }
  ScreenPosition cursor_position() override { return terminal_->cursor_position(); }
  std::uint16_t cursor_shape() override { return terminal_->cursor_shape(); }
  void set_cursor_shape(std::uint16_t shape) override {
    terminal_->set_cursor_shape(shape);
  }
  void set_cursor_position(ScreenPosition at) override {
    terminal_->set_cursor_position(at);
  }
  void scroll_up(ScreenRect window, int lines, std::uint8_t) override {
    terminal_->scroll_up(window, lines);
  }
  void write_character(Byte character, std::uint8_t, int count) override {
    terminal_->write_character(character, count);
  }
  void store_cells(ScreenPosition at, std::span<const Byte> characters,
                   std::uint8_t) override {
    terminal_->store_cells(
        at, {reinterpret_cast<const char*>(characters.data()), characters.size()});
  }

 private:
  std::uint16_t start_host_program(std::string_view program,
                                   const LoadBlock& block);
  bool keyboard_is_ours() const;
  void catch_hang_up_at_prompt();
  void enter_key_mode();
  void leave_key_mode();

  // First of all: no file the door opens may take a standard handle's number.
  bool standard_handles_open_;
  std::string tail_;
  std::unique_ptr<HostFiles> files_;
  std::unique_ptr<Terminal> terminal_;
  // SIGINT's disposition as found, read when first needed.
  const struct sigaction& found_sigint();
  void ignore_interrupts();

  bool break_check_ = true;
  bool interrupts_ignored_ = false;
  bool hang_up_caught_ = false;
  std::optional<struct sigaction> found_sigint_;
  struct sigaction found_sigpipe_ {};
  struct sigaction found_sigxfsz_ {};
  std::chrono::milliseconds key_wait_limit_;
  std::optional<termios> key_mode_saved_;  // the terminal before the key wait
  sigset_t found_mask_{};           // the signal mask at start, for programs run
  sigset_t mask_before_replacement_{};  // put back when the replacement ends
  std::optional<Replacement> replacement_;
  std::optional<bool> last_program_failed_;  // see program_failed
  std::optional<std::string> unsent_log_line_;
};

}  // namespace quorvel::host
