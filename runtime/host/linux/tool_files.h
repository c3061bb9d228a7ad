#pragma once
// What the sysop's tool quorvtab needs of a Linux host beside the machine:
// its files are named by host paths, as the sysop types them, not through
// DOS names. The table is reached from its own directory (the run-time
// names the table, its new table and its lock file there), and a bulletin
// replaces the one a board shows all at once. Failures raise the run-time
// errors whose messages say them: the host's failure is taken as the DOS
// answer it stands for (dos_failures.h), and that answer as the tool's own
// files raise it (FileStep::tool_file and tool_output, file_errors.h), so
// that what DOS calls access denied is 70 (Permission denied).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_time_error.h"

namespace quorvel::host {

// Makes the directory the process's working directory. Raises 76 (Path
// not found) when there is no such directory, 70 (Permission denied) when
// it may not be entered, 57 (Device I/O error) for a failure of the disk.
void change_directory(const std::string& path, CallSite site = CallSite::current());

// The path made absolute against the working directory; an absolute path
// and an empty one are given back as they are.
std::string absolute_path(const std::string& path);

// The file at the path holds exactly the bytes afterwards, or is as it was:
// they are written to a new file in the same directory (named
// unfinished_file_name and six random letters or digits, with no
// permission bits until it is whole), synced, and renamed over it, and the
// directory is synced. A file that was there keeps its permissions; a new
// one gets those the umask allows (a web server and the board's other
// users must read it). Raises 76 (no such directory), 70 (not allowed), 61
// (Disk full), 75 (the path is a directory), 57 otherwise; the new file is
// removed again on any failure and when a signal ends the tool (only
// SIGKILL, signals 32 and 33 or a power cut can leave it: the next
// replacement of the same path removes this user's such files that have
// not changed for left_unfinished_file_age seconds).
inline constexpr std::string_view unfinished_file_infix = ".quorvtab-";
inline constexpr long left_unfinished_file_age = 3600;
std::string unfinished_file_name(const std::string& path);
void replace_file(const std::string& path, std::string_view bytes,
                  CallSite site = CallSite::current());

// Standard output as the tool writes it, all of the bytes: true when they
// are written, false when nobody reads any more (a pipe whose reader has
// gone, as with "| head": nothing more need be written, and that is no
// failure). Raises 61 (Disk full) when the file or the disk has no room
// left, 52 (Bad file name or number) when standard output is not open for
// writing (it was closed when the tool started), 57 (Device I/O error) for
// any other failure.
bool write_standard_output(std::string_view bytes, CallSite site = CallSite::current());
// Whether standard output was open when the tool started; called before
// anything stands in for a closed one.
void note_standard_output();
// Closes standard output after the last write, so that a failure the
// file system reports only then (a network file system's) is seen; raises
// as write_standard_output.
void close_standard_output(CallSite site = CallSite::current());

// Holds off every signal that would end the tool and comes from outside
// it (SIGINT among them), until let_ending_signals_through: a removal holds
// them from the start of its replacement to the end of its report, so that
// one that came meanwhile ends the tool, with its status, only once the
// report of what was removed is written. Holding twice holds once.
void hold_off_ending_signals();
void let_ending_signals_through();

// Whether the path names the file at table_path (the same file, under any
// name; paths that do not exist name nothing), or its last part is one of
// the DOS names given in any directory, by the door's rule for DOS names
// (letter case aside, the name cut to 8 and the extension to 3, so that
// quorv.data is QUORV.DAT): every directory may be a board's or a node's,
// and the door there takes that file for its own.
bool names_table_or_doors_file(const std::string& path, const std::string& table_path,
                               std::initializer_list<std::string_view> dos_names);

// Whether the path names a plain file that nobody may write: DOS's
// read-only file, which the door's delete keeps (so its replacement of
// the table fails).
bool is_read_only_file(const std::string& path);

// The names in the working directory whose DOS form is the DOS name given
// (quorv.dat and QUORV.DAT for QUORV.DAT), sorted; the door opens none of
// two or more.
std::vector<std::string> names_alike(std::string_view dos_name);

// When the file at the path last changed, in local time.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  int utc_offset_minutes = 0;
  std::int64_t seconds_since_1970 = 0;  // the same moment, in UTC
};
std::optional<LocalTime> last_change(const std::string& path);

}  // namespace quorvel::host
