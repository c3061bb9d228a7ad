#pragma once
// The one interface between the program and the machine it runs on.
//
// It is shaped after the DOS and PC BIOS services the program was designed
// around: file handles that answer with DOS error codes, the extended error,
// critical errors, device information, the video services of a text screen,
// the keyboard wait, the break check and the end of the process. Everything
// outside runtime/host reaches the machine only through this class, so tests
// can run any part on the fake machine (tests/fake) and inject each failure.
//
// Conventions: screen rows and columns are 1-based. Paths are full DOS paths
// as the file layer makes them ("C:\BBS\DOOR.SYS"). No method throws or
// prints on its own account; failures come back as data. Each question the
// program asks of the machine has one method, and no method has a default:
// a machine that stands in front of another (the sysop's tool's) says for
// each what it does, and never answers one by leaving it out.
//
// The refusals a file service names below are the contract: every machine
// gives them for the states named (tests/machine_contract_test.cpp holds
// the fake machine and the hosts to it). 3 (no such directory) also
// answers any path whose directories cannot be walked; a host's other
// failures come back as the refusals and critical errors that DOS gives
// for them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using Byte = std::uint8_t;
using Handle = std::uint16_t;

inline constexpr Handle standard_input = 0;
inline constexpr Handle standard_output = 1;

// DOS error codes (function results) that the program examines.
namespace dos_error {
inline constexpr std::uint16_t file_not_found = 2;
inline constexpr std::uint16_t path_not_found = 3;
inline constexpr std::uint16_t no_free_handle = 4;
inline constexpr std::uint16_t access_denied = 5;
inline constexpr std::uint16_t invalid_handle = 6;
inline constexpr std::uint16_t not_enough_memory = 8;
inline constexpr std::uint16_t bad_format = 11;
inline constexpr std::uint16_t file_exists = 80;
}  // namespace dos_error

// DOS extended error codes (function 59h) that the program examines.
namespace extended_error {
inline constexpr std::uint16_t sharing_violation = 0x20;
inline constexpr std::uint16_t lock_violation = 0x21;
inline constexpr std::uint16_t no_directory_entry = 0x52;
}  // namespace extended_error

// Codes DOS passes to the critical-error handler (interrupt 24h).
namespace critical_error {
inline constexpr std::uint8_t write_protected = 0x00;
inline constexpr std::uint8_t unknown_unit = 0x01;
inline constexpr std::uint8_t not_ready = 0x02;
inline constexpr std::uint8_t unknown_media = 0x07;
inline constexpr std::uint8_t out_of_paper = 0x09;
inline constexpr std::uint8_t write_fault = 0x0A;
inline constexpr std::uint8_t read_fault = 0x0B;
inline constexpr std::uint8_t general_failure = 0x0C;
}  // namespace critical_error

// Bits of the device information word (IOCTL 4400h).
namespace device_bits {
inline constexpr std::uint16_t console_input = 0x0001;
inline constexpr std::uint16_t console_output = 0x0002;
inline constexpr std::uint16_t character_device = 0x0080;
}  // namespace device_bits

// The answer of a DOS service. Exactly one of three things happened:
// the service was done (value holds its result), DOS refused it (code holds
// the DOS error code), or DOS met a hardware error and called the
// critical-error handler (code holds the critical error code), in which case
// the operation was abandoned and did nothing further.
struct DosReply {
  enum class Kind : std::uint8_t { done, refused, critical };
  Kind kind = Kind::done;
  std::uint16_t code = 0;
  bool on_character_device = false;  // critical only: the unit is not a disk
  std::uint32_t value = 0;           // done: handle, byte count, device word

  static DosReply ok(std::uint32_t v = 0) { return {Kind::done, 0, false, v}; }
  static DosReply refusal(std::uint16_t dos_error_code) {
    return {Kind::refused, dos_error_code, false, 0};
  }
  static DosReply critical_error(std::uint8_t critical_code,
                                 bool character_device = false) {
    return {Kind::critical, critical_code, character_device, 0};
  }
  bool done() const { return kind == Kind::done; }
};

enum class Access : std::uint8_t { read_only = 0, write_only = 1 };

// What tells one file from another on the host (no DOS service): its
// volume and its number there. Two names of one file have one identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  // When the file was made, where the host keeps it (0 otherwise): a
  // number freed by a deleted file may be given to a new one.
  std::uint64_t made = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What tells one state of a file's content from a later one (no DOS
// service): its size and when its data and its status last changed, as
// the host keeps them (nanoseconds where it has them). A write of the
// same size within the host's time step cannot be told apart.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Which version of an open file is asked for: as the host found it when
// it opened the handle, or as it is now.
enum class VersionAt : std::uint8_t { open, now };

// What stands under a name, never looked at through a link at the name
// itself.
struct EntryStatus {
  enum class Kind : std::uint8_t { missing, file, directory, other };
  Kind kind = Kind::missing;  // other: a link, a device, a FIFO, a socket
  FileIdentity identity;
  std::uint64_t size = 0;
  // A file made by create_new_file is unfinished until finish_new_file_like.
  bool finished = true;
  // A link: the file it leads to, where it leads to one the host can tell.
  std::optional<FileIdentity> leads_to;
};

// Why the host refused the replacement's one step (replace_file), as far
// as it could tell, for the run's log.
enum class ReplaceRefusal : std::uint8_t {
  none,
  missing,            // the table or the new file was not there
  read_only,          // the table is DOS's read-only file, which a delete keeps
  not_permitted,      // the host lets this user replace no file there (the
                      // table is another user's in a sticky directory)
  other_at_new_name,  // another file stood under the new file's name
  other_at_table,     // another file stood at the table's name, or came
                      // there as the names were exchanged
  table_changed,      // the table was written to where it stands
  no_room,            // the disk had no room for the change of names (set by
                      // the door's own interpreter, from the host's answer)
  // The names exchanged, what came to the table's name was not the new
  // table (another file under the run's own name before the exchange, or
  // at the table's name right after it): undone, the table read back in
  // place, and that file kept under the run's own name (see LeftAside).
  other_swapped_back,
  // The names exchanged, what came to the run's own name was not the
  // table read (another program's file): nothing undone, the new table in
  // place, that file kept under the run's own name (see LeftAside).
  other_at_own_name,
  // The exchange had to be undone but the undo was refused: the table
  // read is under the run's own name (see LeftAside).
  undo_refused,
  // The new table in place, but the old table could not be removed from
  // the run's own name (see LeftAside).
  old_table_left,
  host_failure        // any other
};

// A file the host left under a name of the run's own in the replacement's
// step (see ReplaceRefusal), for the log, and the host's refusal that
// left it there, where one did.
struct LeftAside {
  std::string path;  // a host path
  DosReply failure = DosReply::ok();
  std::uint16_t extended_error = 0;
};

// The ratio table being replaced by a new table: from before the delete
// until the rename is done and on the disk.
struct Replacement {
  std::string table_path;  // full DOS paths
  std::string new_path;
  FileIdentity new_file;   // the run's own new table
  FileIdentity table_file;  // the table the run read
  // The table's version as the run read it, where the host keeps one: a
  // table written to since is not replaced.
  std::optional<FileVersion> table_version;
  // The new table stands in the table's place: set by the command
  // interpreter whose "del" of the table did the whole replacement, so
  // that its "ren" finds its work done.
  bool done = false;
  // Set by the host's own command interpreter when it carried out the
  // commands, with why its one step was refused where it was.
  bool by_the_door = false;
  ReplaceRefusal refused = ReplaceRefusal::none;
  LeftAside left_aside{};
};

// How one file's bytes compare with another's (no DOS service).
enum class Likeness : std::uint8_t {
  same,          // the same bytes
  shorter_part,  // the first bytes of the model, and fewer of them
  different
};

struct DosVersion {
  std::uint8_t major = 5;
  std::uint8_t minor = 0;
};

struct VideoMode {
  std::uint8_t mode = 3;      // 7 is the monochrome text mode
  std::uint8_t columns = 80;  // W
  std::uint8_t page = 0;
  bool text_mode = true;
};

struct ScreenPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const ScreenPosition&, const ScreenPosition&) = default;
};

struct ScreenRect {
  int top = 1, left = 1, bottom = 1, right = 1;  // inclusive
};

// What DOS function 29h leaves in a default FCB: drive (0 = current) and the
// blank-padded 8-character name and 3-character extension.
struct FileControlBlock {
  std::uint8_t drive = 0;
  std::string name = std::string(8, ' ');
  std::string extension = std::string(3, ' ');
  friend bool operator==(const FileControlBlock&, const FileControlBlock&) = default;
};

// The load parameter block of DOS function 4Bh, subfunction 00h. The
// environment segment is always 0 (the child gets a copy of ours).
struct LoadBlock {
  std::string parameter_text;  // length byte, characters, CR
  FileControlBlock first_fcb;
  FileControlBlock second_fcb;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // ---- DOS file services (interrupt 21h) --------------------------------
  // 3Dh: open an existing file, compatibility sharing mode. Done: value is
  // the handle. Refusals: 2 no such file, 3 no such directory, 5 a
  // directory or a file the run may not open so (see extended_error), 4 no
  // free handle.
  virtual DosReply open_file(std::string_view path, Access access) = 0;
  // 3Ch: create a normal file (attribute 0), or empty an existing one.
  // Done: value is a handle open for reading and writing. Refusals: 3 no
  // such directory, 5 a directory or a file the run may not write, 4 no
  // free handle.
  virtual DosReply create_file(std::string_view path) = 0;
  // 5Bh: create a new file; refused with 80 (50h, "file exists") when
  // anything stands under the name (a file, a directory, a link, which is
  // never followed), 3 without the directory, 4 with no free handle. The
  // file is unfinished: nobody but this handle may use it until
  // finish_new_file_like. Done: value is a handle open for writing.
  virtual DosReply create_new_file(std::string_view path) = 0;
  // No DOS service: the new file open on the handle takes the permissions
  // of the file open on the model handle (its mode, and its owner and
  // group where the run may set them; a host may give them as it found
  // them at the model's open), so that a file put in that one's place can
  // be used as it was, and counts as finished. What the host does not
  // allow is left as it is. Whatever the host still holds back of the
  // file's writes is written first, so that a finished file is whole:
  // done, with value not 0 when some of the bytes did not fit on the disk.
  virtual DosReply finish_new_file_like(Handle handle, Handle model) = 0;
  // No DOS service: the identity of the file open on the handle.
  virtual std::optional<FileIdentity> handle_identity(Handle handle) = 0;
  // No DOS service: the version of the file open on the handle, as found
  // at its open or as it is now (a file another program changed in place
  // since has another). Nothing when the host cannot tell.
  virtual std::optional<FileVersion> handle_version(Handle handle, VersionAt when) = 0;
  // No DOS service: what stands under the path. Nothing when the host
  // cannot tell (a disk error, a directory that may not be searched).
  virtual std::optional<EntryStatus> entry_status(std::string_view path) = 0;
  // No DOS service: how the bytes of the file open on `other` compare
  // with those of the file open on `model`, both from their first byte;
  // the handles' positions (and what is read ahead for them) are left as
  // they are. Nothing when the host cannot tell.
  virtual std::optional<Likeness> compare_files(Handle, Handle) { return std::nullopt; }
  // No DOS service: whether a file the program holds open may still be
  // deleted or renamed by a command interpreter. A host that answers false
  // has the table's handle closed before the commands.
  virtual bool open_files_may_be_replaced() { return false; }
  // 3Eh: close a handle.
  virtual DosReply close_file(Handle handle) = 0;
  // 3Fh: read up to buffer.size() bytes. Done: value is the count read; 0
  // means the end of the file. A count below the size is not an error.
  virtual DosReply read_file(Handle handle, std::span<Byte> buffer) = 0;
  // 40h: write the bytes. Done: value is the count written; fewer than asked
  // means the disk is full. A write of 0 bytes cuts the file at its pointer.
  virtual DosReply write_file(Handle handle, std::span<const Byte> bytes) = 0;
  // No DOS service: the bytes the host has read ahead already for the
  // handle open for reading (a disk cache's), as the next read_file calls
  // would hand them out; empty when it holds none (a host that reads
  // nothing ahead). They stay where they are until the handle is next
  // used; take_held hands out the first count of them, as a read of that
  // many would, without a copy.
  virtual std::span<const Byte> held_ahead(Handle handle) = 0;
  virtual void take_held(Handle handle, std::size_t count) = 0;
  // 68h: commit: whatever the host still holds back of the handle's writes
  // is written out, and the file is on the disk when it returns. Done:
  // value is 0, or not 0 when some of the bytes did not fit on the disk (a
  // full disk). A host that holds nothing back has nothing to do.
  virtual DosReply commit_file(Handle handle) = 0;
  // 4400h: device information word of a handle (device_bits).
  virtual DosReply device_information(Handle handle) = 0;
  // 4401h: switch a character device to raw mode.
  virtual DosReply set_raw_mode(Handle handle) = 0;
  // 59h: the extended error of the latest failed service.
  virtual std::uint16_t extended_error() = 0;
  // 0Dh: disk reset.
  virtual void reset_disk() = 0;
  // 19h: the current drive as its letter, 'A' to 'Z'.
  virtual char current_drive() = 0;
  // 47h: the current directory of a drive, without drive, leading or
  // trailing backslash ("" for the root); nothing when the drive does not
  // exist.
  virtual std::optional<std::string> current_directory(char drive) = 0;
  // 41h: delete a file. Refusals: 2 no such file, 3 no such directory, 5
  // a directory, or DOS's read-only file (no write bit for anybody, or the
  // read-only attribute), which a delete keeps.
  virtual DosReply delete_file(std::string_view path) = 0;
  // 56h: rename a file; never replaces an existing one. Refusals: 2 no
  // such file at the old name, 3 no such directory, 5 when anything stands
  // under the new name (a file, a directory).
  // The command interpreter uses these two.
  virtual DosReply rename_file(std::string_view old_path,
                               std::string_view new_path) = 0;
  // 41h with the read-only attribute cleared first: removes whatever
  // stands under the path but a directory (a file of any mode, a link
  // itself, a device node), and, given an identity, only that file.
  // Refused: 2 when nothing (of that identity) is there, 5 when it may not
  // be removed or is a directory.
  virtual DosReply remove_entry(std::string_view path,
                                std::optional<FileIdentity> only = std::nullopt) = 0;
  // 0Dh for one directory: the changes to the entries of the directory
  // that holds the path (created, deleted, renamed) are on the disk when
  // it returns. A host or file system that keeps them so already, or
  // cannot sync a directory, has nothing to do. Refused or critical as the
  // host's sync fails (a disk error is a write fault).
  virtual DosReply sync_directory(std::string_view path) = 0;
  // No DOS service: the replacement's delete and rename done as one step,
  // for the command interpreter's "del" of the table while a replacement
  // is under way: the new file takes the table's place, the old table goes,
  // and only while the new file is still the run's own (new_file) and the
  // table is still the file the run read (table_file; a link at the
  // table's name counts as the file it leads to, and an entry of that
  // very identity, whatever it is but a directory, counts as itself).
  // Refused, nothing changed: 2 when the table or the new file is not
  // there; 5 when either is no longer what it was, and when the table is
  // DOS's read-only file (no write bit for anybody, or the read-only
  // attribute), which a delete keeps, or a directory. A host whose open
  // files may be replaced (open_files_may_be_replaced) also refuses,
  // during a replacement and for its table, a table written to since the
  // version the run read (looked at once more when the names are
  // exchanged: a table written to by then is put back), and tells why it
  // refused in the replacement's `refused`; on the others the program's
  // own look before the commands is the last. Nothing is synced here.
  virtual DosReply replace_file(std::string_view new_path, std::string_view table_path,
                                FileIdentity new_file, FileIdentity table_file) = 0;

  // The directory's turn (a host lock, no DOS service): runs of the door on
  // other nodes that share the directory wait while this one holds it. The
  // lock file at path is created when missing, with the permissions of the
  // file at permissions_from (so that every user who may change that file
  // may take the turn), and never deleted; the turn is held until
  // let_go_turn or the end of the process, so a run killed at any point
  // never leaves it taken. Another run's turn is waited for, for a bounded
  // time. The turn is the lock file that stands at the path: once its lock
  // is granted, the file locked is checked to be the one the path names
  // still, and when it is not (removed, renamed away, replaced) the turn
  // is taken again on what stands there now, within the same wait. Done:
  // the turn is held, or the lock file could not be made because the
  // directory takes no new file (nothing there can be changed then).
  // Refused: 5 with the extended error 21h (lock violation) when the wait
  // ran out; 5 when something that is no file stands at the path (a
  // directory, a link, a FIFO); otherwise as a create of the lock file is
  // refused. Asked again while the turn is held, it is taken again only
  // when the file locked no longer stands at the path.
  virtual DosReply take_turn(std::string_view path, std::string_view permissions_from) = 0;
  // Whether the turn taken is still held on the lock file that stands at
  // its path, for a run about to replace the table. Done: it is (or the run
  // holds none, as the directory takes no new file). Refused with 5 and
  // the extended error 21h (lock violation): the file locked no longer
  // stands at the path, so another run may hold the turn now. Other
  // refusals and critical errors: the host could not look.
  virtual DosReply confirm_turn() = 0;
  // Lets the turn go before the run's end, so that no other run waits on
  // this one while it waits on a person.
  virtual void let_go_turn() = 0;

  // ---- DOS process and console services ---------------------------------
  // 30h.
  virtual DosVersion dos_version() = 0;
  // The command tail as DOS received it: the bytes after the program name,
  // ending in CR.
  virtual std::string command_tail() = 0;
  // The environment entries ("NAME=value", names as DOS keeps them, upper
  // case) that begin with the text ("COMSPEC="), in their order.
  virtual std::vector<std::string> environment_entries(std::string_view beginning) = 0;
  // 33h: get and set the break check.
  virtual bool break_check() = 0;
  virtual void set_break_check(bool on) = 0;
  // 06h: one byte to standard output; follows a redirection.
  virtual void console_output(Byte byte) = 0;
  // 0Ch with 07h: discard typed-ahead keys, wait for one key, no echo. A
  // Ctrl-C is a key like any other.
  virtual Byte flush_keyboard_and_wait_key() = 0;
  // The short busy pause before the key wait.
  virtual void pause_briefly() = 0;
  // Start-up conditions of the lowest layer.
  virtual bool stack_fits() = 0;
  virtual bool set_up_floating_point(bool software) = 0;
  // 4Bh, subfunction 00h: load and execute a program and wait for its end.
  // The program holds the directory's turn with the door (a host that can
  // lets it inherit the turn, which then lasts while either runs).
  // Returns 0, or the DOS error code when the program could not be started
  // (2 not found, 3 path not found, 5 access denied, 8 not enough memory,
  // 11 bad format).
  virtual std::uint16_t load_and_execute(std::string_view program,
                                         const LoadBlock& block) = 0;
  // No DOS service (4Dh is never asked, and the program does not act on
  // it): whether the program load_and_execute started last ended with a
  // failure status, for the sysop's log alone. Nothing where the host
  // cannot tell, or carried out the command itself.
  virtual std::optional<bool> program_failed() { return std::nullopt; }
  // 4Ch: the process ends with this status; the host puts back what it
  // changed. The run-time layer calls it last.
  virtual void end_process(std::uint8_t status) = 0;
  // The ratio table is being replaced, from before its delete until the
  // rename is done and on the disk. Meanwhile the host holds off (does not
  // lose) every signal that would end or stop the door, so that one which
  // comes in it takes effect after it, and the command interpreter's "del"
  // of the table is replace_file. A host that can keeps the table read
  // and the new table open until it ends, whenever the program closes
  // their handles, so that no other file can be given their identities
  // meanwhile. Replacements do not nest.
  virtual void begin_replacement(const Replacement& replacement) = 0;
  // The replacement under way, or null.
  virtual Replacement* replacement() = 0;
  virtual void end_replacement() = 0;

  // ---- the sysop's system log (no DOS service) ---------------------------
  // Where a full DOS path lies on the host, named as the sysop knows it:
  // the host's own names of the entries that exist.
  virtual std::string host_path(std::string_view dos_path) = 0;
  // One line for the system log, written once by a run that ends with an
  // error. Nothing comes back: a log that cannot be reached is no failure.
  virtual void log_diagnostic(std::string_view line) = 0;

  // ---- PC BIOS video services (interrupt 10h) and the video buffer -----
  // 0Fh: mode, columns and active page.
  virtual VideoMode video_mode() = 0;
  // 1130h: rows of the screen (DL + 1); nothing when no EGA or VGA answers.
  virtual std::optional<int> video_rows() = 0;
  // 03h: cursor position and shape of the active page.
  virtual ScreenPosition cursor_position() = 0;
  virtual std::uint16_t cursor_shape() = 0;
  // 01h: cursor shape; bit 5 of the high byte hides the cursor.
  virtual void set_cursor_shape(std::uint16_t shape) = 0;
  // 02h: cursor position.
  virtual void set_cursor_position(ScreenPosition at) = 0;
  // 06h: scroll a window up by lines, blanking the rows that come in with
  // the attribute; lines 0 blanks the whole window.
  virtual void scroll_up(ScreenRect window, int lines,
                         std::uint8_t attribute) = 0;
  // 09h: write a character and attribute count times at the cursor,
  // leaving the cursor where it is.
  virtual void write_character(Byte character, std::uint8_t attribute,
                               int count) = 0;
  // Store cells straight into the text-mode video buffer from a position on
  // one row, and set the BIOS cursor record to the end of the run, so that
  // output through DOS carries on behind it.
  virtual void store_cells(ScreenPosition at, std::span<const Byte> characters,
                           std::uint8_t attribute) = 0;
};

}  // namespace quorvel
