#pragma once
// The door's update of the ratio table: the caller's record is rewritten in
// its place, or appended when the caller has none, through the temporary
// file quorv.tmp, which then takes the old table's place.

#include "runtime/program.h"
#include "table/caller_stats.h"
#include "table/ratio_record.h"
#include "table/table_replacement.h"

namespace quorvel {

// The caller's record in place of every line of the caller's (or at the
// end of the table), by rewrite_ratio_table.
void update_ratio_table(Program& program, const RatioFields& fields);

}  // namespace quorvel
