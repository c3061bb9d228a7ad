// Replacing the ratio table: the one place that decides what may stand at
// the table's name and at the new table's, at every step.
//
// THE NAMES
//
//   quorv.dat  the ratio table (D below)
//   quorv.tmp  the new table while it is made, then the table in waiting (T)
//   quorv.lck  the lock file whose turn the run holds throughout (L)
//
// WHAT STANDS AT A NAME
//
// Every step looks through what_stands_at, which tells one of:
//
//   nothing     no entry of the name
//   read table  the file the run opened as the table, or a link to it
//   new table   the run's own new table (a file, never through a link)
//   other file  any other entry that is no directory: a table a sysop put
//               in place, another run's new table, another program's
//               file, a link, a device, a FIFO
//   directory
//   unknown     the host cannot tell (a disk error, a search refused)
//
// THE STEPS, and what each may meet (anything else ends the run with a
// numbered error before the step changes anything):
//
//   1. The turn. L is locked, and is the file that stands at its name (the
//      host takes the turn again on what stands there when it is not). No
//      lock file is made where D and T are both nothing.
//   2. An interrupted update. D nothing and T a finished file of at least
//      one byte: T is the whole new table of a run killed between another
//      interpreter's delete and rename, and is renamed to D (a rename that
//      never replaces). Any other state: nothing is done.
//   3. The open. D becomes the read table, with its version (size and
//      times) as the open found it. D nothing: 53. (A D that step 1 did not
//      see but the open found came meanwhile: the turn is taken then, and D
//      opened again in it.)
//   4. The new table's name cleared. First the turn is looked at again: a
//      run whose lock file went meanwhile must not touch T, which the run
//      that holds the turn now may be using (70). Then T anything is
//      removed: whatever stands there now is no table (see the README). A
//      T that cannot be removed (a directory): 75.
//   5. The new table. T is made as a new file, unfinished (no permissions)
//      and the run's own; the table is copied into it; it is given the read
//      table's permissions, opened once more to be kept (the run still has
//      it, whatever becomes of T; a T gone by then: 75), and synced at its
//      close.
//   6. Held. The signals that would end the door are held off; T's
//      directory is synced, so T's name is on the disk before D goes.
//   7. The last look, just before the commands. The turn is still held on
//      the L that stands (else 70, T removed while the run still holds it
//      open, and nothing else touched); D is still the read table (else 75, D
//      kept), and its version is still the open's: no other program wrote
//      into it meanwhile (else 75, D kept); T is still the new table (else
//      75). Then the read table's channel is closed.
//   8. The commands, "del quorv.dat" and "ren quorv.tmp quorv.dat". The
//      door's own interpreter does both as one step while D is the read
//      table and T the new table (Machine::replace_file): D becomes the new
//      table, T the read table for a moment, then nothing. Another
//      interpreter may leave any state.
//   9. The check, after D's directory is synced.
//        D new table    the run's success. T, when it is the new table (a
//                       second name) or the read table, is removed. Any
//                       other file at T is not the run's (it may be a table
//                       that came to D just as the exchange was made): it
//                       is kept, and the run ends 75.
//        D read table   the delete did not happen: 75.
//        D nothing      the commands lost the table: the new table is put
//                       in place, T renamed to D when it is still the new
//                       table, else written again from the copy kept open
//                       (to a T of nothing, then renamed; where T holds
//                       something else, as D itself); then 75.
//        D other file   kept, 75: whatever was put there is not the run's
//                       to replace. Except where the commands' rename moved
//                       it there from T: no exchange was made, T is not the
//                       new table, and the turn is still the run's (no
//                       other run can have put it there). It is then
//                       another program's file from T, which is no table:
//                       the new table takes its place (checked to be the
//                       file seen), then 75.
//        D directory,   75.
//        D unknown
//
// AFTER AN ERROR (the clean-up, once the channels are closed, and only
// while the turn is still the run's):
//   before step 6   the new table is no table: T is removed when it is the
//                   new table, whatever stands at D.
//   from step 6     D nothing: T, when it is the new table, is renamed to
//                   D (it is the newest whole table: an interpreter deleted
//                   D and could not be started for the rename); D the read
//                   table, another file or a directory: T is removed when
//                   it is the new table; D the new table or unknown:
//                   nothing.
//
// INVARIANTS
//
//   I1. Nothing the run did not read or make is ever replaced or removed,
//       but what stood at T (whose name is the door's own) at step 4, or
//       came from T to D by the commands' rename (step 9): a new table goes
//       to D only where D is the read table (the exchange, step 8) or
//       nothing (a rename that never replaces, steps 2 and 9, and the
//       clean-up), and removals name the file they remove.
//   I2. A run ends 0 only with D its new table.
//   I3. A new table that was not finished and synced is never put at D.
//   I4. The turn is held from step 1 to the run's end (or until the run
//       lets it go to wait on a person, after the clean-up): no other run
//       changes D or T meanwhile, unless L itself is taken away, which
//       step 7 finds before D is touched.

#include "table/table_replacement.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "runtime/file_errors.h"
#include "runtime/file_names.h"
#include "runtime/turn.h"

namespace quorvel {

namespace {

enum class Standing : std::uint8_t {
  nothing,
  read_table,
  new_table,
  other_file,
  directory,
  unknown
};

// The files that are the run's, as they become known.
struct RunsFiles {
  std::optional<FileIdentity> read;
  std::optional<FileIdentity> made;
};

struct AtName {
  Standing standing = Standing::unknown;
  EntryStatus status;  // what the host told (a missing entry when unknown)
};

AtName what_stands_at(Machine& machine, const std::string& path, const RunsFiles& files) {
  const std::optional<EntryStatus> status = machine.entry_status(path);
  if (!status) return {};
  switch (status->kind) {
    case EntryStatus::Kind::missing: return {Standing::nothing, *status};
    case EntryStatus::Kind::directory: return {Standing::directory, *status};
    case EntryStatus::Kind::file:
      if (files.made && status->identity == *files.made) return {Standing::new_table, *status};
      if (files.read && status->identity == *files.read) return {Standing::read_table, *status};
      break;
    case EntryStatus::Kind::other:
      if (files.read && status->leads_to == files.read) return {Standing::read_table, *status};
      break;
  }
  return {Standing::other_file, *status};
}

void sync_or_raise(Program& program, const std::string& path) {
  const DosReply synced = program.machine.sync_directory(path);
  if (!synced.done())
    raise_error(file_error_for(program.machine, synced, FileStep::file_service));
}

// The replacement's state and the error clean-up that goes with it, held
// by one object for the whole replacement, so that no way out of it leaves
// either armed: an error on its way leaves both to the run's end (which
// closes the channels first, then cleans up, then ends the replacement);
// any other way out disarms both.
class ReplacementState {
 public:
  ReplacementState(Program& program, std::string table_path, std::string new_path)
      : program_(program),
        shared_(std::make_shared<Shared>(Shared{program.machine, std::move(table_path),
                                                std::move(new_path), {}, false})) {}
  ~ReplacementState() {
    if (std::uncaught_exceptions() > errors_at_start_) return;
    disarm();
  }
  ReplacementState(const ReplacementState&) = delete;
  ReplacementState& operator=(const ReplacementState&) = delete;

  const std::string& table_path() const { return shared_->table_path; }
  const std::string& new_path() const { return shared_->new_path; }
  const RunsFiles& files() const { return shared_->files; }
  AtName at_table() { return what_stands_at(program_.machine, table_path(), files()); }
  AtName at_new_table() { return what_stands_at(program_.machine, new_path(), files()); }

  // The table read, and its version as the copy begins (nothing where the
  // host keeps none): a later version is another program's change.
  void read(FileIdentity table, std::optional<FileVersion> version) {
    shared_->files.read = table;
    read_version_ = version;
  }
  const std::optional<FileVersion>& read_version() const { return read_version_; }
  // From its create on, the new table is the run's; an error removes it
  // (see clean_up).
  void made(FileIdentity new_table) {
    shared_->files.made = new_table;
    program_.termination.set_error_cleanup([shared = shared_] { clean_up(*shared); });
    armed_ = true;
  }
  // From before the delete until the files are checked (and, after an
  // error, cleaned up by the run's end) the signals that would end the
  // door are held off: between the delete and the rename of another
  // interpreter the table is only in quorv.tmp, and a run ended before its
  // check would leave its new table beside the old one.
  void begin() {
    program_.machine.begin_replacement(
        Replacement{table_path(), new_path(), *files().made, *files().read});
    shared_->begun = true;
  }
  void finished() { disarm(); }
  // The door's own interpreter put the new table in place in one step.
  bool exchanged() const {
    const Replacement* under_way = program_.machine.replacement();
    return under_way && under_way->done;
  }
  // The door's own interpreter found no room on the disk for it.
  bool no_room() const {
    const Replacement* under_way = program_.machine.replacement();
    return under_way && under_way->no_room;
  }

 private:
  struct Shared {
    Machine& machine;
    std::string table_path;
    std::string new_path;
    RunsFiles files;
    bool begun;  // the new table whole, synced and kept open: see begin()
  };

  static void clean_up(Shared& state) {
    Machine& machine = state.machine;
    // A run that lost its turn touches nothing: the run that holds it now
    // may have made a file of the new table's name (which, on a file
    // system that keeps no birth times, could even have been given the
    // number of this run's own gone file).
    if (!machine.confirm_turn().done()) return;
    const AtName table = what_stands_at(machine, state.table_path, state.files);
    if (table.standing == Standing::new_table || table.standing == Standing::unknown) return;
    const bool is_the_table = state.begun && table.standing == Standing::nothing;
    if (what_stands_at(machine, state.new_path, state.files).standing != Standing::new_table)
      return;
    if (is_the_table)
      machine.rename_file(state.new_path, state.table_path);
    else
      machine.remove_entry(state.new_path, state.files.made);
  }

  void disarm() {
    if (armed_) program_.termination.clear_error_cleanup();
    armed_ = false;
    if (shared_->begun && program_.machine.replacement()) program_.machine.end_replacement();
    shared_->begun = false;
  }

  Program& program_;
  std::shared_ptr<Shared> shared_;
  std::optional<FileVersion> read_version_;
  const int errors_at_start_ = std::uncaught_exceptions();
  bool armed_ = false;
};

// Step 2.
void finish_interrupted_update(ReplacementState& state, Machine& machine) {
  const AtName left = state.at_new_table();
  if (left.standing != Standing::other_file || left.status.kind != EntryStatus::Kind::file ||
      !left.status.finished || left.status.size == 0)
    return;
  if (state.at_table().standing != Standing::nothing) return;
  machine.rename_file(state.new_path(), state.table_path());
}

// Step 4. Answers whether what it removed was a second name of the table
// read (whose change time that removal changes).
bool clear_the_new_tables_name(Program& program, const ReplacementState& state) {
  const AtName left = what_stands_at(program.machine, state.new_path(), state.files());
  if (left.standing == Standing::nothing) return false;
  const DosReply removed = program.machine.remove_entry(state.new_path());
  if (removed.done())
    return left.standing == Standing::read_table && left.status.kind == EntryStatus::Kind::file;
  if (removed.kind == DosReply::Kind::refused && removed.code == dos_error::file_not_found)
    return false;
  raise_error(file_error_for(program.machine, removed, FileStep::output_open));
}

// Writes the new table the run keeps open to a new file of the name, and
// answers which file it is.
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

// Step 7.
void look_before_the_commands(Program& program, ReplacementState& state) {
  Machine& machine = program.machine;
  Channels& channels = program.channels;
  Diagnostics& diagnostics = program.termination.diagnostics();
  diagnostics.begin_step(
      "keeping the turn at the ratio table: the lock file {1} was removed or replaced while "
      "the run held it",
      turn_file_name);
  if (!machine.confirm_turn().done()) {
    // The run's new table goes now, while the run holds it open, so that
    // no other file can have been given its number; after this the run
    // touches nothing (see clean_up).
    if (state.at_new_table().standing == Standing::new_table)
      machine.remove_entry(state.new_path(), state.files().made);
    confirm_turn(machine);
  }
  const AtName table = state.at_table();
  if (table.standing != Standing::read_table) {
    diagnostics.begin_step(
        "looking at the ratio table {1} before replacing it: another file was put in its "
        "place during the run, and is kept",
        ratio_table_name);
    raise_error(error::path_file_access_error);
  }
  const Handle read = channels.record(table_channel)->handle;
  if (state.read_version() &&
      machine.handle_version(read, VersionAt::now) != state.read_version()) {
    diagnostics.begin_step(
        "looking at the ratio table {1} before replacing it: another program changed it in "
        "place during the run, and it is kept",
        ratio_table_name);
    raise_error(error::path_file_access_error);
  }
  if (state.at_new_table().standing != Standing::new_table) {
    diagnostics.begin_step(
        "looking at the new table {1} before replacing the ratio table: another file stands "
        "at its name",
        temporary_table_name);
    raise_error(error::path_file_access_error);
  }
  channels.close_channel(table_channel);
}

// Step 9, when the commands lost the table: the run puts its new table in
// place itself, renamed from its own name where it is still there, else
// written again from the copy it kept open: to quorv.tmp first where
// nothing stands there, so that the table's name never holds a part of a
// table; as the table at once where another program's file stands there,
// which is kept. Where the table's name holds a file the commands moved
// there from quorv.tmp, that file is replaced, checked to be the one seen.
void put_the_new_table_in_place(Program& program, ReplacementState& state, const AtName& table,
                                const AtName& left) {
  Machine& machine = program.machine;
  const bool missing = table.standing == Standing::nothing;
  DosReply put = DosReply::refusal(dos_error::access_denied);
  if (missing && left.standing == Standing::new_table) {
    put = machine.rename_file(state.new_path(), state.table_path());
  } else if (missing && left.standing != Standing::nothing) {
    write_the_kept_table(program, ratio_table_name, state.table_path());
    return;
  } else {
    program.channels.forget_name(kept_table_channel);
    clear_the_new_tables_name(program, state);
    const FileIdentity written =
        write_the_kept_table(program, temporary_table_name, state.new_path());
    put = missing ? machine.rename_file(state.new_path(), state.table_path())
                  : machine.replace_file(state.new_path(), state.table_path(), written,
                                         table.status.identity);
  }
  if (put.done()) sync_or_raise(program, state.table_path());
}

// Step 9.
void check_in_place(Program& program, ReplacementState& state) {
  Machine& machine = program.machine;
  Diagnostics& diagnostics = program.termination.diagnostics();
  const AtName table = state.at_table();
  const AtName left = state.at_new_table();
  switch (table.standing) {
    case Standing::new_table:
      // What is left under the new table's name then (a second name of the
      // table, the old table another interpreter copied) is no table, and
      // goes. Another file there is not the run's: it may be a table that
      // came under the table's name just as the exchange was made, and is
      // kept for the sysop to look at.
      if (left.standing == Standing::new_table) {
        machine.remove_entry(state.new_path(), state.files().made);
      } else if (left.standing == Standing::read_table &&
                 left.status.kind == EntryStatus::Kind::file) {
        machine.remove_entry(state.new_path(), state.files().read);
      } else if (left.standing == Standing::other_file) {
        diagnostics.begin_step(
            "putting the new table {1} in the place of the ratio table {2}: another file came "
            "to the new table's name meanwhile, and is kept",
            temporary_table_name, ratio_table_name);
        raise_error(error::path_file_access_error);
      }
      return;
    case Standing::read_table:
      // The delete did not happen; where the file system had no room for
      // the change of names, the disk is full.
      if (state.no_room()) {
        diagnostics.begin_step(
            "putting the new table {1} in the place of the ratio table {2}: the disk had no "
            "room left to change the names",
            temporary_table_name, ratio_table_name);
        raise_error(error::disk_full);
      }
      raise_error(error::path_file_access_error);
    case Standing::nothing:
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the commands left "
          "no table, and the run put its new table in place itself",
          temporary_table_name, ratio_table_name);
      put_the_new_table_in_place(program, state, table, left);
      raise_error(error::path_file_access_error);
    case Standing::other_file:
      // The commands deleted the table and their rename moved into its
      // place what another program had put at quorv.tmp (which is never a
      // table), while the run's turn kept every other run away: the run
      // puts its new table there. Where the new table still stands at its
      // own name, where the door's own exchange put it in place (so that
      // what stands came after), or where the turn was lost, what stands
      // is someone's table, and is kept.
      if (left.standing != Standing::new_table && table.status.kind == EntryStatus::Kind::file &&
          !state.exchanged() && machine.confirm_turn().done()) {
        diagnostics.begin_step(
            "putting the new table {1} in the place of the ratio table {2}: the commands "
            "moved another file from the new table's name to the table's, and the run put "
            "its new table in its place",
            temporary_table_name, ratio_table_name);
        put_the_new_table_in_place(program, state, table, left);
        raise_error(error::path_file_access_error);
      }
      [[fallthrough]];
    case Standing::directory:
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: another file was "
          "put in the table's place during the run, and is kept",
          temporary_table_name, ratio_table_name);
      raise_error(error::path_file_access_error);
    case Standing::unknown:
      break;
  }
  raise_error(error::path_file_access_error);
}

}  // namespace

void rewrite_ratio_table(Program& program, const TableCopy& copy) {
  Machine& machine = program.machine;
  Channels& channels = program.channels;
  Diagnostics& diagnostics = program.termination.diagnostics();
  ReplacementState state(program, canonical_path(machine, ratio_table_name),
                         canonical_path(machine, temporary_table_name));

  diagnostics.begin_step("taking the turn at the ratio table with the lock file {1}",
                         turn_file_name);
  // A directory that holds neither table gets no lock file: the run ends
  // with "File not found" at the open, as it would have.
  const bool table_there = state.at_table().standing != Standing::nothing;
  const bool turn_taken = table_there || state.at_new_table().standing != Standing::nothing;
  if (turn_taken)
    take_turn(machine, turn_file_name,
              table_there ? ratio_table_name : temporary_table_name);
  diagnostics.begin_step("finishing an earlier run's update of the ratio table {1}",
                         ratio_table_name);
  finish_interrupted_update(state, machine);
  diagnostics.begin_step("opening the ratio table {1}", ratio_table_name);
  channels.open_input(table_channel, ratio_table_name);
  if (!turn_taken) {
    // The table came after the first look: the turn is taken now, and the
    // table opened again in it.
    channels.close_channel(table_channel);
    diagnostics.begin_step("taking the turn at the ratio table with the lock file {1}",
                           turn_file_name);
    take_turn(machine, turn_file_name, ratio_table_name);
    diagnostics.begin_step("opening the ratio table {1}", ratio_table_name);
    channels.open_input(table_channel, ratio_table_name);
  }
  const std::optional<FileIdentity> read = channels.file_identity(table_channel);
  if (!read) raise_error(error::path_file_access_error);
  const Handle read_handle = channels.record(table_channel)->handle;
  state.read(*read, machine.handle_version(read_handle, VersionAt::open));

  // A run whose lock file went while it opened the table must not touch
  // the new table's name, which the run holding the turn now may be using.
  diagnostics.begin_step(
      "keeping the turn at the ratio table: the lock file {1} was removed or replaced while "
      "the run held it",
      turn_file_name);
  confirm_turn(machine);
  diagnostics.begin_step("removing what stands under the name of the new table {1}",
                         temporary_table_name);
  // (Nothing has been read of the table yet: its version is taken again
  // where the run's own removal of a second name of it changed it.)
  if (clear_the_new_tables_name(program, state) && state.read_version())
    state.read(*read, machine.handle_version(read_handle, VersionAt::now));
  diagnostics.begin_step("creating the new table {1}", temporary_table_name);
  channels.open_new_output(new_table_channel, temporary_table_name);
  const std::optional<FileIdentity> made = channels.file_identity(new_table_channel);
  if (!made) raise_error(error::path_file_access_error);
  state.made(*made);
  diagnostics.begin_step("copying the ratio table {1} to the new table {2}", ratio_table_name,
                         temporary_table_name);
  copy(channels);
  // The nodes that share the table must be able to replace it again; the
  // permissions reach the disk with the new table's bytes, at its close.
  // They are the table's that was read, from its open handle: whatever
  // stands under its name now (a link another program swapped in) has no
  // say in who may read the new table.
  channels.finish_new_output_like(new_table_channel, table_channel);
  // The new table is kept open through the commands: whatever becomes of
  // its name, the run still has it. (Opened once it may be read, before
  // its own channel is closed and while the table's is open still, it
  // takes a handle of its own.)
  try {
    channels.open_input(kept_table_channel, temporary_table_name);
  } catch (const RunTimeErrorRaised& raised) {
    // The run's own new table gone from its name (another program took it)
    // is no table missing: nothing of the table was touched.
    if (raised.key() != error::file_not_found) throw;
    diagnostics.begin_step("keeping the new table {1} open: it was taken from its name",
                           temporary_table_name);
    raise_error(error::path_file_access_error);
  }
  channels.close_channel(new_table_channel);

  diagnostics.begin_step("putting the new table {1} in the place of the ratio table {2}",
                         temporary_table_name, ratio_table_name);
  if (channels.file_identity(kept_table_channel) != made)
    raise_error(error::path_file_access_error);
  state.begin();
  // The new table's name is on the disk before the old table may go, so
  // that a power cut after the delete finds it, on any file system.
  sync_or_raise(program, state.new_path());
  look_before_the_commands(program, state);
  diagnostics.begin_step("putting the new table {1} in the place of the ratio table {2}",
                         temporary_table_name, ratio_table_name);
  program.shell.run_command("del quorv.dat");
  program.shell.run_command("ren quorv.tmp quorv.dat");
  sync_or_raise(program, state.table_path());
  check_in_place(program, state);
  channels.close_channel(kept_table_channel);
  state.finished();
}

}  // namespace quorvel
