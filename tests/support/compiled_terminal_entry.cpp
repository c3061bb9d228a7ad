/*
 * Builds the bytes of a terminal description in memory, so that a test can feed a reader sound or
 * deliberately damaged entries. compiled() lays out the standard part and appends extended_part()
 * when the entry has one. offsets_at() and extended_at() work out positions in that same output,
 * which put_word() can then overwrite. The position functions depend on the layout and padding in
 * compiled(), so they must change together.
 */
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

// The high word only repeats the sign, so a value must fit in 16 bits: -2 becomes FE FF FF FF in
// the extended form.
std::string number(const CompiledEntry& entry, int value) {
  return entry.extended_numbers ? word(value) + word(value < 0 ? 0xFFFF : 0) : word(value);
}

// The extended part, from the even byte after the standard part on.
std::string extended_part(const CompiledEntry& entry, const ExtendedCapabilities& extended) {
  std::string values, names, value_offsets, name_offsets;
  int present = 0;
  for (const auto& [name, value] : extended.strings) {
    if (!value) {
      // An absent string adds no value bytes, yet its name is still listed below.
      value_offsets += word(0xFFFF);
      continue;
    }
    value_offsets += word(static_cast<int>(values.size()));
    values += *value;
    values += '\0';
    ++present;
  }
  auto add_name = [&](const std::string& name) {
    name_offsets += word(static_cast<int>(names.size()));
    names += name;
    names += '\0';
  };
  // Names carry no type, so their order must follow the counts: booleans, numbers, strings.
  for (const std::string& name : extended.booleans) add_name(name);
  for (const auto& [name, value] : extended.numbers) add_name(name);
  for (const auto& [name, value] : extended.strings) add_name(name);
  const int name_count = static_cast<int>(extended.booleans.size() + extended.numbers.size() +
                                          extended.strings.size());
  std::string bytes = word(static_cast<int>(extended.booleans.size())) +
                      word(static_cast<int>(extended.numbers.size())) +
                      word(static_cast<int>(extended.strings.size())) +
                      word(present + name_count) +
                      word(static_cast<int>(values.size() + names.size()));
  bytes += std::string(extended.booleans.size(), '\1');
  // Evenness is measured from this part's own start, which holds because compiled() pads to an
  // even byte before appending it.
  if (bytes.size() % 2) bytes += '\0';
  for (const auto& [name, value] : extended.numbers) bytes += number(entry, value);
  return bytes + value_offsets + name_offsets + values + names;
}

}  // namespace

std::string compiled(const CompiledEntry& entry) {
  const int booleans = boolean_count(entry);
  const int string_count = entry.strings.empty() ? 0 : entry.strings.rbegin()->first + 1;
  std::string offsets, table;
  for (int place = 0; place < string_count; ++place) {
    auto found = entry.strings.find(place);
    if (found == entry.strings.end()) {
      // A place missing from the map is absent (0xFFFF), while one present without a value is
      // cancelled (0xFFFE).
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
  for (int i = 0; i < entry.numbers; ++i) bytes += number(entry, 80);
  bytes += offsets + table;
  if (!entry.extended) return bytes;
  if (bytes.size() % 2) bytes += '\0';
  return bytes + extended_part(entry, *entry.extended);
}

// Measures the entry without its extended part and rounds up to even, so 37 bytes give 38.
std::size_t extended_at(const CompiledEntry& entry) {
  CompiledEntry standard = entry;
  standard.extended.reset();
  const std::size_t at = compiled(standard).size();
  return at + at % 2;
}

// With a one-letter name, three booleans and two legacy numbers: 12 + 1 + 1 + 3 = 17, padded to
// 18, plus 4 gives 22.
std::size_t offsets_at(const CompiledEntry& entry) {
  std::size_t at = 12 + entry.names.size() + 1 + static_cast<std::size_t>(boolean_count(entry));
  if (at % 2) ++at;
  return at + static_cast<std::size_t>(entry.numbers) * (entry.extended_numbers ? 4 : 2);
}

// Overwrites in place, so other positions stay valid; both at and at + 1 must lie inside bytes.
void put_word(std::string& bytes, std::size_t at, int value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace quorvel::testing
