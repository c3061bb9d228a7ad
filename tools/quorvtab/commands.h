#pragma once
// The tool's commands, run on the machine from the table's own directory:
// the table is read (and, by remove, replaced) there under its file name.
// What a command makes goes to standard output or to the bulletin's file;
// every failure is said on standard error, "quorvtab: FILE: message".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/machine.h"
#include "tools/quorvtab/invocation.h"
#include "tools/quorvtab/text_output.h"

namespace quorvel::quorvtab {

// Exit statuses besides a run-time error's number.
inline constexpr int exit_done = 0;
inline constexpr int exit_found = 1;  // check reported something; remove or show found no line
inline constexpr int exit_usage = 2;

// The directory that holds the table ("" for the working directory) and
// the table's name in it.
struct TablePlace {
  std::string directory;
  std::string file_name;
};
TablePlace table_place(const std::string& path);

// What the host gives a command besides the machine: the bulletin's file,
// put in place whole (the function raises the run-time error of a
// failure), and when a file last changed (by its host path).
struct HostServices {
  std::string output_file;  // empty: standard output
  std::function<void(std::string_view bytes)> replace_file;
  std::function<std::optional<TableTime>(const std::string& host_path)> last_change;
  // Whether the file at the host path is one the door keeps as read-only
  // (nobody may write it), which no delete takes away.
  std::function<bool(const std::string& host_path)> read_only;
  // The names in the working directory that are the DOS name given, in
  // any letter case, sorted.
  std::function<std::vector<std::string>(const std::string& dos_name)> names_alike;
  // Waits a little for a door run to rename its new table into the place
  // of the table; false, without waiting, once the waits of the run have
  // taken as long as a turn is waited for.
  std::function<bool()> wait_for_new_table;
};

// Runs the command; the answer is the exit status. What it makes goes to
// out, which it finishes; a failure to write there is said as
// "quorvtab: standard output: Disk full" and ends with the error's number.
int run_command(Machine& machine, const Invocation& invocation, const HostServices& host,
                TextOutput& out);

// Writes "quorvtab: TEXT" and a line end to standard error.
void say_error(Machine& machine, std::string_view text);

}  // namespace quorvel::quorvtab
