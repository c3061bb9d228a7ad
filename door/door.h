#pragma once
// The door's one straight run, from the argument to the new ratio table.

#include "runtime/program.h"

namespace quorvel {

void run_door(Program& program);

}  // namespace quorvel
