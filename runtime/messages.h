#pragma once
// The message table: the text of every run-time error and of the other
// texts the report and the start use, each stored with its key.

#include <string_view>

#include "runtime/run_time_error.h"

namespace quorvel {

// The row for the key; a key below 100h means group 10h (key + 1000h); a key
// without a row gives the text of 10FFh, "Unprintable error".
std::string_view message_text(RuntimeError key);

}  // namespace quorvel
