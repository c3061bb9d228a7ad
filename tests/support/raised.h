#pragma once
// The number of the run-time error an action raised, or 0 when it raised
// none.

#include <functional>

#include "runtime/run_time_error.h"

namespace quorvel::testing {

inline RuntimeError raised_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunTimeErrorRaised& raised) {
    return raised.key();
  }
  return 0;
}

}  // namespace quorvel::testing
