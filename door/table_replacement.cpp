#include "door/table_replacement.h"

#include <optional>
#include <string>

#include "runtime/file_names.h"
#include "runtime/turn.h"

namespace quorvel {

namespace {

EntryStatus::Kind kind_of(const std::optional<EntryStatus>& status) {
  return status ? status->kind : EntryStatus::Kind::other;
}

// Holding the turn, a finished new table without the old one can only have
// been left by a run killed between its delete and its rename: it is the
// newest whole table, and it takes the old one's place first. (A new table
// that was not finished, or is empty, is never taken for one.) A rename
// that is refused leaves the table missing, for the open to report.
void finish_interrupted_update(Machine& machine, const std::string& table_path,
                               const std::string& new_path) {
  const std::optional<EntryStatus> left = machine.entry_status(new_path);
  if (!left || left->kind != EntryStatus::Kind::file || !left->finished || left->size == 0) return;
  if (kind_of(machine.entry_status(table_path)) != EntryStatus::Kind::missing) return;
  machine.rename_file(new_path, table_path);
}

// Whatever stands under the new table's name beside the table is no
// table: a part of one left by a run that was killed, a file another
// program put there, a link. The name is cleared before the new table is
// made, so that nothing under it is ever written through; what cannot be
// cleared ends the run before anything changes.
void clear_the_new_tables_name(Program& program, const std::string& new_path) {
  if (kind_of(program.machine.entry_status(new_path)) == EntryStatus::Kind::missing) return;
  const DosReply removed = program.machine.remove_entry(new_path);
  if (removed.done() ||
      (removed.kind == DosReply::Kind::refused && removed.code == dos_error::file_not_found))
    return;
  raise_error(program.channels.output_refusal_error(removed));
}

// After an error: the run's new table is removed while the old table
// stands (it is no table then), and kept otherwise. When the table is gone
// (an interpreter that deleted it and could not be started again for the
// rename) it is the table, and is put in place now; should that fail too,
// the next run puts it in place.
void abandon_new_table(Machine& machine, const std::string& table_path,
                       const std::string& new_path, FileIdentity old_file,
                       FileIdentity new_file) {
  const std::optional<EntryStatus> table = machine.entry_status(table_path);
  if (!table) return;
  // Something that stands under the table's name and is not the run's new
  // table (the old table, one a sysop put in place meanwhile, or anything
  // another program put there) is what the sysop must look at: the new
  // table is no table beside it.
  if (table->kind != EntryStatus::Kind::missing &&
      !(table->kind == EntryStatus::Kind::file && table->identity == new_file)) {
    machine.remove_entry(new_path, new_file);
    return;
  }
  (void)old_file;
  const std::optional<EntryStatus> left = machine.entry_status(new_path);
  if (table->kind == EntryStatus::Kind::missing && left &&
      left->kind == EntryStatus::Kind::file && left->identity == new_file)
    machine.rename_file(new_path, table_path);
}

void sync_or_raise(Program& program, const std::string& path) {
  const DosReply synced = program.machine.sync_directory(path);
  if (!synced.done()) raise_error(program.channels.failure_error(synced));
}

// Writes the new table the run keeps open to a new file of the name.
FileIdentity write_the_kept_table(Program& program, std::string_view name,
                                  const std::string& path) {
  Channels& channels = program.channels;
  channels.open_new_output(new_table_channel, name);
  const std::optional<FileIdentity> written = channels.file_identity(new_table_channel);
  if (!written) raise_error(error::path_file_access_error);
  std::string line;
  while (!channels.at_end(kept_table_channel)) {
    channels.read_line(kept_table_channel, line);
    channels.write_line(new_table_channel, line);
  }
  channels.finish_new_output_like(new_table_channel, kept_table_channel);
  channels.close_channel(new_table_channel);
  sync_or_raise(program, path);
  return *written;
}

// The commands did not put the new table in the table's place: the table
// was deleted and the new one left where it was (an interpreter that did
// the one but not the other), or quorv.tmp was taken away or replaced by
// another program between them, and whatever stood under it moved into
// the table's place. The run puts its new table there itself, from the
// copy it kept open, so that no table is lost. (Whatever stands under
// quorv.tmp is never a table.)
void put_the_kept_table_in_place(Program& program, const std::string& table_path,
                                 const std::string& new_path, FileIdentity new_file,
                                 bool table_missing) {
  Machine& machine = program.machine;
  const std::optional<EntryStatus> left = machine.entry_status(new_path);
  const bool new_table_left =
      left && left->kind == EntryStatus::Kind::file && left->identity == new_file;
  if (table_missing) {
    if (new_table_left)
      machine.rename_file(new_path, table_path);
    else
      write_the_kept_table(program, ratio_table_name, table_path);
    return;
  }
  FileIdentity replacing = new_file;
  if (!new_table_left) {
    program.channels.forget_name(kept_table_channel);
    clear_the_new_tables_name(program, new_path);
    replacing = write_the_kept_table(program, temporary_table_name, new_path);
  }
  if (machine.replace_file(new_path, table_path, replacing).done())
    sync_or_raise(program, table_path);
}

// Status 0 only for a table in place: the table must be the run's own new
// file. Whatever is left under the new table's name then (a second name of
// the table, the old table an exchange left there) is no table, and goes.
// Where the old table still stands, the delete did not happen: the new
// table goes with the run's error (see abandon_new_table).
void check_in_place(Program& program, const std::string& table_path,
                    const std::string& new_path, FileIdentity old_file, FileIdentity new_file) {
  Machine& machine = program.machine;
  const std::optional<EntryStatus> table = machine.entry_status(table_path);
  const bool is_file = table && table->kind == EntryStatus::Kind::file;
  if (!(is_file && table->identity == new_file)) {
    // The table gone, or another file in its place while the run's new
    // table is gone from its own name (what stood there was moved in):
    // the run puts its table back. A table that stands while the new one
    // is still under its name is someone's (the old table, a sysop's
    // edit), and is kept.
    const std::optional<EntryStatus> left = machine.entry_status(new_path);
    const bool new_table_left =
        left && left->kind == EntryStatus::Kind::file && left->identity == new_file;
    const bool missing = table && table->kind == EntryStatus::Kind::missing;
    const bool displaced = table && !(is_file && table->identity == old_file) &&
                           table->kind != EntryStatus::Kind::directory && !new_table_left;
    if (missing || displaced)
      put_the_kept_table_in_place(program, table_path, new_path, new_file, missing);
    raise_error(error::path_file_access_error);
  }
  const std::optional<EntryStatus> left = machine.entry_status(new_path);
  if (left && left->kind == EntryStatus::Kind::file) machine.remove_entry(new_path);
}

}  // namespace

void rewrite_ratio_table(Program& program, const TableCopy& copy) {
  Machine& machine = program.machine;
  Channels& channels = program.channels;
  Diagnostics& diagnostics = program.termination.diagnostics();
  const std::string table_path = canonical_path(machine, ratio_table_name);
  const std::string new_path = canonical_path(machine, temporary_table_name);

  diagnostics.begin_step("taking the turn at the ratio table with the lock file {1}",
                         turn_file_name);
  // A directory that holds neither table gets no lock file: the run ends
  // with "File not found" at the open, as it would have.
  const EntryStatus::Kind table_kind = kind_of(machine.entry_status(table_path));
  if (table_kind != EntryStatus::Kind::missing ||
      kind_of(machine.entry_status(new_path)) != EntryStatus::Kind::missing)
    take_turn(machine, channels, turn_file_name,
              table_kind != EntryStatus::Kind::missing ? ratio_table_name : temporary_table_name);
  diagnostics.begin_step("finishing an earlier run's update of the ratio table {1}",
                         ratio_table_name);
  finish_interrupted_update(machine, table_path, new_path);
  diagnostics.begin_step("opening the ratio table {1}", ratio_table_name);
  channels.open_input(table_channel, ratio_table_name);
  const std::optional<FileIdentity> old_file = channels.file_identity(table_channel);
  if (!old_file) raise_error(error::path_file_access_error);

  diagnostics.begin_step("removing what stands under the name of the new table {1}",
                         temporary_table_name);
  clear_the_new_tables_name(program, new_path);
  diagnostics.begin_step("creating the new table {1}", temporary_table_name);
  channels.open_new_output(new_table_channel, temporary_table_name);
  const std::optional<FileIdentity> made = channels.file_identity(new_table_channel);
  if (!made) raise_error(error::path_file_access_error);
  const FileIdentity new_file = *made;
  // Until it is in place, this run's new table is no table while the old
  // one stands: a run that ends in an error removes it then (once the
  // channels are closed).
  program.termination.set_error_cleanup([&machine, table_path, new_path, old_file, new_file] {
    abandon_new_table(machine, table_path, new_path, *old_file, new_file);
  });
  diagnostics.begin_step("copying the ratio table {1} to the new table {2}", ratio_table_name,
                         temporary_table_name);
  copy(channels);
  // The nodes that share the table must be able to replace it again; the
  // permissions reach the disk with the new table's bytes, at its close.
  // They are the table's that was read, from its open handle: whatever
  // stands under its name now (a link another program swapped in) has no
  // say in who may read the new table.
  channels.finish_new_output_like(new_table_channel, table_channel);
  channels.close_channel(table_channel);
  channels.close_channel(new_table_channel);

  diagnostics.begin_step("putting the new table {1} in the place of the ratio table {2}",
                         temporary_table_name, ratio_table_name);
  // The new table is kept open through the commands: whatever becomes of
  // its name, the run still has it.
  channels.open_input(kept_table_channel, temporary_table_name);
  if (channels.file_identity(kept_table_channel) != new_file)
    raise_error(error::path_file_access_error);
  // From before the delete until the files are checked (and, after an
  // error, cleaned up by the run's end) the signals that would end the
  // door are held off: between the delete and the rename of another
  // interpreter the table is only in quorv.tmp, and a run ended before its
  // check would leave its new table beside the old one.
  machine.begin_replacement(Replacement{table_path, new_path, new_file, *old_file});
  // The new table's name is on the disk before the old table may go, so
  // that a power cut after the delete finds it, on any file system.
  sync_or_raise(program, new_path);
  program.shell.run_command("del quorv.dat");
  program.shell.run_command("ren quorv.tmp quorv.dat");
  sync_or_raise(program, table_path);
  check_in_place(program, table_path, new_path, *old_file, new_file);
  channels.close_channel(kept_table_channel);
  program.termination.clear_error_cleanup();
  machine.end_replacement();
}

}  // namespace quorvel
