#pragma once
// The Windows host's DOS file services, over the Win32 file API. Drive
// letters are the host's own. File names go to Windows in the OEM code
// page, as DOS names are; each component of a DOS path is taken in its 8.3
// form, and a directory that has only a long name is reached through its
// DOS form (dos_names.h), as the current directory gives it. Win32 errors
// come back as the DOS refusals and critical errors they stand for.
//
// Handles are numbers of the file layer's own; 0, 1 and 2 are the
// process's standard handles.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/machine.h"
#include "runtime/turn_wait.h"

namespace quorvel::host {

// What a Win32 call was doing when it failed; the same error means
// different things to DOS in different services.
enum class WindowsOperation : std::uint8_t {
  open, create, read, write, close, remove, rename
};

// A Win32 failure as DOS reports it: the reply, and the extended error that
// function 59h gives for it.
struct WindowsFailure {
  DosReply reply;
  std::uint16_t extended_error = 0;
};

// The one translation of Win32 error codes (GetLastError) into DOS
// answers. A write that meets a full disk answers done: what was written
// counts, and the caller reports the short count.
WindowsFailure dos_failure_for_win32(std::uint32_t error_code,
                                     WindowsOperation operation);

class WindowsFiles {
 public:
  explicit WindowsFiles(std::chrono::milliseconds turn_wait = default_turn_wait);
  // Closes what the program left open (the channel layer closes its files
  // itself; this only keeps handles from leaking out of a test).
  ~WindowsFiles();
  WindowsFiles(const WindowsFiles&) = delete;
  WindowsFiles& operator=(const WindowsFiles&) = delete;

  DosReply open_file(std::string_view path, Access access);
  DosReply create_file(std::string_view path);
  // CREATE_NEW. Unfinished (marked with the temporary attribute) until
  // finish_new_file gives it the access rules and the hidden and system
  // attributes of the file at permissions_from.
  DosReply create_new_file(std::string_view path);
  void finish_new_file(Handle handle, std::string_view permissions_from);
  std::optional<FileIdentity> handle_identity(Handle handle);
  std::optional<FileVersion> handle_version(Handle handle, VersionAt when);
  std::optional<EntryStatus> entry_status(std::string_view path);
  DosReply close_file(Handle handle);
  DosReply read_file(Handle handle, std::span<Byte> buffer);
  DosReply write_file(Handle handle, std::span<const Byte> bytes);
  // Nothing is held back here: a commit only puts the file on the disk.
  DosReply commit_file(Handle handle);
  DosReply device_information(Handle handle);
  DosReply set_raw_mode(Handle handle);
  std::uint16_t extended_error() const { return last_extended_error_; }
  void reset_disk() {}  // writes go straight to Windows: nothing is held
  char current_drive();
  std::optional<std::string> current_directory(char drive);
  DosReply delete_file(std::string_view path);
  DosReply rename_file(std::string_view old_path, std::string_view new_path);
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only);
  // The new file's identity checked, then MoveFileEx replacing the table,
  // written through.
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file);
  // The directory's turn: a lock on the whole lock file (LockFileEx), held
  // until let_go_turn or the end of the process, waited for at most
  // turn_wait, and only on the lock file that stands at the path (see
  // Machine::take_turn). A lock file made here takes the access rules of
  // the directory, as Windows gives them.
  DosReply take_turn(std::string_view path, std::string_view permissions_from);
  DosReply confirm_turn();
  void let_go_turn();

  // The Win32 handle behind a DOS handle, or null (a void* to keep
  // <windows.h> out of this header).
  void* host_handle(Handle handle) const;

 private:
  DosReply failed(std::uint32_t error_code, WindowsOperation operation);
  DosReply refused(std::uint16_t code);
  DosReply opened(void* host);

  struct OpenFile {
    void* host = nullptr;
    bool written = false;  // flushed to the disk at its close
    std::string host_path;  // of a new file, until it is finished
    std::optional<FileVersion> at_open;
  };
  std::map<Handle, OpenFile> open_files_;
  std::uint16_t last_extended_error_ = 0;
  std::chrono::milliseconds turn_wait_;
  void* turn_ = nullptr;  // the lock file, while the turn is held
  std::string turn_path_;  // and its host path
  // While the turn is taken again, the wait's end of the first try.
  std::optional<std::chrono::steady_clock::time_point> turn_deadline_;
};

}  // namespace quorvel::host
