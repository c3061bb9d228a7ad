#pragma once
// How table text is shown. The table holds the PC character set of the
// BBS's callers; every byte of it is one column on a screen. Shown on a
// Linux terminal, in CSV, JSON or on a web page it becomes UTF-8, each
// byte the glyph the door's screen draws for it, so that a control byte
// in a name is drawn and never reaches a terminal as a command.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::quorvtab {

// The text in UTF-8, a glyph per byte.
std::string utf8_glyphs(std::string_view text);
void append_utf8_glyphs(std::string& out, std::string_view text);
// Printable ASCII kept, every other byte '?' (a plain ASCII bulletin).
std::string printable_ascii(std::string_view text);
// The PC character set kept, control bytes (below 20h, and 7Fh) '?' (a
// display file, whose escape sequences are the tool's own); and 9Bh, the
// PC's cent sign, which a terminal that takes 8-bit controls reads as
// ESC [, the start of a sequence that a name's own ASCII could finish. The
// other bytes 80h to 9Fh are the PC's letters of names (81h is u with
// diaeresis) and stay: no terminal that shows the PC character set takes
// them for controls, and one that takes them shows none of it.
std::string without_control_bytes(std::string_view text);

// Text cut to the width, or filled with blanks on the right or the left.
std::string left_aligned(std::string_view text, std::size_t width);
std::string right_aligned(std::string_view text, std::size_t width);

// Text the sysop typed (UTF-8, such as a title) in the PC character set:
// each character that has a glyph there becomes its byte, every other
// character and every control character '?'. And in printable ASCII, each
// other character '?'.
std::string pc_characters_of_utf8(std::string_view text);
std::string ascii_of_utf8(std::string_view text);

// A UTF-8 text as a JSON string, quotes included.
std::string json_string(std::string_view text);
// A UTF-8 text with &, <, > and " as HTML character references.
std::string html_escaped(std::string_view text);
// A part of a date or a time in two digits: 0 to 9 with a 0 in front.
std::string two_digits(int value);

// A figure for JSON and CSV: the shortest plain decimals (no exponent)
// that read back as the same double; NaN (a figure that could not be
// read) gives the text given.
std::string number_text(double value, std::string_view unreadable);

}  // namespace quorvel::quorvtab
