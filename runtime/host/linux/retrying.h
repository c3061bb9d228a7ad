#pragma once
// The one place an interrupted host call is tried again: every host call
// that a signal may interrupt (a read, a write, an open, a sync, a wait
// for a child) is made through retrying. Not used for close: Linux has
// released the descriptor even when close is interrupted, and a second
// close could hit a descriptor opened in the meantime. Nor for a wait with
// a deadline of its own (a poll), which works out the time left again.

#include <cerrno>

namespace quorvel::host {

template <class Call>
auto retrying(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace quorvel::host
