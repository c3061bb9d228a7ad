#pragma once
// The Linux host's DOS file services. The host has one drive, C:, whose
// root is the host's root directory and whose current directory is the
// process's working directory in DOS form. DOS paths reach host entries
// through their DOS forms (dos_names.h); host failures come back as the
// DOS refusals and critical errors they stand for.
//
// Handles are the host's file descriptors; those it did not open are the
// process's own (its standard handles), which it never closes or cuts.
// Only regular files are opened: FIFOs, sockets and devices are refused
// as a unit DOS does not know. Files open for reading
// are fetched ahead in large blocks, as a disk cache would; writes go
// straight to the host, and a written file is synced when it is closed,
// as is the directory after a delete or a rename, so each is on the disk
// when the call returns, as on DOS.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/host/directory_turn.h"
#include "runtime/machine.h"

namespace quorvel::host {

// What a host call was doing when it failed; the same errno means
// different things to DOS in different services.
enum class HostOperation : std::uint8_t {
  open, create, read, write, close, remove, rename
};

// A host failure as DOS reports it: the reply, and the extended error that
// function 59h gives for it.
struct DosFailure {
  DosReply reply;
  std::uint16_t extended_error = 0;
};

// The one translation of host errors (errno values) into DOS answers. A
// write that meets a full disk answers done: what was written counts, and
// the caller reports the short count.
DosFailure dos_failure_for(int error_number, HostOperation operation);

class HostFiles {
 public:
  static constexpr std::size_t default_read_ahead_size = 64 * 1024;

  HostFiles() : HostFiles(default_read_ahead_size) {}
  explicit HostFiles(std::size_t read_ahead_size);
  // Closes what the program left open (the channel layer closes its files
  // itself; this only keeps descriptors from leaking out of a test).
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  DosReply open_file(std::string_view path, Access access);
  DosReply create_file(std::string_view path);
  DosReply close_file(Handle handle);
  DosReply read_file(Handle handle, std::span<Byte> buffer);
  DosReply write_file(Handle handle, std::span<const Byte> bytes);
  DosReply device_information(Handle handle);
  DosReply set_raw_mode(Handle handle);
  std::uint16_t extended_error() { return last_extended_error_; }
  void reset_disk() {}  // writes go straight to the host: nothing is held
  char current_drive() { return 'C'; }
  std::optional<std::string> current_directory(char drive);
  DosReply delete_file(std::string_view path);
  DosReply rename_file(std::string_view old_path, std::string_view new_path);
  // Makes the working directory's changes durable, for commands of another
  // interpreter that the door cannot see into. Answers 0 or the host error.
  int sync_working_directory();
  // The directory's turn on the lock file at the path (directory_turn.h),
  // held until this is destroyed.
  DosReply take_turn(std::string_view path);
  void set_turn_wait(std::chrono::milliseconds wait) { turn_wait_ = wait; }

 private:
  // A regular file open for reading, with bytes fetched ahead of the
  // program.
  struct ReadAhead {
    std::vector<Byte> bytes;
    std::size_t next = 0;
    std::size_t end = 0;
  };

  DosReply failed(int error_number, HostOperation operation);
  DosReply refused(std::uint16_t code);
  DosReply failed_open(int error_number, HostOperation operation);
  // Refuses what is no regular file; otherwise records the descriptor.
  DosReply checked_open(int descriptor, bool reading);
  DosReply opened(int descriptor, bool fetch_ahead);
  DosReply read_straight(int descriptor, std::span<Byte> buffer);

  std::size_t read_ahead_size_;
  // Every descriptor this opened; the read-ahead of those that have one.
  std::unordered_map<int, std::unique_ptr<ReadAhead>> open_files_;
  // Descriptors written to since their open: synced at their close.
  std::unordered_set<int> written_;
  std::uint16_t last_extended_error_ = 0;
  std::chrono::milliseconds turn_wait_ = default_turn_wait;
  int turn_descriptor_ = -1;  // the lock file, while the turn is held
};

}  // namespace quorvel::host
