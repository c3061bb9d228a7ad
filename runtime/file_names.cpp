#include "runtime/file_names.h"

#include <array>

#include "runtime/ascii_case.h"
#include "runtime/dos_names.h"

namespace quorvel {

namespace {

constexpr std::size_t name_length = host::dos_name_length;
constexpr std::size_t extension_after_written_dot = host::dos_extension_length;
// The ninth character and three more.
constexpr std::size_t extension_after_inserted_dot = host::dos_extension_length + 1;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool names_device(std::string_view name) {
  static constexpr std::array<std::string_view, 9> devices = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') return false;
  std::string first_four;
  for (char c : name.substr(0, 4)) first_four += ascii_upper(c);
  for (std::string_view device : devices)
    if (first_four == device) return true;
  return false;
}

bool bad_in_any_component(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<': case '=':
    case '>': case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool wildcard(char c) { return c == '*' || c == '?'; }

// Appends one component of the name to the path in its 8.3 form; false
// when the component is a bad name.
bool append_component(std::string& path, std::string_view component,
                      bool last) {
  std::size_t name_characters = 0;
  std::size_t extension_characters = 0;
  std::size_t extension_limit = 0;  // 0: no dot yet
  for (char c : component) {
    if (bad_in_any_component(c) || (last && wildcard(c))) return false;
    if (c == '.') {
      if (extension_limit != 0) return false;  // a second dot
      extension_limit = extension_after_written_dot;
      path += '.';
      continue;
    }
    if (extension_limit == 0) {
      if (name_characters < name_length) {
        path += ascii_upper(c);
        ++name_characters;
        continue;
      }
      extension_limit = extension_after_inserted_dot;
      path += '.';
    }
    // Characters beyond the extension's room are dropped without an error,
    // but each is still checked above.
    if (extension_characters < extension_limit) {
      path += ascii_upper(c);
      ++extension_characters;
    }
  }
  return true;
}

// Takes the directory before a ".." away; path ends in a separator and
// root_length is the length of "C:\". False when there is none to take.
bool climb(std::string& path, std::size_t root_length) {
  if (path.size() <= root_length) return false;
  std::size_t end = path.size() - 1;  // the separator behind the directory
  std::size_t start = end;
  while (start > root_length && !is_separator(path[start - 1])) --start;
  path.erase(start);
  return true;
}

}  // namespace

PathResult make_canonical_path(Machine& machine, std::string_view name) {
  auto bad_name = [] { return PathResult{{}, error::bad_file_name}; };
  if (names_device(name)) return {{}, error::device_unavailable};

  char drive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = ascii_upper(name[0]);
    name.remove_prefix(2);
  } else {
    drive = machine.current_drive();
  }
  std::string path{drive, ':'};

  if (name.empty() || !is_separator(name.front())) {
    std::optional<std::string> directory = machine.current_directory(drive);
    if (!directory) return {{}, error::device_unavailable};
    path += '\\';
    path += *directory;
    if (!is_separator(path.back())) path += '\\';
  } else {
    path += name.front();  // the root's separator, as written
    name.remove_prefix(1);
  }
  const std::size_t root_length = 3;

  while (true) {
    std::size_t separator = name.find_first_of("\\/");
    bool last = separator == std::string_view::npos;
    std::string_view component = name.substr(0, separator);
    std::string_view following =
        last ? std::string_view() : name.substr(separator, 1);
    name.remove_prefix(last ? name.size() : separator + 1);

    // A "." goes with the separator behind it; a ".." also takes the
    // directory before it.
    if (component == ".") {
      // dropped, and its separator with it
    } else if (component == "..") {
      if (!climb(path, root_length)) return bad_name();
    } else if (!component.empty() && component.front() == '.') {
      return bad_name();
    } else {
      if (!append_component(path, component, last)) return bad_name();
      path += following;
    }
    if (last) break;
  }

  if (path.size() > longest_full_path) return bad_name();
  return {std::move(path), 0};
}

std::string canonical_path(Machine& machine, std::string_view name,
                           CallSite site) {
  PathResult result = make_canonical_path(machine, name);
  if (result.error != 0) raise_error(result.error, site);
  return std::move(result.path);
}

bool is_dos_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find_first_of("\\/") != std::string_view::npos)
    return false;
  std::string as_opened;
  return append_component(as_opened, name, true) && as_opened == to_upper_ascii(name);
}

bool file_exists(Machine& machine, std::string_view name, CallSite site) {
  const std::string path = canonical_path(machine, name, site);
  DosReply opened = machine.open_file(path, Access::read_only);
  if (opened.done()) {
    machine.close_file(static_cast<Handle>(opened.value));
    return true;
  }
  return !(opened.kind == DosReply::Kind::refused &&
           (opened.code == dos_error::file_not_found ||
            opened.code == dos_error::path_not_found));
}

}  // namespace quorvel
