#include "tools/quorvtab/commands.h"

#include "door/ratio_record.h"
#include "door/table_replacement.h"
#include "runtime/file_names.h"
#include "runtime/messages.h"
#include "runtime/turn.h"
#include "tools/quorvtab/caller_removal.h"
#include "tools/quorvtab/table_check.h"
#include "tools/quorvtab/text_forms.h"
#include "tools/quorvtab/tool_machine.h"
#include "tools/quorvtab/tool_run.h"

namespace quorvel::quorvtab {

namespace {

// Reads the whole table, open under its name in the working directory.
// The door's own table is read in its turn, so that it is never met
// between a door run's delete and its rename. A command that only reads
// takes the turn only where a lock file is there already (one it made
// would be its user's, whom the door's users might not be allowed to
// open), reads without it where its user may not write that file (a web
// server's making the page), and lets it go as soon as the table is read:
// no node waits while the tool sorts or writes.
std::vector<TableLine> read_table(Program& program, const std::string& file_name,
                                  bool reading_only) {
  const bool door_table = to_lower_ascii(file_name) == ratio_table_name;
  if (door_table && reading_only) {
    const PathResult lock_file = make_canonical_path(program.machine, turn_file_name);
    const PathResult table = make_canonical_path(program.machine, file_name);
    const std::optional<EntryStatus> lock =
        lock_file.error == 0 ? program.machine.entry_status(lock_file.path) : std::nullopt;
    if (table.error == 0 && lock && lock->kind == EntryStatus::Kind::file)
      program.machine.take_turn(lock_file.path, table.path);
  }
  program.termination.diagnostics().begin_step("reading the ratio table {1}", file_name);
  program.channels.open_input(table_channel, file_name);
  std::vector<TableLine> lines = read_lines(program.channels, table_channel);
  program.channels.close_channel(table_channel);
  if (door_table && reading_only) program.machine.let_go_turn();
  return lines;
}

std::string removed_report(const std::vector<TableLine>& lines, std::string_view verb) {
  std::string out;
  for (const TableLine& line : lines)
    out += std::string(verb) + " line " + std::to_string(line.line) + ": " + utf8_glyphs(line.text) + "\n";
  return out;
}

}  // namespace

void say_error(Machine& machine, std::string_view text) {
  write_all(machine, standard_error, "quorvtab: " + std::string(text) + "\n");
}

TablePlace table_place(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool is_dos_file_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
         extension.find('.') == std::string_view::npos && base != "." && base != "..";
}

int run_command(Machine& machine, const Invocation& invocation, const Output& output) {
  const TablePlace place = table_place(invocation.table);
  if (!is_dos_file_name(place.file_name)) {
    say_error(machine, invocation.table +
                           ": the table is read by its DOS name, which this is not (at most 8 "
                           "characters, a dot and 3)");
    return exit_usage;
  }
  if (invocation.command == Command::remove && !invocation.dry_run &&
      to_lower_ascii(place.file_name) != ratio_table_name) {
    say_error(machine, invocation.table + ": remove edits only a table named quorv.dat, whose "
                                          "turn and new table the door keeps beside it");
    return exit_usage;
  }

  std::string made;  // what goes out when the run ends well
  int status = exit_done;
  // An error of the turn or of the replacement also names its step.
  bool say_step = false;
  const ToolOutcome outcome = run_tool(machine, [&](Program& program) {
    // A removal looks for the caller's lines in the turn it then replaces
    // the table in: no door run can come between.
    // (No table, no turn: the read below says what is missing.)
    const std::optional<EntryStatus> table =
        program.machine.entry_status(canonical_path(program.machine, ratio_table_name));
    if (invocation.command == Command::remove && !invocation.dry_run && table &&
        table->kind != EntryStatus::Kind::missing) {
      program.termination.diagnostics().begin_step(
          "taking the turn at the ratio table with the lock file {1}", turn_file_name);
      say_step = true;
      take_turn(program.machine, program.channels, turn_file_name, ratio_table_name);
    }
    const bool reading_only = invocation.command != Command::remove || invocation.dry_run;
    std::vector<TableLine> lines = read_table(program, place.file_name, reading_only);
    say_step = false;
    switch (invocation.command) {
      case Command::list:
        made = listing(view_of(lines), invocation.list);
        break;
      case Command::bulletin:
        made = bulletin(view_of(lines), invocation.bulletin);
        break;
      case Command::check: {
        const std::vector<Finding> findings = check_table(lines);
        made = check_report(findings, lines, invocation.table);
        if (!findings.empty()) status = exit_found;
        break;
      }
      case Command::remove: {
        const std::string key = removal_key(invocation.name);
        std::vector<TableLine> found = callers_lines(lines, key);
        if (!found.empty() && !invocation.dry_run) {
          lines.clear();
          say_step = true;
          found = remove_callers_lines(program, key);
        }
        made = removed_report(found, invocation.dry_run ? "would remove" : "removed");
        if (found.empty()) status = exit_found;
        break;
      }
      default:
        break;
    }
  });
  if (outcome.error) {
    std::string text = invocation.table + ": " + std::string(message_text(*outcome.error));
    if (say_step) text += " (" + outcome.step + ")";
    say_error(machine, text);
    return outcome.exit_status;
  }
  if (invocation.command == Command::remove && status == exit_found)
    say_error(machine, invocation.table + ": no line is the caller \"" + invocation.name + "\"'s");

  if (output.file.empty()) {
    write_all(machine, standard_output, made);
    return status;
  }
  try {
    output.replace_file(made);
  } catch (const RunTimeErrorRaised& raised) {
    say_error(machine, output.file + ": " + std::string(message_text(raised.key())));
    return exit_status_for(raised.key());
  }
  return status;
}

}  // namespace quorvel::quorvtab
