#pragma once
// The fake machine's disk: files in memory keyed by their full DOS path,
// directories, a current directory per drive, character devices, a log of
// every DOS call, and faults injected as data: refusals per path, read-only
// files, a capacity that makes writes short, and countdowns that make the
// Nth call of a service fail with a refusal or a critical error.
//
// Paths are compared as the hosts compare DOS names (comparison_key in
// runtime/dos_names.h): letters upper-cased, name parts cut to 8
// characters and extensions to 3; backslash and slash alike.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/machine.h"

namespace quorvel::testing {

struct Refusal {
  std::uint16_t code = dos_error::access_denied;
  std::uint16_t extended_error = 0x05;
};

// Makes the Nth call of a service fail: `calls_before` calls succeed, the
// next one answers `reply` (with `extended_error` for function 59h), and so
// does every later one when the fault is persistent. A failed call did
// nothing: a handle whose close failed is still open.
struct Fault {
  int calls_before = 0;
  DosReply reply = DosReply::refusal(dos_error::access_denied);
  std::uint16_t extended_error = 0x05;
  bool persistent = false;
  int calls_seen = 0;  // counted by the disk
};

// Refusals bound to one path.
struct PathFaults {
  // One entry per open of the path in turn; nothing means the disk answers
  // as it is. So {nothing, refusal} refuses the open after a create.
  std::deque<std::optional<Refusal>> opens;
  std::optional<Refusal> create;
};

struct FakeFile {
  std::string bytes;
  bool read_only = false;
  bool finished = true;      // false from create_new_file to finish_new_file
  std::uint64_t number = 0;  // its identity, kept by a rename
  // Counted up by every change of its bytes (a write, or a test's
  // change_in_place): with the size, its version.
  std::uint64_t changes = 0;
  FileVersion version() const { return {bytes.size(), std::int64_t(changes), std::int64_t(changes)}; }
};

// A character device, reached by its name in any directory ("CON",
// "C:\BBS\AUX.TXT").
struct FakeDevice {
  std::deque<Byte> input;  // handed out one call at a time, then 0 bytes
  std::string output;
  bool raw = false;
  std::optional<DosReply> raw_mode_failure;  // the answer to 4401h
};

class FakeDisk {
 public:
  FakeDisk();

  // ---- what is on the disk ---------------------------------------------
  // Files and directories under their comparison keys (see key()).
  std::map<std::string, FakeFile> files;
  std::set<std::string> directories;  // "C:" is each drive's root
  std::map<std::string, FakeDevice> devices;  // by name, "CON"
  char drive = 'C';
  std::map<char, std::string> current_directories{{'C', "BBS"}};

  // Adds a file and every directory above it.
  void add_file(std::string_view path, std::string_view bytes,
                bool read_only = false);
  void add_directory(std::string_view path);
  bool has_file(std::string_view path) const;
  // Another program's write into the file where it stands (an editor that
  // writes in place, a line appended with >>): same file, new bytes.
  void change_in_place(std::string_view path, std::string_view bytes);
  // The bytes of a file; fails the test when there is none.
  std::string contents(std::string_view path) const;
  FakeDevice& device(std::string_view name) { return devices[key(name)]; }

  // ---- faults ------------------------------------------------------------
  std::map<std::string, PathFaults> path_faults;  // by key(path)
  PathFaults& faults_of(std::string_view path) { return path_faults[key(path)]; }
  // Total bytes of all files; a write that does not fit writes what does.
  std::optional<std::size_t> capacity;
  // Open handles at most (DOS's FILES= less the standard five).
  int handle_limit = 15;
  // A host that reads ahead: a read of a file fetches this many bytes at
  // once (and hands out no more of them than asked), and the program may
  // take what is fetched where it is (Machine::held_ahead). Nothing: a disk
  // that holds nothing ahead.
  std::optional<std::size_t> read_ahead;
  // A commit's fault may also answer done with a count of bytes that did
  // not fit, as a host holding writes back would meet a full disk.
  std::optional<Fault> open_fault, create_fault, read_fault, write_fault,
      commit_fault, close_fault, device_information_fault, delete_fault, rename_fault,
      sync_fault, replace_fault, remove_fault, confirm_fault;
  // The directory's turn: nothing means it is free and taken at once; a
  // refusal is what the host answers when the wait runs out (5 with 21h)
  // or the lock file may not be written (5 with 05h).
  std::optional<Refusal> turn_refusal;
  // The lock file locked no longer stands at its name (another program
  // removed or replaced it): the turn is lost for confirm_turn.
  bool turn_lost = false;
  // Another program at work while the run syncs a directory, or looks at
  // what stands under a name: called at each, before it is done.
  std::function<void(FakeDisk&)> on_sync;
  std::function<void(FakeDisk&, std::string_view path)> on_status;
  // The fake machine's DOS version (set it to &machine.version); before
  // 3.0 function 59h does not exist and answers 0. Nothing means 5.0.
  const DosVersion* machine_version = nullptr;

  // ---- what the program did ---------------------------------------------
  // One line per call: "open C:\BBS\DOOR.SYS read -> 5", "read 5 512 -> 512",
  // "write 6 0 -> 0", "commit 6 -> 0", "close 5", "create C:\BBS\QUORV.TMP -> refused 5",
  // "read 5 512 -> critical 0B", "device 5", "raw 5", "extended error",
  // "reset", "delete ...", "rename ... ...", "turn C:\BBS\QUORV.LCK -> 0",
  // "confirm turn -> 0".
  std::vector<std::string> log;
  // Calls whose log line begins with the service's word ("read").
  int calls(std::string_view service) const;
  int open_handles() const { return static_cast<int>(handles_.size()); }
  // The lock files whose turn is held, by key; held to the end of the run.
  std::set<std::string> turns_held;

  // A path as the disk compares it: "c:/bbs/abcdefgh.ijkl" gives
  // "C:\BBS\ABCDEFGH.IJK".
  static std::string key(std::string_view path);

  // ---- the services the fake machine forwards ---------------------------
  DosReply open_file(std::string_view path, Access access);
  DosReply create_file(std::string_view path);
  DosReply close_file(Handle handle);
  DosReply read_file(Handle handle, std::span<Byte> buffer);
  std::span<const Byte> held_ahead(Handle handle);
  void take_held(Handle handle, std::size_t count);
  DosReply write_file(Handle handle, std::span<const Byte> bytes);
  DosReply commit_file(Handle handle);
  DosReply device_information(Handle handle);
  DosReply set_raw_mode(Handle handle);
  std::uint16_t extended_error();
  void reset_disk();
  char current_drive();
  std::optional<std::string> current_directory(char drive);
  DosReply delete_file(std::string_view path);
  DosReply rename_file(std::string_view old_path, std::string_view new_path);
  DosReply take_turn(std::string_view path);
  DosReply confirm_turn();
  DosReply create_new_file(std::string_view path);
  void finish_new_file(Handle handle);
  std::optional<FileIdentity> handle_identity(Handle handle);
  std::optional<FileVersion> handle_version(Handle handle, VersionAt when);
  EntryStatus entry_status(std::string_view path);
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only);
  DosReply sync_directory(std::string_view path);
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file);
  // The identity the disk gives the file at the path (it must exist).
  FileIdentity identity_of(std::string_view path) const;

 private:
  struct OpenHandle {
    std::string key;  // of the file, or of the device's name
    bool device = false;
    bool readable = false;
    bool writable = false;
    std::size_t position = 0;
    std::size_t fetched_end = 0;  // with read_ahead: fetched up to here
    FileVersion opened{};         // of a file, as it was at the open
  };
  std::optional<std::string> device_name(const std::string& file_key) const;
  bool directory_exists(const std::string& file_key) const;
  std::optional<DosReply> injected(std::optional<Fault>& fault);
  DosReply refuse(std::uint16_t code, std::uint16_t extended);
  DosReply new_handle(OpenHandle opened);
  OpenHandle* find(Handle handle);
  std::variant<OpenHandle*, DosReply> usable(Handle handle, bool for_writing);
  std::size_t bytes_on_disk() const;
  bool dos_3_or_later() const;
  DosReply logged(std::string line, DosReply reply);

  std::map<Handle, OpenHandle> handles_;
  std::uint64_t next_number_ = 1;
  std::uint16_t last_extended_error_ = 0;
};

}  // namespace quorvel::testing
