#include "tests/support/compiled_terminal_entry.h"

#include <algorithm>

namespace quorvel::testing {

namespace {

constexpr int legacy_magic = 0432;
constexpr int extended_number_magic = 01036;

std::string word(int value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

int boolean_count(const CompiledEntry& entry) {
  int count = 0;
  for (int place : entry.booleans) count = std::max(count, place + 1);
  return count;
}

}  // namespace

std::string compiled(const CompiledEntry& entry) {
  const int booleans = boolean_count(entry);
  const int string_count = entry.strings.empty() ? 0 : entry.strings.rbegin()->first + 1;
  std::string offsets, table;
  for (int place = 0; place < string_count; ++place) {
    auto found = entry.strings.find(place);
    if (found == entry.strings.end()) {
      offsets += word(0xFFFF);
    } else if (!found->second) {
      offsets += word(0xFFFE);
    } else {
      offsets += word(static_cast<int>(table.size()));
      table += *found->second;
      table += '\0';
    }
  }
  std::string bytes = word(entry.extended_numbers ? extended_number_magic : legacy_magic) +
                      word(static_cast<int>(entry.names.size()) + 1) + word(booleans) +
                      word(entry.numbers) + word(string_count) +
                      word(static_cast<int>(table.size()));
  bytes += entry.names;
  bytes += '\0';
  std::string flags(static_cast<std::size_t>(booleans), '\0');
  for (int place : entry.booleans) flags[place] = 1;
  bytes += flags;
  if (bytes.size() % 2) bytes += '\0';
  for (int i = 0; i < entry.numbers; ++i)
    bytes += entry.extended_numbers ? word(80) + word(0) : word(80);
  return bytes + offsets + table;
}

std::size_t offsets_at(const CompiledEntry& entry) {
  std::size_t at = 12 + entry.names.size() + 1 + static_cast<std::size_t>(boolean_count(entry));
  if (at % 2) ++at;
  return at + static_cast<std::size_t>(entry.numbers) * (entry.extended_numbers ? 4 : 2);
}

void put_word(std::string& bytes, std::size_t at, int value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace quorvel::testing
