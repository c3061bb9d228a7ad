#pragma once
// Compiled terminal descriptions made by a test, byte by byte, as the
// terminal database holds them: the header, the names, a byte per
// boolean, the numbers (16 bits each in the legacy form, 32 in the
// extended-number one), the string offsets and the string table; and,
// where the entry names capabilities of its own, the extended part after
// them.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// Capabilities an entry names itself (tic -x): booleans that are set,
// numbers and strings, by name.
struct ExtendedCapabilities {
  std::vector<std::string> booleans;
  std::vector<std::pair<std::string, int>> numbers;
  std::vector<std::pair<std::string, std::optional<std::string>>> strings;  // nothing: absent
};

struct CompiledEntry {
  std::string names;
  std::vector<int> booleans;  // the places of those that are set
  int numbers = 0;
  bool extended_numbers = false;
  std::map<int, std::optional<std::string>> strings;  // nothing: cancelled
  std::optional<ExtendedCapabilities> extended = std::nullopt;
};

std::string compiled(const CompiledEntry& entry);

// Where the string offsets begin in the bytes compiled() makes.
std::size_t offsets_at(const CompiledEntry& entry);
// Where the extended part's five counts begin in them.
std::size_t extended_at(const CompiledEntry& entry);
// Writes a 16-bit word of the compiled form, low byte first.
void put_word(std::string& bytes, std::size_t at, int value);

}  // namespace quorvel::testing
