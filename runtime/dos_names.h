#pragma once
// How host file names and DOS names meet. The host's names are long, of any
// letter case and may hold bytes DOS forbids; the program only ever names
// files by DOS paths ("C:\BBS\DOOR.SYS"). Each host name therefore has one
// DOS form, and a DOS name reaches the host entry whose DOS form it equals,
// compared as DOS compares names: eight name characters and three
// extension characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host {

// A DOS name's room: 8 characters of name and 3 of extension.
inline constexpr std::size_t dos_name_length = 8;
inline constexpr std::size_t dos_extension_length = 3;

// The DOS form of a host name: a-z upper-cased; bytes DOS forbids in names
// and a leading dot become '_'; the name part (before the first dot) cut to
// 8 characters and the extension (after it) to 3, further dots dropped with
// what follows them. A name without a dot longer than 8 carries its 9th to
// 11th characters into the extension, as the channel layer's file names
// put a dot in ahead of a ninth character. An empty name becomes "_".
std::string dos_form(std::string_view host_name);

// The form in which two DOS names are compared: a-z upper-cased, name part
// cut to 8 and extension to 3, trailing blanks of both and a trailing dot
// dropped (DOS pads names with blanks, so "DOOR " is "DOOR").
std::string comparison_key(std::string_view dos_name);

// Whether comparison_key(dos_form(host_name)) == key, worked out without
// building either text: a lookup asks it of every entry of a directory,
// and a crowded one (a BBS's /tmp) holds hundreds.
bool has_comparison_key(std::string_view host_name, std::string_view key);

// The host name a created file (or a rename target) gets for a DOS name:
// its 8.3 form in lower case ("QUORV.TMP" gives "quorv.tmp").
std::string created_host_name(std::string_view dos_name);

// A full DOS path taken apart: the drive letter and the components between
// the separators (backslash and slash both separate). Nothing when the path
// has no drive or is not absolute.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> components;
};
std::optional<DosPath> split_dos_path(std::string_view path);

}  // namespace quorvel::host
