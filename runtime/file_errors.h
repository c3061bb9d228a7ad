#pragma once
// The one translation of DOS's answers into run-time errors. What a failed
// DOS file service raises depends on the answer (a refusal's code, a
// critical error's), on the extended error that function 59h gives for it
// (asked only where a rule needs it, right after the call, and from DOS
// 3.0 on) and on what the program was doing. The channels, the turn and
// the table's replacement raise what file_error_for gives; so does the
// sysop's tool for the files it names by host paths.

#include <cstdint>

#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

// What the program was doing when DOS failed it.
enum class FileStep : std::uint8_t {
  input_open,    // an open for reading lines
  output_open,   // an open for writing lines, of a file that may be there
  create,        // the create of a file (one missing at an output open, a new file)
  second_open,   // the open for writing of the file just created
  file_service,  // any other: a read, a write, a commit, a close, device
                 // information, a removal, a directory's sync
  raw_mode,      // a character device switched to raw mode
  take_turn,     // the directory's turn taken (a lock file made or opened)
  confirm_turn,  // the turn looked at again
  // The sysop's tool's own files, named by host paths (a bulletin, the
  // directory it works in), and its standard output.
  tool_file,
  tool_output,
};

// The run-time error for a DOS service the machine failed. It asks the
// machine for the extended error, so it must come right after the call.
RuntimeError file_error_for(Machine& machine, const DosReply& reply, FileStep step);

// The same for a host call made outside the machine, whose extended error
// came with the answer (the host's own translation of its failure).
RuntimeError file_error_for(const DosReply& reply, std::uint16_t extended_error, FileStep step);

}  // namespace quorvel
