#pragma once
// What a terminal sends the door, told apart piece by piece: what a person
// typed (letters, control keys, and the escape sequences of keys such as
// the arrows and function keys), and what the terminal sends of its own
// accord (the answer to the door's cursor query, and reports and strings
// such as a device's attributes, a mode's state or a clipboard's
// contents), which the door reads and drops. Only what a person typed is
// ever put back into the terminal's input for the program that reads it
// next.

#include <cstddef>
#include <string_view>

#include "runtime/machine.h"

namespace quorvel::host {

enum class InputKind {
  typed,
  // The answer to the cursor query, ESC [ row ; column R (1 to 4 digits
  // each); position holds its place.
  cursor_report,
  // Another answer of the same form (ESC [ ... R) that gives no place the
  // door can use: the terminal answered, but not usably.
  unusable_report,
  // Any other answer or string of the terminal's: a control sequence with a
  // private marker or an intermediate, or one of the finals c, n, t, x, y
  // (device and window reports); a control string (ESC ], P, X, ^ or _, up
  // to BEL or ESC \); a control sequence longer than any key's.
  answer,
  // The start of an escape sequence that may go on.
  incomplete,
};

struct InputPiece {
  InputKind kind = InputKind::typed;
  std::size_t length = 0;
  ScreenPosition position{0, 0};
};

// The first piece of the bytes, which are not empty.
InputPiece first_input_piece(std::string_view bytes);

// Whether the bytes are one whole piece that is the terminal's own: a
// report or an answer, not a key.
bool is_terminals_own(std::string_view bytes);

}  // namespace quorvel::host
