#include "runtime/host/linux/terminal_input.h"

namespace quorvel::host {

namespace {

constexpr char escape = '\x1b';
// No key sends a longer control sequence; an answer may.
constexpr std::size_t longest_key_sequence = 32;

bool in(char c, char low, char high) { return c >= low && c <= high; }

// ESC [ row ; column R, with 1 to 4 digits each: the place it gives.
bool cursor_report(std::string_view parameters, ScreenPosition& at) {
  at = {0, 0};
  int* field = &at.row;
  std::size_t digits = 0;
  for (char c : parameters) {
    if (c == ';' && field == &at.row && digits > 0) {
      field = &at.column;
      digits = 0;
    } else if (in(c, '0', '9') && digits < 4) {
      *field = *field * 10 + (c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  return field == &at.column && digits > 0;
}

// A control sequence: ESC [, parameter bytes, intermediate bytes, a final.
InputPiece control_sequence(std::string_view bytes) {
  std::size_t at = 2;
  while (at < bytes.size() && in(bytes[at], 0x30, 0x3F)) ++at;
  const std::size_t parameters_end = at;
  while (at < bytes.size() && in(bytes[at], 0x20, 0x2F)) ++at;
  if (at == bytes.size())
    return {at > longest_key_sequence ? InputKind::answer : InputKind::incomplete, at};
  const char final = bytes[at];
  // Not a control sequence after all: ESC and [ were typed, and what
  // follows comes on its own.
  if (!in(final, 0x40, 0x7E)) return {InputKind::typed, 2};
  const std::size_t length = at + 1;
  const std::string_view parameters = bytes.substr(2, parameters_end - 2);
  const bool intermediates = parameters_end != at;
  const bool private_marker = !parameters.empty() && in(parameters[0], 0x3C, 0x3F);
  if (final == 'R') {
    InputPiece piece{InputKind::unusable_report, length};
    if (!intermediates && cursor_report(parameters, piece.position))
      piece.kind = InputKind::cursor_report;
    return piece;
  }
  if (private_marker || intermediates || length > longest_key_sequence) return {InputKind::answer, length};
  switch (final) {
    case 'c':  // device attributes
    case 'n':  // device status
    case 't':  // window reports
    case 'x':  // terminal parameters
    case 'y':  // mode reports
      return {InputKind::answer, length};
    default:
      return {InputKind::typed, length};
  }
}

// A control string: ESC and its opening byte, up to BEL or ESC \ (or up
// to the ESC of whatever comes next).
InputPiece control_string(std::string_view bytes) {
  for (std::size_t at = 2; at < bytes.size(); ++at) {
    if (bytes[at] == '\x07') return {InputKind::answer, at + 1};
    if (bytes[at] != escape) continue;
    if (at + 1 == bytes.size()) break;
    return {InputKind::answer, bytes[at + 1] == '\\' ? at + 2 : at};
  }
  return {InputKind::incomplete, bytes.size()};
}

}  // namespace

InputPiece first_input_piece(std::string_view bytes) {
  if (bytes.empty()) return {InputKind::incomplete, 0};
  if (bytes[0] != escape) return {InputKind::typed, 1};
  if (bytes.size() == 1) return {InputKind::incomplete, 1};
  switch (bytes[1]) {
    case '[':
      return control_sequence(bytes);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      return control_string(bytes);
    case 'O':  // a keypad or function key
      return bytes.size() == 2 ? InputPiece{InputKind::incomplete, 2} : InputPiece{InputKind::typed, 3};
    default:  // Escape, or a key pressed with Alt
      return {InputKind::typed, 2};
  }
}

bool is_terminals_own(std::string_view bytes) {
  if (bytes.empty()) return false;
  const InputPiece piece = first_input_piece(bytes);
  return piece.length == bytes.size() && piece.kind != InputKind::typed &&
         piece.kind != InputKind::incomplete;
}

}  // namespace quorvel::host
