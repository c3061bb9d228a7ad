/*
 * Splits a command line into blank-padded, upper-case name and extension fields, with one shared
 * position that each parse leaves where the next begins.
 */
#include "runtime/file_control_block.h"

#include <string>

#include "runtime/ascii_case.h"

namespace quorvel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_separator(char c) { return std::string_view(":.;,=+ \t").find(c) != std::string_view::npos; }
bool ends_name(char c) {
  // The cast keeps bytes above 0x7F from comparing as negative and ending the name.
  return static_cast<unsigned char>(c) < 0x21 ||
         std::string_view(".\"/\\[]:|<>+=;,").find(c) != std::string_view::npos;
}

// Fills a field from the text up to its width; a star fills the rest with
// question marks; further characters of the word are passed over.
void take_field(std::string_view text, std::size_t& i, std::string& field) {
  // The width is the size the field arrives with, so an empty string would take no characters.
  std::size_t width = field.size();
  field.assign(width, ' ');
  std::size_t n = 0;
  while (i < text.size() && !ends_name(text[i])) {
    if (text[i] == '*') {
      while (n < width) field[n++] = '?';
    } else if (n < width) {
      field[n++] = ascii_upper(text[i]);
    }
    ++i;
  }
}

}  // namespace

void parse_file_name(std::string_view text, std::size_t& i,
                     bool skip_separators, FileControlBlock& fcb) {
  while (i < text.size() && is_blank(text[i])) ++i;
  if (skip_separators)
    while (i < text.size() && is_separator(text[i])) ++i;
  fcb = FileControlBlock{};
  if (i + 1 < text.size() && text[i + 1] == ':' && is_ascii_letter(text[i])) {
    // Drives count from 1, so "c:" gives 3.
    fcb.drive = static_cast<std::uint8_t>(ascii_upper(text[i]) - 'A' + 1);
    i += 2;
  }
  take_field(text, i, fcb.name);
  if (i < text.size() && text[i] == '.') {
    ++i;
    take_field(text, i, fcb.extension);
  }
}

void fill_default_fcbs(std::string_view command, LoadBlock& block) {
  std::size_t position = 0;
  parse_file_name(command, position, true, block.first_fcb);
  // Each parse resets the block, so this one overwrites the command word. Only blanks are skipped
  // now: in "PROG ,B" both remaining calls stop at the comma and leave blank names.
  parse_file_name(command, position, false, block.first_fcb);
  parse_file_name(command, position, false, block.second_fcb);
}

}  // namespace quorvel
