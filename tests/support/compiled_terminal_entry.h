#pragma once
// Compiled terminal descriptions made by a test, byte by byte, as the
// terminal database holds them: the header, the names, a byte per
// boolean, the numbers (16 bits each in the legacy form, 32 in the
// extended-number one), the string offsets and the string table.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct CompiledEntry {
  std::string names;
  std::vector<int> booleans;  // the places of those that are set
  int numbers = 0;
  bool extended_numbers = false;
  std::map<int, std::optional<std::string>> strings;  // nothing: cancelled
};

std::string compiled(const CompiledEntry& entry);

// Where the string offsets begin in the bytes compiled() makes.
std::size_t offsets_at(const CompiledEntry& entry);
// Writes a 16-bit word of the compiled form, low byte first.
void put_word(std::string& bytes, std::size_t at, int value);

}  // namespace quorvel::testing
