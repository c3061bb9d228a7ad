#include "runtime/host/linux/terminal_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

namespace {

constexpr int legacy_magic = 0432;
constexpr int extended_number_magic = 01036;  // numbers of 32 bits

// The file's bytes, up to one more than the largest description, or
// nothing when it cannot be opened or is no regular file: a FIFO is not
// waited on (opened without blocking, should one be put there between the
// look and the open) and a device not opened. Read with the
// host's own calls: the library's file streams would bring their locale
// machinery into every run's memory, terminal or not.
std::optional<std::vector<unsigned char>> file_bytes(const std::string& path) {
  struct stat status;
  // Looked at before the open too: opening some devices does something.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return std::nullopt;
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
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
  at += static_cast<std::size_t>(numbers) * (magic == extended_number_magic ? 4 : 2);
  const std::size_t offsets_at = at;
  const std::size_t table_at = offsets_at + 2 * static_cast<std::size_t>(strings);
  if (table_at + static_cast<std::size_t>(table_size) > compiled.size())
    return refused("a section beyond the file's end");

  TerminalDescription description;
  description.booleans_.resize(static_cast<std::size_t>(booleans));
  for (int i = 0; i < booleans; ++i) description.booleans_[i] = compiled[booleans_at + i] == 1;
  description.table_.assign(reinterpret_cast<const char*>(compiled.data() + table_at),
                            static_cast<std::size_t>(table_size));
  const std::string& table = description.table_;
  // Where the string from each place ends, found in one pass: offsets may
  // point anywhere into the table, many at one long string.
  std::vector<std::uint32_t> end_from(table.size() + 1, static_cast<std::uint32_t>(table.size()));
  for (std::size_t at = table.size(); at-- > 0;)
    end_from[at] = table[at] == '\0' ? static_cast<std::uint32_t>(at) : end_from[at + 1];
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

bool TerminalDescription::flag(int index) const {
  return index >= 0 && index < static_cast<int>(booleans_.size()) && booleans_[index];
}

std::optional<std::string_view> TerminalDescription::string(int index) const {
  if (index < 0 || index >= static_cast<int>(strings_.size()) || strings_[index].at == absent.at)
    return std::nullopt;
  return std::string_view(table_).substr(strings_[index].at, strings_[index].length);
}

std::optional<CompiledDescription> compiled_terminal_description(const std::string& name,
                                                                 bool& database_found) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> directories;
  if (const char* own = std::getenv("TERMINFO")) directories.emplace_back(own);
  if (const char* home = std::getenv("HOME")) directories.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      if (colon != 0) directories.emplace_back(rest.substr(0, colon));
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
      if (std::optional<std::vector<unsigned char>> bytes = file_bytes(path))
        return CompiledDescription{path, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::host
