#include "tools/quorvtab/text_forms.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "runtime/cp437.h"

namespace quorvel::quorvtab {

std::string utf8_glyphs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_utf8_glyphs(out, text);
  return out;
}

void append_utf8_glyphs(std::string& out, std::string_view text) {
  for (char c : text) {
    // Printable ASCII is its own glyph: the common case without the table.
    if (c >= 0x20 && c < 0x7F)
      out += c;
    else
      host::append_glyph(out, static_cast<unsigned char>(c));
  }
}

std::string printable_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c < 0x20 || c > 0x7E) c = '?';
  return out;
}

std::string without_control_bytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == 0x9B) c = '?';
  }
  return out;
}

namespace {

// The UTF-8 text's characters, each as its bytes; a byte that starts no
// character is one by itself.
template <class Each>
void for_each_character(std::string_view text, Each each) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte alone gives the length; the bytes after it are not checked. The next line cuts
    // a character broken off at the text's end to what is left.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - at);
    each(text.substr(at, length));
    at += length;
  }
}

}  // namespace

std::string pc_characters_of_utf8(std::string_view text) {
  std::string out;
  for_each_character(text, [&out](std::string_view character) {
    if (character.size() == 1) {
      const auto byte = static_cast<unsigned char>(character[0]);
      out += byte >= 0x20 && byte < 0x7F ? character[0] : '?';
      return;
    }
    // Finds the byte by drawing each upper one and comparing: é (C3 A9) matches at 82h. The search
    // starts at 80h, so a glyph drawn only for a control byte, such as a smiley, gives '?'.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      std::string glyph;
      host::append_glyph(glyph, static_cast<unsigned char>(byte));
      if (glyph == character) {
        out += static_cast<char>(byte);
        return;
      }
    }
    out += '?';
  });
  return out;
}

std::string ascii_of_utf8(std::string_view text) {
  std::string out;
  for_each_character(text, [&out](std::string_view character) {
    // One '?' for a whole character: é gives one, where printable_ascii on its two bytes would
    // give two.
    out += character.size() == 1 ? printable_ascii(character) : "?";
  });
  return out;
}

std::string left_aligned(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string right_aligned(std::string_view text, std::size_t width) {
  // Cut first, or the unsigned subtraction below would wrap round for a text longer than the
  // width.
  text = text.substr(0, width);
  return std::string(width - text.size(), ' ') + std::string(text);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string html_escaped(std::string_view text) {
  std::string out;
  // A single pass, so the & of a reference just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string two_digits(int value) {
  // Appended piece by piece: GCC 12 at -O3 sees an overlap in a chain of +.
  std::string text(value < 10 ? "0" : "");
  text += std::to_string(value);
  return text;
}

std::string number_text(double value, std::string_view unreadable) {
  if (!std::isfinite(value)) return std::string(unreadable);
  // Never an exponent, which the door writes only where its own texts
  // have one: the shortest digits that read back as the same double, in
  // plain decimals (1E+20 is 100000000000000000000).
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  return {digits, result.ptr};
}

}  // namespace quorvel::quorvtab
