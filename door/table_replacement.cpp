#include "door/table_replacement.h"

#include "runtime/file_names.h"
#include "runtime/turn.h"

namespace quorvel {

namespace {

// Ends the section also when a command raises an error.
class CriticalSection {
 public:
  explicit CriticalSection(Machine& machine) : machine_(machine) {
    machine_.begin_critical_section();
  }
  ~CriticalSection() { machine_.end_critical_section(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  Machine& machine_;
};

// Whether the file holds at least one byte: false when it is missing or
// cannot be read. Every table this door writes holds at least the record
// of the run that wrote it, so an empty file is never one.
bool holds_a_byte(Machine& machine, std::string_view name) {
  const DosReply opened = machine.open_file(canonical_path(machine, name), Access::read_only);
  if (!opened.done()) return false;
  const Handle handle = static_cast<Handle>(opened.value);
  Byte byte = 0;
  const DosReply read = machine.read_file(handle, {&byte, 1});
  if (!machine.close_file(handle).done()) machine.close_file(handle);  // released all the same
  return read.done() && read.value == 1;
}

// Holding the turn, a new table without the old one can only have been
// left by a run killed between its delete and its rename (or by a sysop who
// deleted the old table after a refused delete): either way it is the
// newest whole table, and it takes the old one's place first. A rename
// that is refused leaves the table missing, for the open to report.
void finish_interrupted_update(Machine& machine) {
  if (!holds_a_byte(machine, temporary_table_name) || file_exists(machine, ratio_table_name))
    return;
  machine.rename_file(canonical_path(machine, temporary_table_name),
                      canonical_path(machine, ratio_table_name));
}

}  // namespace

void rewrite_ratio_table(Program& program, const TableCopy& copy) {
  Channels& channels = program.channels;
  Diagnostics& diagnostics = program.termination.diagnostics();
  diagnostics.begin_step("taking the turn at the ratio table with the lock file {1}",
                         turn_file_name);
  take_turn(program.machine, turn_file_name);
  diagnostics.begin_step("finishing an earlier run's update of the ratio table {1}",
                         ratio_table_name);
  finish_interrupted_update(program.machine);
  diagnostics.begin_step("opening the ratio table {1}", ratio_table_name);
  channels.open_input(table_channel, ratio_table_name);

  // Once opened, and until its delete, this run's quorv.tmp is no table: a
  // run that ends in an error before then removes it, so that a quorv.tmp
  // without quorv.dat is always a whole table. (An open that fails after
  // creating the file leaves it empty, which is never taken for one.)
  const std::string temporary_path = canonical_path(program.machine, temporary_table_name);
  diagnostics.begin_step("creating the new table {1}", temporary_table_name);
  channels.open_output(new_table_channel, temporary_table_name);
  program.termination.set_error_cleanup(
      [&machine = program.machine, temporary_path] { machine.delete_file(temporary_path); });
  diagnostics.begin_step("copying the ratio table {1} to the new table {2}", ratio_table_name,
                         temporary_table_name);
  copy(channels);
  channels.close_channel(table_channel);
  channels.close_channel(new_table_channel);
  program.termination.clear_error_cleanup();
  // The nodes that share the table must be able to replace it again.
  program.machine.copy_permissions(canonical_path(program.machine, ratio_table_name),
                                   canonical_path(program.machine, temporary_table_name));

  diagnostics.begin_step("putting the new table {1} in the place of the ratio table {2}",
                         temporary_table_name, ratio_table_name);
  {
    // Between the delete and the rename the table is only in quorv.tmp: a
    // hang-up or a kill there would lose it.
    CriticalSection section(program.machine);
    program.shell.run_command("del quorv.dat");
    program.shell.run_command("ren quorv.tmp quorv.dat");
  }
  // A new table left behind would be emptied by the next run's copy, and
  // this caller's update lost without a word.
  if (file_exists(program.machine, temporary_table_name))
    raise_error(error::path_file_access_error);
}

}  // namespace quorvel
