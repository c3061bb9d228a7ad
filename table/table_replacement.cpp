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
//      75). Where the host lets an open file be deleted and renamed, the
//      read table's channel stays open through the commands (its number
//      then goes to no other file, and a write into it still shows);
//      otherwise it is closed now.
//   8. The commands, "del quorv.dat" and "ren quorv.tmp quorv.dat". The
//      door's own interpreter does both as one step while D is the read
//      table, unchanged, and T the new table (Machine::replace_file, from a
//      name of the run's own where the host can link the open new table):
//      D becomes the new table, and the read table and T's second name go;
//      what the exchange moved is judged by what then stands under the
//      run's own name: the read table there, and D not the new table or
//      the read table written to, the step is undone; anything else there
//      is kept under that name and nothing is undone (an undo would move a
//      file the run never read to D): D stays the new table, 75. A name
//      that holds the read table is removed only with D the new table. An
//      undo, or the old table's removal, the disk refused: 25 (61 for want
//      of room), the log naming the file left under the run's own name.
//      Between another interpreter's two commands the run looks again: its
//      turn (else it settles what stands as a run that lost it, 70), D
//      nothing or the read table unchanged, T the new table; else it starts
//      no "ren", puts its new table in place where D is nothing, and ends
//      75. Another interpreter may leave any state.
//   9. The check, after D's directory is synced. A turn lost by now, with
//      another interpreter (or with the door's where D is not the new
//      table): D nothing gets the new table, anything else is kept; 70.
//        D new table    the run's success. T, when it is the new table (a
//                       second name) or the read table, is removed. Any
//                       other file or a directory at T is not the run's (it
//                       may be a table that came to D just as the exchange
//                       was made): it is kept, and the run ends 75. So is a
//                       table read that another program wrote into while
//                       another interpreter deleted it: 75.
//        D read table   the delete did not happen: 75, the log naming why.
//        D nothing      the commands lost the table: the new table is put
//                       in place, T renamed to D when it is still the new
//                       table, else written again from the copy kept open
//                       (to a T of nothing, then renamed; where T holds
//                       something else, as D itself); then 75.
//        D other file,  after the door's own interpreter: kept, 75 (only
//        D directory    its one checked step changed the names, so another
//                       program put it there). After another interpreter,
//                       whose rename may have moved it from T: a whole copy
//                       of the new table (a "ren" that copies) is the new
//                       table in place, which the new table itself takes,
//                       and the run ends well; anything else (a copy cut
//                       short, a link, another program's file) the new
//                       table takes the place of, checked to be the entry
//                       seen, then 75. A directory cannot be replaced: the
//                       new table waits at T, 75.
//        D unknown      75.
//
// AFTER AN ERROR (the clean-up, once the channels are closed, and only
// while the turn is still the run's):
//   before step 6   the new table is no table: T is removed when it is the
//                   new table, whatever stands at D.
//   from step 6     D nothing: T, when it is the new table, is renamed to
//                   D (it is the newest whole table: an interpreter deleted
//                   D and could not be started for the rename); D the read
//                   table or another file: T is removed when it is the new
//                   table; D the new table: T, when it is the new table (a
//                   second name), is removed; D a directory (which no file
//                   can replace: the table may be gone) or unknown: nothing.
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
//       step 7 finds before D is touched (and steps 8 and 9 after another
//       interpreter's commands, which the run cannot stop once started).
//       The program started for the commands inherits L, so that the turn
//       lasts as long as it may still change D or T.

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
  if (synced.done()) return;
  // A sync the disk refused for want of room (a full disk, a quota) is a
  // full disk, as the new table's own sync is.
  if (synced.kind == DosReply::Kind::refused &&
      program.machine.extended_error() == extended_error::no_directory_entry)
    raise_error(error::disk_full);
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
                                                std::move(new_path), {}, false, false})) {}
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
        Replacement{table_path(), new_path(), *files().made, *files().read, read_version_});
    shared_->begun = true;
  }
  void finished() { disarm(); }
  // Another interpreter that did not carry out the commands may yet do so
  // later (one that hands them to a job of its own): its "del" would then
  // leave the table only in quorv.tmp. The whole new table stays there for
  // it; the next run removes it where the table stands, and puts it in
  // place where the table is gone.
  void keep_waiting() { shared_->waits = true; }
  // The door's own interpreter carried out the commands (so that nothing
  // but its one checked step can have put a file at the table's name),
  // and why that step was refused where it was.
  bool by_the_door() const {
    const Replacement* under_way = program_.machine.replacement();
    return under_way && under_way->by_the_door;
  }
  ReplaceRefusal refused() const {
    const Replacement* under_way = program_.machine.replacement();
    return under_way ? under_way->refused : ReplaceRefusal::none;
  }
  // The run-time error of the host's refusal that left a file under the
  // run's own name.
  RuntimeError host_refusal() const {
    const Replacement* under_way = program_.machine.replacement();
    if (!under_way || under_way->left_aside.failure.done()) return error::device_fault;
    // (A change of names refused for want of room is a full disk, as the
    // exchange's own refusal is.)
    if (under_way->left_aside.extended_error == extended_error::no_directory_entry)
      return error::disk_full;
    return file_error_for(under_way->left_aside.failure, under_way->left_aside.extended_error,
                          FileStep::file_service);
  }
  // The host path of the name of the run's own where the door's step left
  // a file (see ReplaceRefusal).
  std::string left_under() const {
    const Replacement* under_way = program_.machine.replacement();
    if (!under_way) return {};
    // Named beside the table, as the table itself is named in the log.
    const std::string table = program_.machine.host_path(table_path());
    const std::string& left = under_way->left_aside.path;
    return table.substr(0, table.find_last_of('/') + 1) +
           left.substr(left.find_last_of('/') + 1);
  }
  // Whether the table read was written to since the run read it, as its
  // handle (kept open through the commands where the host allows) shows:
  // its size and its data's time (an exchange changes its status's time).
  bool read_table_written_to(Program& program) const {
    const ChannelRecord* table = program.channels.record(table_channel);
    if (!table || !read_version_) return false;
    const std::optional<FileVersion> now =
        program.machine.handle_version(table->handle, VersionAt::now);
    return now && (now->size != read_version_->size || now->modified != read_version_->modified);
  }

 private:
  struct Shared {
    Machine& machine;
    std::string table_path;
    std::string new_path;
    RunsFiles files;
    bool begun;  // the new table whole, synced and kept open: see begin()
    bool waits;  // the new table stays at its name after an error: see keep_waiting()
  };

  static void clean_up(Shared& state) {
    Machine& machine = state.machine;
    // A run that lost its turn touches nothing: the run that holds it now
    // may have made a file of the new table's name (which, on a file
    // system that keeps no birth times, could even have been given the
    // number of this run's own gone file).
    if (!machine.confirm_turn().done()) return;
    const AtName table = what_stands_at(machine, state.table_path, state.files);
    if (table.standing == Standing::unknown) return;
    // A directory at the table's name once the new table is whole: the
    // table may be gone (a directory cannot be replaced), and the new
    // table is then the only one left; it waits under its own name.
    if (table.standing == Standing::directory && state.begun) return;
    const bool is_the_table = state.begun && table.standing == Standing::nothing;
    if (what_stands_at(machine, state.new_path, state.files).standing != Standing::new_table)
      return;
    if (state.waits && table.standing != Standing::new_table && !is_the_table) return;
    // In place, the new table's own name is a second name of it, which goes.
    if (table.standing == Standing::new_table)
      machine.remove_entry(state.new_path, state.files.made);
    else if (is_the_table)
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
  // Held open through the commands where the host allows it: its number
  // then goes to no other file meanwhile, and a write into it shows.
  if (!machine.open_files_may_be_replaced()) channels.close_channel(table_channel);
}

// Puts the run's new table at the table's name: where nothing stands
// there, renamed from its own name where it is still there (a rename that
// never replaces), else written again from the copy the run kept open (to
// quorv.tmp first where nothing stands there, so that the table's name
// never holds a part of a table; as the table at once where another file
// stands at quorv.tmp); where something stands at the table's name, over
// that very entry (checked to be the one seen), from its own name or
// written again to it. Answers whether it was put in place.
[[noreturn]] void after_a_lost_turn(Program& program, ReplacementState& state);

bool put_the_new_table_in_place(Program& program, ReplacementState& state, const AtName& table,
                                const AtName& left, bool with_the_turn = true) {
  Machine& machine = program.machine;
  // A run whose turn went meanwhile settles what stands as such a run does.
  if (with_the_turn && !machine.confirm_turn().done()) after_a_lost_turn(program, state);
  const bool missing = table.standing == Standing::nothing;
  DosReply put = DosReply::refusal(dos_error::access_denied);
  std::optional<FileIdentity> written;  // a copy written again, at quorv.tmp
  // The table read is no longer at its name: its channel, held open
  // through the commands, goes (the host keeps the file itself open until
  // the replacement ends), so that the table's name may be written.
  if (program.channels.record(table_channel)) program.channels.close_channel(table_channel);
  if (missing && left.standing == Standing::new_table) {
    put = machine.rename_file(state.new_path(), state.table_path());
  } else if (missing && left.standing != Standing::nothing) {
    write_the_kept_table(program, ratio_table_name, state.table_path());
    return true;
  } else if (!missing && left.standing == Standing::new_table) {
    put = machine.replace_file(state.new_path(), state.table_path(), *state.files().made,
                               table.status.identity);
  } else {
    program.channels.forget_name(kept_table_channel);
    clear_the_new_tables_name(program, state);
    written = write_the_kept_table(program, temporary_table_name, state.new_path());
    put = missing ? machine.rename_file(state.new_path(), state.table_path())
                  : machine.replace_file(state.new_path(), state.table_path(), *written,
                                         table.status.identity);
  }
  if (put.done()) {
    sync_or_raise(program, state.table_path());
    return true;
  }
  // The copy written for this is no table beside another's (which came to
  // the table's name first): it goes, but where a directory stands there.
  if (written && table.standing != Standing::directory)
    machine.remove_entry(state.new_path(), written);
  // A directory cannot be replaced by a file: the new table waits under
  // its own name (the clean-up keeps it there) until the sysop moves the
  // directory away; the next run then puts it in place.
  if (table.standing == Standing::directory)
    program.termination.diagnostics().begin_step(
        "putting the new table {1} in the place of the ratio table {2}: a directory stands "
        "at the table's name, and is kept; the new table waits under its own name",
        temporary_table_name, ratio_table_name);
  else
    program.termination.diagnostics().begin_step(
        "putting the new table {1} in the place of the ratio table {2}: another file came to "
        "the table's name first, and is kept; the new table was not put in place",
        temporary_table_name, ratio_table_name);
  return false;
}

// The run's turn lost while the commands ran (the lock file removed or
// replaced): another run may have taken a turn on a new lock file and put
// its table in place meanwhile. Nothing the run did not read or make is
// replaced; where the commands left no table at all (their delete may have
// removed that other run's), the run's new table is the newest it knows,
// and is put in place. Ends with 70.
[[noreturn]] void after_a_lost_turn(Program& program, ReplacementState& state) {
  Diagnostics& diagnostics = program.termination.diagnostics();
  const AtName table = state.at_table();
  const AtName left = state.at_new_table();
  switch (table.standing) {
    case Standing::nothing:
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the lock file "
          "quorv.lck was removed or replaced while the commands ran, and their delete may have "
          "removed a table another run had put in place meanwhile; the run put its own new "
          "table, the newest it knows, in place",
          temporary_table_name, ratio_table_name);
      put_the_new_table_in_place(program, state, table, left, false);
      break;
    case Standing::new_table:
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the lock file "
          "quorv.lck was removed or replaced while the commands ran; the new table stands in "
          "place, but a table another run put there meanwhile may have been replaced by it",
          temporary_table_name, ratio_table_name);
      break;
    default:
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the lock file "
          "quorv.lck was removed or replaced while the commands ran; what stands at the "
          "table's name (another run may have put it there) is kept",
          temporary_table_name, ratio_table_name);
      // Removed while the run holds it open, so that no other file can
      // have been given its number.
      if (left.standing == Standing::new_table)
        program.machine.remove_entry(state.new_path(), state.files().made);
      break;
  }
  raise_error(error::permission_denied);
}

bool turn_still_held(Machine& machine) { return machine.confirm_turn().done(); }

// Between another interpreter's delete and its rename: the rename is
// started only while the turn is the run's, nothing but the table read
// (unchanged) or nothing at all stands at the table's name, and the new
// table at its own. Otherwise the run settles what stands itself, and
// ends with an error.
void look_between_the_commands(Program& program, ReplacementState& state) {
  Diagnostics& diagnostics = program.termination.diagnostics();
  if (!turn_still_held(program.machine)) after_a_lost_turn(program, state);
  // The table's name last, right before the rename is started.
  const AtName left = state.at_new_table();
  const AtName table = state.at_table();
  if (table.standing == Standing::read_table && state.read_table_written_to(program)) {
    diagnostics.begin_step(
        "looking at the ratio table {1} between the commands: another program changed it in "
        "place, and it is kept",
        ratio_table_name);
    raise_error(error::path_file_access_error);
  }
  if (table.standing != Standing::nothing && table.standing != Standing::read_table) {
    diagnostics.begin_step(
        "looking at the ratio table {1} between the commands: another file was put at its "
        "name after the delete, and is kept; the rename was not started",
        ratio_table_name);
    raise_error(error::path_file_access_error);
  }
  if (left.standing == Standing::new_table) return;
  if (table.standing == Standing::nothing) {
    diagnostics.begin_step(
        "putting the new table {1} in the place of the ratio table {2}: after the delete, "
        "the new table's name no longer held the new table (what stands there is kept); the "
        "rename was not started, and the run put its new table in place itself",
        temporary_table_name, ratio_table_name);
    put_the_new_table_in_place(program, state, table, left);
    raise_error(error::path_file_access_error);
  }
  diagnostics.begin_step(
      "looking at the new table {1} between the commands: another file stands at its name; "
      "the rename was not started, and the ratio table {2} is kept",
      temporary_table_name, ratio_table_name);
  raise_error(error::path_file_access_error);
}

// How a file at the table's name compares with the new table the run kept
// open: nothing where the host cannot tell, or it is not the file seen.
std::optional<Likeness> compared_with_the_new_table(Program& program, const ReplacementState& state,
                                                    const AtName& table) {
  Machine& machine = program.machine;
  const DosReply opened = machine.open_file(state.table_path(), Access::read_only);
  if (!opened.done()) return std::nullopt;
  const Handle other = static_cast<Handle>(opened.value);
  std::optional<Likeness> likeness;
  if (machine.handle_identity(other) == table.status.identity)
    likeness = machine.compare_files(program.channels.record(kept_table_channel)->handle, other);
  machine.close_file(other);
  return likeness;
}

// Step 9, after another interpreter's commands, for what stands at the
// table's name that is not the new table itself. A copy of it (a rename
// done as a copy) is the new table in place: the new table itself takes
// its place, and the run ends well. A copy cut short (a full disk) is no
// table: the new table takes its place, 75. Anything else, of any kind,
// is taken for what the commands' rename moved there from quorv.tmp
// (which is never a table), as it cannot be told from a file another
// program put there in the same moment: the new table takes its place,
// 75.
void settle_what_the_commands_left(Program& program, ReplacementState& state, const AtName& table,
                                   const AtName& left) {
  Diagnostics& diagnostics = program.termination.diagnostics();
  const std::optional<Likeness> likeness =
      table.status.kind == EntryStatus::Kind::file
          ? compared_with_the_new_table(program, state, table)
          : std::nullopt;
  if (likeness == Likeness::same) {
    diagnostics.begin_step(
        "putting the new table {1} in the place of its copy at the ratio table's name {2}",
        temporary_table_name, ratio_table_name);
    if (put_the_new_table_in_place(program, state, table, left)) return;
    raise_error(error::path_file_access_error);
  }
  // A "ren" that copied leaves the new table at quorv.tmp: a file at the
  // table's name whose bytes are neither the new table nor a part of it
  // is then not what the copy made, but another program's (its own table,
  // or the copy with a line appended or edited in place), and it is kept.
  // (Where the rename moved quorv.tmp away, a file of other bytes at the
  // table's name may be what it moved, put at quorv.tmp in the instant
  // before: that is no table, and the new table takes its place.)
  if (likeness == Likeness::different && left.standing == Standing::new_table) {
    diagnostics.begin_step(
        "putting the new table {1} in the place of the ratio table {2}: another file stood "
        "there after the commands, neither the new table nor a copy of it (another program "
        "put it there, or changed the table there, after the rename), and is kept",
        temporary_table_name, ratio_table_name);
    raise_error(error::path_file_access_error);
  }
  if (likeness == Likeness::shorter_part)
    diagnostics.begin_step(
        "putting the new table {1} in the place of the ratio table {2}: the commands left a "
        "copy of the new table cut short there, and the run put its whole new table in its "
        "place",
        temporary_table_name, ratio_table_name);
  else
    diagnostics.begin_step(
        "putting the new table {1} in the place of the ratio table {2}: another file stood "
        "there after the commands (what their rename moved from the new table's name, or a "
        "file another program put there in that moment), and the run put its new table in "
        "its place",
        temporary_table_name, ratio_table_name);
  put_the_new_table_in_place(program, state, table, left);
  raise_error(error::path_file_access_error);
}

// Step 9, where the table read still stands: the delete did not happen.
// The log says why, as far as the run can tell.
[[noreturn]] void the_table_stayed(Program& program, ReplacementState& state) {
  ReplaceRefusal refused = state.by_the_door() ? state.refused() : ReplaceRefusal::none;
  if (state.read_table_written_to(program)) refused = ReplaceRefusal::table_changed;
  std::string_view step;
  switch (refused) {
    case ReplaceRefusal::table_changed:
      step = "replacing the ratio table {1}: another program changed it in place as it was "
             "being replaced, and it is kept";
      break;
    case ReplaceRefusal::no_room:
      program.termination.diagnostics().begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the disk had no "
          "room left to change the names",
          temporary_table_name, ratio_table_name);
      raise_error(error::disk_full);
    case ReplaceRefusal::read_only:
      step = "deleting the ratio table {1}: it is a read-only file, which a delete keeps";
      break;
    case ReplaceRefusal::not_permitted:
      step = "deleting the ratio table {1}: the host lets this user replace no file there "
             "(in a sticky directory only a file's owner may), and the table is kept";
      break;
    case ReplaceRefusal::other_at_new_name:
      step = "replacing the ratio table {1}: another file came to the new table's name "
             "quorv.tmp as it was put in place; the table is kept, and so is that file";
      break;
    case ReplaceRefusal::other_at_table:
      step = "replacing the ratio table {1}: another file came to its name as it was "
             "replaced, and is kept";
      break;
    case ReplaceRefusal::host_failure:
      program.termination.diagnostics().begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the host refused to "
          "change the names, and the table is kept",
          temporary_table_name, ratio_table_name);
      raise_error(state.host_refusal());
    case ReplaceRefusal::other_swapped_back:
      program.termination.diagnostics().begin_step(
          "replacing the ratio table {1}: another file came under the run's own name {2} (or "
          "to the table's name) as the names were exchanged; the exchange was undone, the "
          "table is kept, and so is that file, under {2}",
          program.machine.host_path(state.table_path()), state.left_under(), FileNaming::host);
      raise_error(error::path_file_access_error);
    default:
      if (state.by_the_door())
        step = "deleting the ratio table {1}: the delete was refused, and the table is kept";
      else if (program.machine.program_failed() == true)
        step = "deleting the ratio table {1}: the commands did not delete it (the program "
               "named by COMSPEC ended with a failure status: see what it printed), and it is "
               "kept";
      else {
        step = "deleting the ratio table {1}: the commands did not delete it (the program "
               "named by COMSPEC did not carry them out, or not yet), and it is kept; the new "
               "table waits at quorv.tmp";
        state.keep_waiting();
      }
      break;
  }
  program.termination.diagnostics().begin_step(step, ratio_table_name);
  raise_error(error::path_file_access_error);
}

// Step 9, after the door's own step, where it left a file under a name of
// the run's own: the log names it, and the run does not end well.
void what_the_door_left_aside(Program& program, const ReplacementState& state) {
  Diagnostics& diagnostics = program.termination.diagnostics();
  const std::string table = program.machine.host_path(state.table_path());
  const std::string aside = state.left_under();
  switch (state.refused()) {
    case ReplaceRefusal::undo_refused:
      diagnostics.begin_step(
          "replacing the ratio table {1}: the exchange of the names met what it must not "
          "replace, and its undo was refused; the table read (with any change another program "
          "made to it) is left under {2}: look at it before the next run",
          table, aside, FileNaming::host);
      raise_error(state.host_refusal());
    case ReplaceRefusal::other_at_own_name:
      diagnostics.begin_step(
          "replacing the ratio table {1}: the new table is in place, but what the exchange "
          "moved from the table's name was not the table read (another program's file, put "
          "at the table's name or under the run's own name {2}); it is kept under {2}",
          table, aside, FileNaming::host);
      raise_error(error::path_file_access_error);
    case ReplaceRefusal::old_table_left:
      diagnostics.begin_step(
          "removing the old table {2} after the new table was put in place at {1}: the "
          "removal was refused; the old table is left under that name, and may be removed",
          table, aside, FileNaming::host);
      raise_error(state.host_refusal());
    default:
      return;
  }
}

// Step 9.
void check_in_place(Program& program, ReplacementState& state) {
  Machine& machine = program.machine;
  Diagnostics& diagnostics = program.termination.diagnostics();
  const AtName table = state.at_table();
  const AtName left = state.at_new_table();
  // The door's own checked step never replaces what another run put in
  // place: with it, a turn lost by now costs nothing where the new table
  // stands. Another interpreter's commands may have replaced anything.
  if (!turn_still_held(machine) &&
      !(state.by_the_door() && table.standing == Standing::new_table))
    after_a_lost_turn(program, state);
  if (state.by_the_door()) what_the_door_left_aside(program, state);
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
      } else if (left.standing == Standing::other_file || left.standing == Standing::directory) {
        diagnostics.begin_step(
            "putting the new table {1} in the place of the ratio table {2}: another file came "
            "to the new table's name meanwhile, and is kept",
            temporary_table_name, ratio_table_name);
        raise_error(error::path_file_access_error);
      }
      // Another interpreter deleted the table read while another program
      // still wrote into it: that change went with it.
      if (!state.by_the_door() && state.read_table_written_to(program)) {
        diagnostics.begin_step(
            "putting the new table {1} in the place of the ratio table {2}: another program "
            "wrote into the table read while the commands replaced it, and that change is "
            "lost with the old table",
            temporary_table_name, ratio_table_name);
        raise_error(error::path_file_access_error);
      }
      return;
    case Standing::read_table:
      the_table_stayed(program, state);
    case Standing::nothing:
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: the commands left "
          "no table, and the run put its new table in place itself",
          temporary_table_name, ratio_table_name);
      put_the_new_table_in_place(program, state, table, left);
      raise_error(error::path_file_access_error);
    case Standing::other_file:
    case Standing::directory:
      if (!state.by_the_door()) return settle_what_the_commands_left(program, state, table, left);
      // Only the door's one checked step changed the names, and it never
      // replaces what it did not read: another program put this there,
      // just before or right after that step.
      diagnostics.begin_step(
          "putting the new table {1} in the place of the ratio table {2}: another file was "
          "put in the table's place as it was replaced, and is kept",
          temporary_table_name, ratio_table_name);
      raise_error(error::path_file_access_error);
    case Standing::unknown:
      break;
  }
  raise_error(error::path_file_access_error);
}

// Step 1. A turn another process held through the whole wait is said as
// such: a run of the door holds it for a moment, so the holder is a run
// that hangs, or a program that a run's commands left running, which has
// the lock file open still.
void take_the_turn(Program& program, std::string_view permissions_from) {
  Machine& machine = program.machine;
  try {
    take_turn(machine, turn_file_name, permissions_from);
  } catch (const RunTimeErrorRaised& raised) {
    const std::uint16_t extended = machine.extended_error();
    if (raised.key() == error::permission_denied &&
        (extended == extended_error::lock_violation ||
         extended == extended_error::sharing_violation))
      program.termination.diagnostics().begin_step(
          "taking the turn at the ratio table with the lock file {1}: another process held "
          "the lock file through the whole wait (a run that hangs, or a program a run's "
          "commands left running; fuser -v quorv.lck names it)",
          turn_file_name);
    throw;
  }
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
  if (turn_taken) take_the_turn(program, table_there ? ratio_table_name : temporary_table_name);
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
    take_the_turn(program, ratio_table_name);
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
  diagnostics.begin_step("keeping the new table {1} open", temporary_table_name);
  try {
    channels.open_input(kept_table_channel, temporary_table_name);
  } catch (const RunTimeErrorRaised& raised) {
    // The run's own new table gone from its name (another program took it)
    // is no table missing: nothing of the table was touched. (A handle the
    // host could not give is said as such.)
    if (raised.key() != error::file_not_found ||
        machine.extended_error() == dos_error::no_free_handle)
      throw;
    diagnostics.begin_step("keeping the new table {1} open: it was taken from its name",
                           temporary_table_name);
    raise_error(error::path_file_access_error);
  }
  // Its close is its sync.
  diagnostics.begin_step("writing the new table {1} to the disk", temporary_table_name);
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
  if (!state.by_the_door()) look_between_the_commands(program, state);
  program.shell.run_command("ren quorv.tmp quorv.dat");
  sync_or_raise(program, state.table_path());
  check_in_place(program, state);
  if (channels.record(table_channel)) channels.close_channel(table_channel);
  channels.close_channel(kept_table_channel);
  state.finished();
}

}  // namespace quorvel
