#pragma once
// The fake machine: a modelled PC for tests. Every answer the program may
// get from the machine can be set here, and every effect can be read back:
// the bytes that reached standard output, the cells of the screen, the
// cursor, the commands that were started, the exit status.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "runtime/machine.h"
#include "tests/fake/fake_disk.h"

namespace quorvel::testing {

struct Cell {
  Byte character = ' ';
  std::uint8_t attribute = 0x07;
};

struct ExecutedProgram {
  std::string program;
  LoadBlock block;
};

class FakeMachine : public Machine {
 public:
  FakeMachine(int width = 80, int height = 25);

  // ---- what the machine answers ------------------------------------------
  FakeDisk disk;
  DosVersion version{5, 0};
  std::string tail = "\r";
  std::vector<std::string> environment;  // "NAME=value", in order
  bool stdout_redirected = false;
  bool stdin_redirected = false;
  bool stack_ok = true;
  bool floating_point_ok = true;
  VideoMode mode;
  std::optional<int> rows_answer;  // video_rows(); nothing: no EGA/VGA
  std::uint16_t shape = 0x0607;
  std::deque<Byte> typed_ahead;          // discarded by the key wait
  std::deque<Byte> keys{0x0D};           // handed out by the key wait
  std::uint16_t execute_result = 0;
  // Runs in place of a started program (after it is logged).
  std::function<void(FakeMachine&, const ExecutedProgram&)> on_execute;

  // ---- what the program did ----------------------------------------------
  std::string output;  // bytes of standard output, in order
  int output_writes = 0;  // DOS calls that wrote them
  std::vector<Cell> cells;         // width * height, row by row
  ScreenPosition cursor;
  bool break_on = true;
  bool software_floating_point = false;
  int key_waits = 0;
  int pauses = 0;
  std::vector<ExecutedProgram> executed;
  std::optional<std::uint8_t> exit_status;
  std::vector<std::string> permissions_given;  // "handle <- handle model"
  bool turn_let_go = false;
  std::vector<std::string> logged;  // lines for the system log
  std::optional<Replacement> replacing;  // from begin to end_replacement
  int replacements = 0;  // replacements begun
  std::vector<std::string> screen_calls;  // a line per video service call

  int width() const { return mode.columns; }
  int height() const { return height_; }
  Cell& cell(int row, int column);
  std::string row_text(int row) const;  // the characters of one row
  bool cursor_hidden() const { return (shape & 0x2000) != 0; }
  void fill_screen(Byte character);

  // ---- Machine ---------------------------------------------------------------
  DosReply open_file(std::string_view path, Access access) override;
  DosReply create_file(std::string_view path) override;
  DosReply close_file(Handle handle) override;
  DosReply read_file(Handle handle, std::span<Byte> buffer) override;
  std::span<const Byte> held_ahead(Handle handle) override { return disk.held_ahead(handle); }
  void take_held(Handle handle, std::size_t count) override { disk.take_held(handle, count); }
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
  DosReply create_new_file(std::string_view path) override { return disk.create_new_file(path); }
  DosReply finish_new_file_like(Handle handle, Handle model) override {
    permissions_given.push_back(std::to_string(handle) + " <- handle " + std::to_string(model));
    disk.finish_new_file(handle);
    return DosReply::ok(0);
  }
  std::optional<FileIdentity> handle_identity(Handle handle) override {
    return disk.handle_identity(handle);
  }
  std::optional<FileVersion> handle_version(Handle handle, VersionAt when) override {
    return disk.handle_version(handle, when);
  }
  std::optional<EntryStatus> entry_status(std::string_view path) override {
    return disk.entry_status(path);
  }
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only) override {
    return disk.remove_entry(path, only);
  }
  DosReply sync_directory(std::string_view path) override { return disk.sync_directory(path); }
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file) override {
    return disk.replace_file(new_path, table_path, new_file, table_file);
  }
  DosReply take_turn(std::string_view path, std::string_view) override {
    return disk.take_turn(path);
  }
  DosReply confirm_turn() override { return disk.confirm_turn(); }
  void let_go_turn() override {
    turn_let_go = true;
    disk.turns_held.clear();
  }

  DosVersion dos_version() override { return version; }
  std::string command_tail() override { return tail; }
  std::vector<std::string> environment_entries(std::string_view beginning) override;
  bool break_check() override { return break_on; }
  void set_break_check(bool on) override { break_on = on; }
  void console_output(Byte byte) override;
  Byte flush_keyboard_and_wait_key() override;
  void pause_briefly() override { ++pauses; }
  bool stack_fits() override { return stack_ok; }
  bool set_up_floating_point(bool software) override;
  std::uint16_t load_and_execute(std::string_view program,
                                 const LoadBlock& block) override;
  void end_process(std::uint8_t status) override { exit_status = status; }
  std::string host_path(std::string_view dos_path) override { return std::string(dos_path); }
  void log_diagnostic(std::string_view line) override { logged.emplace_back(line); }
  void begin_replacement(const Replacement& replacement) override;
  Replacement* replacement() override { return replacing ? &*replacing : nullptr; }
  void end_replacement() override;

  VideoMode video_mode() override { return mode; }
  std::optional<int> video_rows() override { return rows_answer; }
  ScreenPosition cursor_position() override { return cursor; }
  std::uint16_t cursor_shape() override { return shape; }
  void set_cursor_shape(std::uint16_t new_shape) override;
  void set_cursor_position(ScreenPosition at) override;
  void scroll_up(ScreenRect window, int lines,
                 std::uint8_t attribute) override;
  void write_character(Byte character, std::uint8_t attribute,
                       int count) override;
  void store_cells(ScreenPosition at, std::span<const Byte> characters,
                   std::uint8_t attribute) override;

 private:
  void teletype(Byte byte);  // how DOS shows a console byte on the screen
  int height_;
};

}  // namespace quorvel::testing
