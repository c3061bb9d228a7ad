/*
 * Turns host file names into DOS 8.3 names and DOS names into keys for comparison, and takes full
 * DOS paths apart. Two names meet when their keys are equal; a host name first goes through its
 * DOS form, which replaces bytes DOS forbids. The direct match of a host name against a key
 * repeats the rules of both steps without building strings, so a change to either step must be
 * made there as well.
 */
#include "runtime/dos_names.h"

#include <algorithm>

#include "runtime/ascii_case.h"

namespace quorvel::host {

namespace {

constexpr std::size_t name_length = dos_name_length;
constexpr std::size_t extension_length = dos_extension_length;

bool forbidden_in_dos_name(char c) {
  // Where char is signed, bytes from 80h up would be negative and pass for control characters
  // without this cast.
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<': case '=':
    case '>': case '[': case ']': case '|': case '*': case '?': case '/':
    case '\\':
      return true;
    default:
      return false;
  }
}

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string joined(std::string_view name, std::string_view extension) {
  std::string result(name);
  // Without an extension there is no dot either, so "DOOR." and "DOOR" give the same key.
  if (!extension.empty()) {
    result += '.';
    result += extension;
  }
  return result;
}

}  // namespace

std::string dos_form(std::string_view host_name) {
  if (host_name.empty()) return "_";
  std::string cleaned;
  cleaned.reserve(host_name.size());
  for (std::size_t i = 0; i < host_name.size(); ++i) {
    char c = host_name[i];
    bool leading_dot = i == 0 && c == '.';
    cleaned += leading_dot || forbidden_in_dos_name(c) ? '_' : ascii_upper(c);
  }
  std::string_view whole = cleaned;
  std::size_t dot = whole.find('.');
  if (dot == std::string_view::npos) {
    // As the channel layer puts a dot in ahead of a ninth name character.
    if (whole.size() <= name_length) return cleaned;
    // "longfilename" becomes "LONGFILE.NAM"; the last two letters are lost.
    return joined(whole.substr(0, name_length),
                  whole.substr(name_length, extension_length));
  }
  std::string_view name = whole.substr(0, dot);
  std::string_view extension = whole.substr(dot + 1);
  // Ends at the second dot, if there is one: "archive.tar.gz" becomes "ARCHIVE.TAR".
  extension = extension.substr(0, extension.find('.'));
  return joined(name.substr(0, name_length),
                extension.substr(0, extension_length));
}

std::string comparison_key(std::string_view dos_name) {
  std::string upper_name;
  upper_name.reserve(dos_name.size());
  for (char c : dos_name) upper_name += ascii_upper(c);
  std::string_view whole = upper_name;
  std::size_t dot = whole.find('.');
  // With no dot, npos takes the whole text as the name. Unlike in the DOS form, a ninth character
  // is then cut off and not moved into the extension.
  std::string_view name = whole.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : whole.substr(dot + 1);
  return joined(without_trailing_blanks(name.substr(0, name_length)),
                without_trailing_blanks(extension.substr(0, extension_length)));
}

// The key must already be in the form comparison_key gives, since its characters are compared as
// they stand.
bool has_comparison_key(std::string_view host_name, std::string_view key) {
  if (host_name.empty()) return key == "_";
  // The DOS form's name part and extension, as parts of the host name: a
  // leading dot becomes '_' and so separates nothing.
  std::string_view name;
  std::string_view extension;
  // Searching from the second character passes over a leading dot: ".bashrc.bak" splits into
  // ".bashrc" and "bak" and matches "_BASHRC.BAK".
  std::size_t dot = host_name.find('.', 1);
  if (dot == std::string_view::npos) {
    name = host_name.substr(0, name_length);
    if (host_name.size() > name_length)
      extension = host_name.substr(name_length, extension_length);
  } else {
    name = host_name.substr(0, std::min(dot, name_length));
    std::string_view rest = host_name.substr(dot + 1);
    // Without a further dot find gives npos, and the smaller value is the limit of 3.
    extension = rest.substr(0, std::min(rest.find('.'), extension_length));
  }
  name = without_trailing_blanks(name);
  extension = without_trailing_blanks(extension);

  std::size_t matched = 0;
  auto matches = [&](char expected) {
    if (matched >= key.size() || key[matched] != expected) return false;
    ++matched;
    return true;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool leading_dot = i == 0 && c == '.';
    if (!matches(leading_dot || forbidden_in_dos_name(c) ? '_' : ascii_upper(c))) return false;
  }
  if (!extension.empty()) {
    // The dot is expected only when an extension is left after trimming, as in the joined form.
    if (!matches('.')) return false;
    for (char c : extension)
      if (!matches(forbidden_in_dos_name(c) ? '_' : ascii_upper(c))) return false;
  }
  // The key must be used up too: "door" matches the first four characters of "DOOR.SYS" but is not
  // that file.
  return matched == key.size();
}

std::string created_host_name(std::string_view dos_name) {
  std::string name = comparison_key(dos_name);
  for (char& c : name) c = ascii_lower(c);
  return name;
}

std::optional<DosPath> split_dos_path(std::string_view path) {
  // The length check comes first, as the characters at 1 and 2 are read next.
  if (path.size() < 3 || path[1] != ':') return std::nullopt;
  if (path[2] != '\\' && path[2] != '/') return std::nullopt;
  DosPath result;
  result.drive = ascii_upper(path[0]);
  std::string_view rest = path.substr(3);
  if (rest.empty()) return result;  // the root
  for (;;) {
    std::size_t separator = rest.find_first_of("\\/");
    // Empty components are kept: "C:\BBS\" gives "BBS" and an empty one, so callers must expect
    // them after trailing or doubled separators.
    result.components.emplace_back(rest.substr(0, separator));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return result;
}

}  // namespace quorvel::host
