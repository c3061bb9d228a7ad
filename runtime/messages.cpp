/*
 * Turns an error key into its text by binary search in a constant table whose order is checked at
 * compile time. A lookup first widens a short key, then searches, and falls back to one fixed row
 * when nothing matches. The returned views point at string literals, so they stay valid for the
 * whole run.
 */
#include "runtime/messages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {

namespace {

struct Row {
  RuntimeError key;
  std::string_view text;
};

constexpr std::array rows = std::to_array<Row>({
    {0x1005, "Illegal function call"},
    {0x1006, "Overflow"},
    {0x1007, "Out of memory"},
    {0x100B, "Division by zero"},
    {0x100D, "Type mismatch"},
    {0x100E, "Out of string space"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1034, "Bad file name or number"},
    {0x1035, "File not found"},
    {0x1036, "Bad file mode"},
    {0x1037, "File already open"},
    {0x1039, "Device I/O error"},
    {0x103D, "Disk full"},
    {0x103E, "Input past end of file"},
    {0x1040, "Bad file name"},
    {0x1043, "Too many files"},
    {0x1044, "Device unavailable"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x104B, "Path/File access error"},
    {0x104C, "Path not found"},
    {0x10FF, "Unprintable error"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x9000, "String space corrupt"},
    {0x9005, "Error in EXE file"},
    {0x9007, "Out of stack space"},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9801, "Error during run-time initialization"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
    {0x9A00, "R6000\r\n- stack overflow\r\n"},
    {0x9A02, "R6002\r\n- floating point not loaded\r\n"},
    {0x9A03, "R6003\r\n- integer divide by 0\r\n"},
    {0x9AFF, "\r\nrun-time error "},
});

// Equal neighbours fail too, so a duplicate key stops the build just as a misplaced row does.
constexpr bool sorted_by_key() {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i - 1].key >= rows[i].key) return false;
  return true;
}
static_assert(sorted_by_key(), "the message table is searched by key");

}  // namespace

std::string_view message_text(RuntimeError key) {
  // Key 0x0B becomes 0x100B, "Division by zero".
  if (key < 0x100) key = static_cast<RuntimeError>(key + 0x1000);
  auto row = std::lower_bound(rows.begin(), rows.end(), key,
                              [](const Row& r, RuntimeError k) { return r.key < k; });
  // lower_bound stops at the first key not below the one sought, so a gap lands on the next row:
  // 0x1008 finds 0x100B and must be rejected. The fallback call ends only because its own key has
  // a row.
  if (row == rows.end() || row->key != key) return message_text(error::unprintable);
  return row->text;
}

}  // namespace quorvel
