#include "runtime/host/linux/terminal_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

namespace {

// Both magic numbers are compared with a little-endian word: the bytes 0x1A 0x01 give 0x11A, which
// is 0432, and 0x1E 0x02 give 0x21E, which is 01036.
constexpr int legacy_magic = 0432;
constexpr int extended_number_magic = 01036;  // numbers of 32 bits

// What stands at a path that is no regular file, in words for the log.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The file's bytes, up to one more than the largest description, or
// nothing when there is none, it cannot be opened or is no regular file
// (then why_not says which): a FIFO is not waited on (opened without
// blocking, should one be put there between the look and the open) and a
// device not opened. Read with the host's own calls: the library's file
// streams would bring their locale machinery into every run's memory,
// terminal or not.
std::optional<std::vector<unsigned char>> file_bytes(const std::string& path,
                                                     std::string& why_not) {
  struct stat status;
  // Looked at before the open too: opening some devices does something.
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
      why_not = "it cannot be looked at";
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    why_not = std::string("it is ") + kind_of(status.st_mode) + ", not a file,";
    return std::nullopt;
  }
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) {
    why_not = "it cannot be opened";
    return std::nullopt;
  }
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    why_not = "it is no regular file";
    ::close(file);
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  unsigned char block[4096];
  while (bytes.size() <= largest_compiled_description) {
    const ssize_t got = retrying([&] { return ::read(file, block, sizeof block); });
    if (got <= 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  if (bytes.size() > largest_compiled_description + 1) bytes.resize(largest_compiled_description + 1);
  ::close(file);
  return bytes;
}

}  // namespace

TerminalDescription::TerminalDescription(std::vector<int> set_booleans,
                                         std::vector<String> strings) {
  for (int index : set_booleans) {
    if (index >= static_cast<int>(booleans_.size())) booleans_.resize(index + 1);
    booleans_[index] = true;
  }
  for (const String& string : strings) {
    if (string.index >= static_cast<int>(strings_.size())) strings_.resize(string.index + 1, absent);
    strings_[string.index] = {static_cast<std::uint32_t>(table_.size()),
                              static_cast<std::uint32_t>(string.text.size())};
    table_ += string.text;
  }
}

namespace {

// Where the string from each place of a string table ends (at its NUL, or
// at the table's end when it has none), found in one pass: offsets may
// point anywhere into the table, many at one long string.
std::vector<std::uint32_t> string_ends(std::span<const unsigned char> table) {
  std::vector<std::uint32_t> end_from(table.size() + 1, static_cast<std::uint32_t>(table.size()));
  for (std::size_t at = table.size(); at-- > 0;)
    end_from[at] = table[at] == 0 ? static_cast<std::uint32_t>(at) : end_from[at + 1];
  return end_from;
}

}  // namespace

std::optional<TerminalDescription> TerminalDescription::parse(
    std::span<const unsigned char> compiled, std::string_view* why) {
  auto refused = [why](std::string_view reason) -> std::optional<TerminalDescription> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (compiled.size() > largest_compiled_description) return refused("larger than 64 KiB");
  if (compiled.size() < 12) return refused("shorter than its header");
  auto word = [&](std::size_t at) { return compiled[at] | (compiled[at + 1] << 8); };
  const int magic = word(0);
  if (magic != legacy_magic && magic != extended_number_magic)
    return refused("not a compiled description");
  const std::size_t number_size = magic == extended_number_magic ? 4 : 2;
  // The counts are 16-bit numbers that are never negative.
  const int names = word(2), booleans = word(4), numbers = word(6), strings = word(8),
            table_size = word(10);
  for (int count : {names, booleans, numbers, strings, table_size})
    if (count >= 0x8000) return refused("a count out of range");
  std::size_t at = 12 + static_cast<std::size_t>(names);
  if (names == 0 || at > compiled.size() || compiled[at - 1] != 0)
    return refused("names without their end");
  const std::size_t booleans_at = at;
  at += static_cast<std::size_t>(booleans);
  if (at % 2) ++at;
  at += static_cast<std::size_t>(numbers) * number_size;
  const std::size_t offsets_at = at;
  const std::size_t table_at = offsets_at + 2 * static_cast<std::size_t>(strings);
  if (table_at + static_cast<std::size_t>(table_size) > compiled.size())
    return refused("a section beyond the file's end");
  // What follows the standard part, when anything does, is the extended
  // part, whole: nothing of a file that does not hold together is used,
  // though the door reads no extended capability.
  if (std::string_view problem = extended_part_problem(
          compiled, table_at + static_cast<std::size_t>(table_size), number_size);
      !problem.empty())
    return refused(problem);

  TerminalDescription description;
  description.booleans_.resize(static_cast<std::size_t>(booleans));
  for (int i = 0; i < booleans; ++i) description.booleans_[i] = compiled[booleans_at + i] == 1;
  const std::span<const unsigned char> table =
      compiled.subspan(table_at, static_cast<std::size_t>(table_size));
  description.table_.assign(reinterpret_cast<const char*>(table.data()), table.size());
  const std::vector<std::uint32_t> end_from = string_ends(table);
  description.strings_.assign(static_cast<std::size_t>(strings), absent);
  for (int i = 0; i < strings; ++i) {
    const int offset = word(offsets_at + 2 * static_cast<std::size_t>(i));
    // 0xFFFF is an absent capability, 0xFFFE a cancelled one.
    if (offset >= 0xFFFE) continue;
    if (static_cast<std::size_t>(offset) >= table.size())
      return refused("a string offset outside the string table");
    const std::uint32_t end = end_from[static_cast<std::size_t>(offset)];
    if (end == table.size()) return refused("a string without its end");
    description.strings_[i] = {static_cast<std::uint32_t>(offset),
                               end - static_cast<std::uint32_t>(offset)};
  }
  return description;
}

// The extended part (the capabilities a description names itself): at
// the next even byte, five counts (booleans, numbers, strings, the strings
// in its table, the table's bytes), a byte per boolean, the numbers from
// an even byte, an offset for each string's value and one for each name
// (booleans', numbers' and strings'), then the table: the values, then the
// names, whose offsets count from the names' start. It ends the file.
std::string_view TerminalDescription::extended_part_problem(std::span<const unsigned char> compiled,
                                                            std::size_t at,
                                                            std::size_t number_size) {
  if (at == compiled.size()) return {};
  if (at % 2) ++at;
  if (at + 10 > compiled.size()) return "an extended part cut short";
  auto word = [&](std::size_t place) { return compiled[place] | (compiled[place + 1] << 8); };
  const int booleans = word(at), numbers = word(at + 2), strings = word(at + 4),
            table_strings = word(at + 6), table_size = word(at + 8);
  for (int count : {booleans, numbers, strings, table_strings, table_size})
    if (count >= 0x8000) return "a count out of range";
  at += 10 + static_cast<std::size_t>(booleans);
  if (at % 2) ++at;
  at += static_cast<std::size_t>(numbers) * number_size;
  const std::size_t offsets_at = at;
  const std::size_t name_count = static_cast<std::size_t>(booleans + numbers + strings);
  at += 2 * (static_cast<std::size_t>(strings) + name_count);
  const std::size_t table_at = at;
  at += static_cast<std::size_t>(table_size);
  if (at > compiled.size()) return "an extended part beyond the file's end";
  if (at < compiled.size()) return "bytes after its end";

  const std::span<const unsigned char> table =
      compiled.subspan(table_at, static_cast<std::size_t>(table_size));
  const std::vector<std::uint32_t> end_from = string_ends(table);
  std::size_t values = 0, names_at = 0;
  for (int i = 0; i < strings; ++i) {
    const int offset = word(offsets_at + 2 * static_cast<std::size_t>(i));
    if (offset >= 0xFFFE) continue;  // absent or cancelled
    if (static_cast<std::size_t>(offset) >= table.size())
      return "an extended string offset outside its table";
    const std::uint32_t end = end_from[static_cast<std::size_t>(offset)];
    if (end == table.size()) return "an extended string without its end";
    ++values;
    names_at = std::max<std::size_t>(names_at, end + 1);
  }
  if (static_cast<std::size_t>(table_strings) != values + name_count)
    return "extended counts that do not hold together";
  for (std::size_t i = 0; i < name_count; ++i) {
    const std::size_t offset =
        names_at + static_cast<std::size_t>(word(offsets_at + 2 * (strings + i)));
    if (offset >= table.size()) return "an extended name outside its table";
    if (end_from[offset] == table.size()) return "an extended name without its end";
  }
  return {};
}

bool TerminalDescription::flag(int index) const {
  return index >= 0 && index < static_cast<int>(booleans_.size()) && booleans_[index];
}

std::optional<std::string_view> TerminalDescription::string(int index) const {
  if (index < 0 || index >= static_cast<int>(strings_.size()) || strings_[index].at == absent.at)
    return std::nullopt;
  return std::string_view(table_).substr(strings_[index].at, strings_[index].length);
}

std::optional<CompiledDescription> compiled_terminal_description(const std::string& name,
                                                                 bool& database_found,
                                                                 std::string* passed_over) {
  if (name.empty()) return std::nullopt;
  auto pass_over = [&](const std::string& line) {
    if (passed_over && passed_over->empty()) *passed_over = line;
  };
  const std::string looking = "looking for the terminal description of TERM=" + name + ": ";
  std::vector<std::string> directories;
  auto add = [&](std::string_view directory) {
    if (directory.size() <= longest_terminal_database_place)
      directories.emplace_back(directory);
    else
      pass_over(looking + "a place of the terminal database longer than " +
                std::to_string(longest_terminal_database_place) + " bytes is passed over");
  };
  if (const char* own = std::getenv("TERMINFO")) add(own);
  if (const char* home = std::getenv("HOME")) add(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::string_view rest = list;
    std::size_t listed = 0;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      if (colon != 0 && ++listed > most_listed_terminal_database_places) {
        pass_over(looking + "TERMINFO_DIRS names more than " +
                  std::to_string(most_listed_terminal_database_places) +
                  " places; the rest are passed over");
        break;
      }
      if (colon != 0) add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    directories.emplace_back(system);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& directory : directories) {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    database_found = true;
    for (const std::string& path : {directory + "/" + name[0] + "/" + name,
                                    directory + "/" + hex + "/" + name}) {
      std::string why_not;
      if (std::optional<std::vector<unsigned char>> bytes = file_bytes(path, why_not))
        return CompiledDescription{path, std::move(*bytes)};
      if (!why_not.empty())
        pass_over("reading the terminal description " + path + ": " + why_not +
                  " and is passed over");
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::host
