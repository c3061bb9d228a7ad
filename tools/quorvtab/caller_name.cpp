/*
 * Turns a caller's name between three forms: the UTF-8 typed, the table's single bytes and the %XX
 * text. Typed characters are looked up in a map from glyph to byte, built once on first use; one
 * character without a glyph fails the whole conversion, which leaves the typed bytes as the sole
 * candidate. The %XX pair works on raw bytes and needs no map.
 */
#include "tools/quorvtab/caller_name.h"

#include <array>
#include <map>

#include "runtime/cp437.h"

namespace quorvel::quorvtab {

namespace {

// The byte of each glyph of 80h and up, and of the glyphs drawn for
// control bytes (a name list shows with one is typed back with it).
const std::map<std::string, char, std::less<>>& bytes_of_glyphs() {
  static const std::map<std::string, char, std::less<>> glyphs = [] {
    std::map<std::string, char, std::less<>> made;
    for (int byte = 1; byte <= 0xFF; ++byte) {
      std::string glyph;
      host::append_glyph(glyph, static_cast<unsigned char>(byte));
      // One-byte glyphs need no entry, as pc_bytes_of copies such characters itself. Where two
      // bytes share a glyph, emplace keeps the lower.
      if (glyph.size() > 1) made.emplace(glyph, static_cast<char>(byte));
    }
    return made;
  }();
  return glyphs;
}

// The length of the UTF-8 character the byte starts, or 0 for a byte that
// starts none.
std::size_t character_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0h and C1h could start only overlong forms, so they get 0, as continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::optional<std::string> pc_bytes_of(std::string_view typed) {
  std::string bytes;
  for (std::size_t at = 0; at < typed.size();) {
    const std::size_t length = character_length(static_cast<unsigned char>(typed[at]));
    if (length == 0 || at + length > typed.size()) return std::nullopt;
    const std::string_view character = typed.substr(at, length);
    if (length == 1) {
      bytes += character[0];
    } else {
      // Continuation bytes are not checked separately: a malformed sequence matches no glyph.
      const auto found = bytes_of_glyphs().find(character);
      if (found == bytes_of_glyphs().end()) return std::nullopt;
      bytes += found->second;
    }
    at += length;
  }
  return bytes;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> table_names_for(std::string_view typed) {
  std::vector<std::string> names;
  if (const std::optional<std::string> pc = pc_bytes_of(typed)) names.push_back(*pc);
  // Plain ASCII and the empty name come out equal in both forms and give one name; the result is
  // never empty.
  if (names.empty() || names.front() != typed) names.emplace_back(typed);
  return names;
}

std::string name_bytes_text(std::string_view name) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(name.size());
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    const bool formula_start =
        at == 0 && (byte == '=' || byte == '+' || byte == '-' || byte == '@');
    // "-A%" becomes "%2DA%25", while "A-" stays as it is.
    if (byte < 0x20 || byte > 0x7E || byte == '%' || formula_start) {
      text += '%';
      text += digits[byte >> 4];
      text += digits[byte & 0x0F];
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

std::optional<std::string> name_from_bytes_text(std::string_view text) {
  std::string name;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      name += text[at];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes (2 < 3), "%4" fails (2 >= 2).
    if (at + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[at + 1]), low = hex_digit(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    name += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return name;
}

}  // namespace quorvel::quorvtab
