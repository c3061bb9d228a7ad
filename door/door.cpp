/*
 * Carries one caller from the drop file to the ratio table: slots become figures, figures become
 * fields, and the fields rewrite the table.
 */
#include "door/door.h"

#include "door/banner.h"
#include "door/command_line.h"
#include "door/drop_file.h"
#include "door/ratio_table.h"
#include "table/caller_stats.h"

namespace quorvel {

void run_door(Program& program) {
  std::string path = command_tail(program.machine);
  show_banner(program.console);
  // An upper-cased argument never equals "Door.SYS", so the comparison below also tells whether
  // the BBS gave a path.
  if (path.empty()) path = default_drop_file;

  Diagnostics& diagnostics = program.termination.diagnostics();
  diagnostics.begin_step("reading the drop file {1}", path);
  // A drop file that is missing is named to the sysop as the BBS wrote it.
  if (path != default_drop_file) diagnostics.name_as_written(argument_as_written(program.machine));
  const DropFileTable drop_file = read_drop_file(program.channels, path);
  diagnostics.begin_step("working out the caller's figures from the drop file {1}", path);
  const CallerStats stats =
      compute_stats(drop_file.slot(name_slot), drop_file.slot(calls_slot),
                    drop_file.slot(messages_slot));
  // Names its own steps to the diagnostics.
  update_ratio_table(program, make_fields(stats));
}

}  // namespace quorvel
