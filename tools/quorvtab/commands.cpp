#include "tools/quorvtab/commands.h"

#include "runtime/ascii_case.h"
#include "runtime/file_errors.h"
#include "runtime/file_names.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/turn.h"
#include "table/ratio_record.h"
#include "table/table_replacement.h"
#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/caller_name.h"
#include "tools/quorvtab/caller_removal.h"
#include "tools/quorvtab/listing.h"
#include "tools/quorvtab/table_check.h"
#include "tools/quorvtab/table_lines.h"
#include "tools/quorvtab/text_forms.h"
#include "tools/quorvtab/tool_machine.h"
#include "tools/quorvtab/tool_run.h"

namespace quorvel::quorvtab {

namespace {

// Whether the input channel's data ended at a Ctrl-Z rather than at the
// file's end: the mark stays where the channel stopped.
bool ended_at_end_mark(Channels& channels, Channel channel) {
  const ChannelRecord* record = channels.record(channel);
  return record && !record->more_data && record->position < record->count &&
         record->bytes[record->position] == Byte{0x1A};
}

// Where the first Ctrl-Z of the file stands (the channel stopped there)
// and how many bytes follow it, read again from the file's start.
EndMark end_mark_of(Program& program, const std::string& path, std::size_t lines_read) {
  Machine& machine = program.machine;
  const DosReply opened = machine.open_file(path, Access::read_only);
  if (!opened.done()) raise_error(file_error_for(machine, opened, FileStep::file_service));
  const auto handle = static_cast<Handle>(opened.value);
  EndMark mark;
  mark.found = true;
  std::uint64_t offset = 0;
  bool found = false;
  Byte before = '\n';  // the byte before the mark (a NUL there made a line of its own)
  std::vector<Byte> block(64 * 1024);
  for (;;) {
    const DosReply read = machine.read_file(handle, block);
    if (!read.done()) {
      machine.close_file(handle);
      raise_error(file_error_for(machine, read, FileStep::file_service));
    }
    if (read.value == 0) break;
    const std::size_t got = std::min<std::size_t>(read.value, block.size());
    std::size_t at = 0;
    if (!found) {
      while (at < got && block[at] != 0x1A) ++at;
      if (at > 0) before = block[at - 1];
      offset += at;
      if (at == got) continue;
      found = true;
      ++at;  // the mark itself
    }
    mark.bytes_after += got - at;
  }
  machine.close_file(handle);
  // The mark starts a line of its own, or ends the last one read.
  const bool line_start = before == '\n' || before == '\r';
  mark.line = line_start || lines_read == 0 ? lines_read + 1 : lines_read;
  return mark;
}

// Whether a refused take of the turn means that another run holds it, and
// held it past the wait.
bool turn_held_elsewhere(std::uint16_t extended) {
  return extended == extended_error::lock_violation ||
         extended == extended_error::sharing_violation;
}

// Whether the door's new table stands beside the table.
bool new_table_stands(Machine& machine) {
  const PathResult new_table = make_canonical_path(machine, temporary_table_name);
  if (new_table.error != 0) return false;
  const std::optional<EntryStatus> status = machine.entry_status(new_table.path);
  return status && status->kind == EntryStatus::Kind::file;
}

// Reads the table, open under its name in the working directory, line by
// line into what the command makes of it. The door's own table is read in
// its turn, so that it is never met between a door run's delete and its
// rename. A command that only reads takes the turn only where a lock file
// is there already (one it made would be their user's, whom the door's users
// might not be allowed to open), reads without it where its user may not
// write that file (a web server's making the page), ends with 70 as a
// removal does where another run holds the turn past the wait, and lets it
// go as soon as the table is read: no node waits while the tool sorts or
// writes. A removal holds the turn it took before, to its replacement.
// (before_read runs in the turn, right before the table is opened.) What
// stands after a Ctrl-Z that ends the table is looked at in the same turn.
// Where it reads without the turn and the table is missing while the
// door's new table stands beside it (a door run between its delete and its
// rename), it waits for the rename as for a turn, and never reads
// quorv.tmp as the table.
template <class Each>
EndMark read_table(Program& program, const HostServices& host, const std::string& file_name,
                   bool reading_only, std::size_t& lines_read, bool& turn_held, Each&& each,
                   const std::function<void()>& before_read = nullptr) {
  const bool door_table = to_lower_ascii(file_name) == ratio_table_name;
  bool in_turn = !reading_only;
  if (door_table && reading_only) {
    const PathResult lock_file = make_canonical_path(program.machine, turn_file_name);
    const PathResult table = make_canonical_path(program.machine, file_name);
    const std::optional<EntryStatus> lock =
        lock_file.error == 0 ? program.machine.entry_status(lock_file.path) : std::nullopt;
    if (table.error == 0 && lock && lock->kind == EntryStatus::Kind::file) {
      program.termination.diagnostics().begin_step(
          "taking the turn at the ratio table with the lock file {1}", turn_file_name);
      const DosReply turn = program.machine.take_turn(lock_file.path, table.path);
      if (!turn.done() && turn.kind == DosReply::Kind::refused &&
          turn_held_elsewhere(program.machine.extended_error())) {
        turn_held = true;
        raise_error(error::permission_denied);
      }
      in_turn = turn.done();
    }
  }
  if (before_read) before_read();
  program.termination.diagnostics().begin_step("reading the ratio table {1}", file_name);
  bool looked_again = false;
  for (;;) {
    try {
      program.channels.open_input(table_channel, file_name);
      break;
    } catch (const RunTimeErrorRaised& raised) {
      if (!door_table || in_turn || raised.key() != error::file_not_found) throw;
      if (!new_table_stands(program.machine)) {
        // The door's rename may have come between the open and that look:
        // the table is looked for once more before it is missing.
        if (looked_again) throw;
        looked_again = true;
        continue;
      }
      looked_again = false;
      if (!host.wait_for_new_table || !host.wait_for_new_table()) throw;
    }
    if (before_read) before_read();
  }
  for_each_line(program.channels, table_channel, [&](std::size_t line, std::string_view text) {
    each(line, text);
    lines_read = line;
  });
  EndMark mark;
  if (ended_at_end_mark(program.channels, table_channel))
    mark = end_mark_of(program, canonical_path(program.machine, file_name), lines_read);
  program.channels.close_channel(table_channel);
  if (door_table && reading_only) program.machine.let_go_turn();
  return mark;
}

// "removed line 12: ..." for each line, written a line at a time: a
// caller may have a million lines.
void write_lines_report(const KeptLines& lines, std::string_view verb, TextOutput& out) {
  lines.for_each([&](std::size_t line, std::string_view text) {
    out.write(std::string(verb) + " line " + std::to_string(line) + ": " + utf8_glyphs(text) +
              "\n");
  });
}

// "the 104 bytes after the Ctrl-Z at line 3"
std::string tail_words(const EndMark& mark) {
  std::string words = "the " + std::to_string(mark.bytes_after);
  words += mark.bytes_after == 1 ? " byte" : " bytes";
  words += " after the Ctrl-Z at line " + std::to_string(mark.line);
  return words;
}

// show: each line of the caller's with its number, and under a record its
// figures in words, a line at a time.
void write_shown_lines(const KeptLines& lines, TextOutput& to) {
  lines.for_each([&](std::size_t line, std::string_view text) {
    std::string out = "line " + std::to_string(line) + ": " + utf8_glyphs(text) + "\n";
    const std::optional<Record> record = record_of(line, text);
    if (!record) {
      to.write(out + "  not a record: the door's next run for the caller writes the caller's "
                     "record over it\n");
      return;
    }
    auto figure = [&](Figure which, std::string_view words) {
      return std::string(record->text_of(which)) + " " + std::string(words);
    };
    const bool no_messages = !record_figure(*record, Figure::per_message) &&
                             figure_value(record->text_of(Figure::messages)) == 0;
    out += "  " + figure(Figure::per_hundred, "messages per 100 calls, ") +
           (no_messages ? std::string("no calls per message (no messages), ")
                        : figure(Figure::per_message, "calls per message, ")) +
           figure(Figure::messages, "messages, ") + figure(Figure::calls, "calls") + "\n";
    to.write(out);
  });
}

std::optional<TableTime> table_time(Program& program, const std::string& file_name,
                                    const HostServices& host) {
  if (!host.last_change) return std::nullopt;
  const PathResult table = make_canonical_path(program.machine, file_name);
  if (table.error != 0) return std::nullopt;
  return host.last_change(program.machine.host_path(table.path));
}

// What a failure the run-time names alone comes from, where the tool can
// tell: a directory too deep for a DOS path, or two files that are one
// name to the door in other letter case. Empty otherwise.
std::string failure_cause(Machine& machine, RuntimeError error, const TablePlace& place,
                          const HostServices& host) {
  if (error == error::bad_file_name) {
    const std::optional<std::string> directory = machine.current_directory(machine.current_drive());
    if (!directory) return {};
    std::string path{machine.current_drive(), ':', '\\'};
    path += *directory;
    if (!directory->empty()) path += '\\';
    path += place.file_name;
    if (path.size() <= longest_full_path) return {};
    std::string cause = "the table's directory is too deep for the door: its DOS path, ";
    cause += path;
    cause += ", has " + std::to_string(path.size()) + " characters, more than the " +
             std::to_string(longest_full_path) + " a DOS path may have";
    return cause;
  }
  if (error == error::path_file_access_error && host.names_alike) {
    for (std::string_view name : {std::string_view(place.file_name), turn_file_name}) {
      const std::vector<std::string> alike = host.names_alike(std::string(name));
      if (alike.size() < 2) continue;
      std::string cause;
      for (std::size_t at = 0; at < alike.size(); ++at) {
        if (at > 0) cause += at + 1 == alike.size() ? " and " : ", ";
        cause += alike[at];
      }
      cause += " are one name to the door, in other letter case: it opens none of them; keep one";
      return cause;
    }
  }
  return {};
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

namespace {

// What a command gathers from the table in its run, and how far it got.
struct Gathered {
  std::optional<Listing> listing;
  std::optional<BulletinCollector> collector;
  std::optional<TableCheck> check;
  std::optional<CallerSearch> search;
  BulletinOptions bulletin_options;
  KeptLines removed;
  EndMark mark;
  // A removal refused before it copies anything: the table is read-only,
  // or bytes after a Ctrl-Z would go without --drop-tail.
  bool read_only = false, tail_kept = false;
  // An error of the turn or of the replacement also names its step; a line
  // too long to read, its number.
  bool say_step = false;
  // The turn was another run's past the wait.
  bool turn_held = false;
  bool reading = false;
  std::size_t lines_read = 0;
};

// The usage status for a table the command cannot take by its name; none
// for one it can.
std::optional<int> refused_table_name(Machine& machine, const Invocation& invocation,
                                      const TablePlace& place, bool removing) {
  if (!is_dos_file_name(place.file_name)) {
    say_error(machine, invocation.table +
                           ": the table is read by its DOS name, which this is not (at most 8 "
                           "characters, a dot and 3)");
    return exit_usage;
  }
  if (removing && to_lower_ascii(place.file_name) != ratio_table_name) {
    say_error(machine, invocation.table + ": remove edits only a table named quorv.dat, whose "
                                          "turn and new table the door keeps beside it");
    return exit_usage;
  }
  return std::nullopt;
}

// Reads the table into what the command gathers; a removal takes the turn
// first and replaces the table in it.
void gather(Program& program, const Invocation& invocation, const HostServices& host,
            const TablePlace& place, bool removing, const std::vector<std::string>& names,
            Gathered& gathered) {
  const std::optional<EntryStatus> table =
      program.machine.entry_status(canonical_path(program.machine, place.file_name));
  const std::uint64_t table_bytes = table ? table->size : 0;
  // A removal looks for the caller's lines in the turn it then replaces
  // the table in: no door run can come between. (No table, no turn: the
  // read below says what is missing.)
  if (removing && table && table->kind != EntryStatus::Kind::missing) {
    program.termination.diagnostics().begin_step(
        "taking the turn at the ratio table with the lock file {1}", turn_file_name);
    gathered.say_step = true;
    try {
      take_turn(program.machine, turn_file_name, ratio_table_name);
    } catch (const RunTimeErrorRaised& raised) {
      gathered.turn_held = raised.key() == error::permission_denied &&
                           turn_held_elsewhere(program.machine.extended_error());
      throw;
    }
  }
  const bool reading_only = !removing;
  gathered.reading = true;
  auto read = [&](auto&& add_line, std::function<void()> in_turn = {}) {
    gathered.mark = read_table(program, host, place.file_name, reading_only,
                               gathered.lines_read, gathered.turn_held, add_line,
                               std::move(in_turn));
  };
  switch (invocation.command) {
    case Command::list:
      gathered.listing.emplace(invocation.list, table_bytes);
      read([&](std::size_t line, std::string_view text) { gathered.listing->add(line, text); });
      break;
    case Command::bulletin:
      gathered.collector.emplace(gathered.bulletin_options);
      // The time of the table that is read: taken in the turn.
      read([&](std::size_t line, std::string_view text) { gathered.collector->add(line, text); },
           [&] { gathered.bulletin_options.as_of = table_time(program, place.file_name, host); });
      break;
    case Command::check:
      gathered.check.emplace(table_bytes);
      read([&](std::size_t line, std::string_view text) { gathered.check->add(line, text); });
      gathered.check->end_mark(gathered.mark);
      break;
    default:
      gathered.search.emplace(names);
      read([&](std::size_t line, std::string_view text) { gathered.search->add(line, text); });
      if (!removing || gathered.search->lines().empty()) break;
      gathered.reading = false;
      if (gathered.mark.bytes_after > 0 && !invocation.drop_tail) {
        gathered.tail_kept = true;
        break;
      }
      if (host.read_only && host.read_only(program.machine.host_path(
                                canonical_path(program.machine, place.file_name)))) {
        gathered.read_only = true;
        break;
      }
      {
        // What was found is the removal's to report: the search's copy goes first.
        const std::string key = gathered.search->key();
        gathered.search.reset();
        gathered.removed = remove_callers_lines(program, key);
      }
      break;
  }
  gathered.say_step = false;
  gathered.reading = false;
}

// The table's name, the run-time error's message and what caused it.
int say_run_failure(Machine& machine, const Invocation& invocation, const TablePlace& place,
                    const HostServices& host, const ToolOutcome& outcome, const Gathered& gathered) {
  std::string text = invocation.table + ": " + std::string(message_text(*outcome.error));
  if (gathered.turn_held)
    text += " (another run holds the turn at the ratio table, a run of the door or of this "
            "tool, and did not let it go within the wait; nothing was " +
            std::string(invocation.command == Command::remove ? "changed" : "read") +
            ": try again)";
  else if (gathered.reading && *outcome.error == error::illegal_function_call)
    text += " (line " + std::to_string(gathered.lines_read + 1) +
            " is more than the door reads as a line: at most 32,766 bytes, in at most 1 MiB of "
            "the file with the NUL bytes it drops; the door ends with this error on it too)";
  else if (const std::string cause = failure_cause(machine, *outcome.error, place, host);
           !cause.empty())
    text += " (" + cause + ")";
  else if (gathered.say_step && !outcome.step.empty())
    text += " (" + outcome.step + ")";
  say_error(machine, text);
  return outcome.exit_status;
}

// The status of a removal refused before it changed anything; none when
// it was not refused.
std::optional<int> say_refused_removal(Machine& machine, const Invocation& invocation,
                                       const Gathered& gathered) {
  if (gathered.tail_kept) {
    say_error(machine, invocation.table + ": " + tail_words(gathered.mark) +
                           " would go with the new table, as they go with the door's next "
                           "update (the door reads nothing after a Ctrl-Z): take them into the "
                           "table by hand to keep them, or give --drop-tail; nothing was changed");
    return exit_usage;
  }
  if (gathered.read_only) {
    say_error(machine, invocation.table + ": " + std::string(message_text(error::path_file_access_error)) +
                           " (the table is read-only: nobody may write it, and the door never "
                           "deletes such a file; nothing was changed)");
    return exit_status_for(error::path_file_access_error);
  }
  return std::nullopt;
}

// What a removal, or a dry run of one, found and did.
int write_removal(const Invocation& invocation, bool removing, const Gathered& gathered,
                  TextOutput& out, std::string& finished_note) {
  const EndMark& mark = gathered.mark;
  if (removing) {
    const KeptLines& removed = gathered.removed;
    if (!removed.empty()) finished_note = " (the caller's lines are removed all the same)";
    write_lines_report(removed, "removed", out);
    if (!removed.empty() && mark.bytes_after > 0) out.write("dropped " + tail_words(mark) + "\n");
    return removed.empty() ? exit_found : exit_done;
  }
  const KeptLines& found = gathered.search->lines();
  write_lines_report(found, "would remove", out);
  if (!found.empty() && mark.bytes_after > 0)
    out.write("would drop " + tail_words(mark) +
              (invocation.drop_tail ? "\n" : " (remove needs --drop-tail for that)\n"));
  return found.empty() ? exit_found : exit_done;
}

// Writes what the command gathered; the status of the command.
int write_results(Machine& machine, const Invocation& invocation, const HostServices& host,
                  bool removing, Gathered& gathered, TextOutput& out) {
  int status = exit_done;
  std::string finished_note;  // said with a failure to write, when the table was changed
  try {
    switch (invocation.command) {
      case Command::list:
        gathered.listing->write(out);
        break;
      case Command::bulletin: {
        const std::string made = bulletin(gathered.collector->lists(), gathered.bulletin_options);
        if (host.output_file.empty()) {
          out.write(made);
          break;
        }
        try {
          host.replace_file(made);
        } catch (const RunTimeErrorRaised& raised) {
          say_error(machine, host.output_file + ": " + std::string(message_text(raised.key())));
          return exit_status_for(raised.key());
        }
        break;
      }
      case Command::check:
        if (write_check_report(out, *gathered.check, invocation.table) != 0) status = exit_found;
        break;
      case Command::show:
        write_shown_lines(gathered.search->lines(), out);
        if (gathered.search->lines().empty()) status = exit_found;
        break;
      default:
        status = write_removal(invocation, removing, gathered, out, finished_note);
        break;
    }
    out.finish();
  } catch (const RunTimeErrorRaised& raised) {
    say_error(machine, "standard output: " + std::string(message_text(raised.key())) + finished_note);
    return exit_status_for(raised.key());
  }
  return status;
}

}  // namespace

int run_command(Machine& machine, const Invocation& invocation, const HostServices& host,
                TextOutput& out) {
  const TablePlace place = table_place(invocation.table);
  const bool removing = invocation.command == Command::remove && !invocation.dry_run;
  if (const std::optional<int> refused = refused_table_name(machine, invocation, place, removing))
    return *refused;
  const std::string typed_name = invocation.name_is_bytes_text
                                     ? name_from_bytes_text(invocation.name).value_or("")
                                     : invocation.name;
  const std::vector<std::string> names =
      invocation.name_is_bytes_text ? std::vector<std::string>{typed_name}
                                    : table_names_for(typed_name);

  Gathered gathered;
  gathered.bulletin_options = invocation.bulletin;
  const ToolOutcome outcome = run_tool(machine, [&](Program& program) {
    gather(program, invocation, host, place, removing, names, gathered);
  });
  if (outcome.error) return say_run_failure(machine, invocation, place, host, outcome, gathered);
  if (const std::optional<int> refused = say_refused_removal(machine, invocation, gathered))
    return *refused;
  const int status = write_results(machine, invocation, host, removing, gathered, out);
  if ((invocation.command == Command::remove || invocation.command == Command::show) &&
      status == exit_found)
    say_error(machine, invocation.table + ": no line is the caller \"" + invocation.name + "\"'s");
  return status;
}

}  // namespace quorvel::quorvtab
