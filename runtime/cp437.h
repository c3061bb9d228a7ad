#pragma once
// The screen shows every cell as the glyph of its byte in the PC character
// set, so control bytes and bytes from 80h up are drawn, never sent to the
// terminal as commands.

#include <string>

#include "runtime/machine.h"

namespace quorvel::host {

// Appends the UTF-8 form of the glyph of one screen byte.
void append_glyph(std::string& out, Byte byte);

}  // namespace quorvel::host
