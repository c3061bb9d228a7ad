/*
 * Gathers text into one block, written out when the next text would overflow it or at finish,
 * until the writer answers false.
 */
#include "tools/quorvtab/text_output.h"

namespace quorvel::quorvtab {

BlockOutput::BlockOutput(Writer writer, Closer closer)
    : writer_(std::move(writer)), closer_(std::move(closer)) {
  block_.reserve(block_size);
}

void BlockOutput::write(std::string_view text) {
  if (!wanted_) return;
  if (block_.size() + text.size() > block_size) {
    write_block();
    // A text larger than a block goes out as it is.
    if (text.size() >= block_size) {
      if (wanted_) wanted_ = writer_(text);
      return;
    }
  }
  block_ += text;
}

void BlockOutput::write_block() {
  if (wanted_ && !block_.empty()) wanted_ = writer_(block_);
  block_.clear();
}

void BlockOutput::finish() {
  write_block();
  if (closer_) {
    // Emptied before the call, so a second finish, even after the closer raised, does not run it
    // again.
    Closer closer = std::move(closer_);
    closer_ = nullptr;
    closer();
  }
}

}  // namespace quorvel::quorvtab
