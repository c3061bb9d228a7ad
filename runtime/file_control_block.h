#pragma once
// Parsing a file name into a default FCB, as DOS function 29h does when a
// program is loaded with a command line.

#include <cstddef>
#include <string_view>

#include "runtime/machine.h"

namespace quorvel {

// Parses the word at position into the FCB and moves the position past it.
// skip_separators: leading separators are passed over first.
void parse_file_name(std::string_view text, std::size_t& position,
                     bool skip_separators, FileControlBlock& fcb);

// The two default FCBs of a command: the command word is parsed and
// replaced by the next word in the first, the word after that goes to the
// second.
void fill_default_fcbs(std::string_view command, LoadBlock& block);

}  // namespace quorvel
