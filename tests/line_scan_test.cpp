// The bound of the fast line scan (plain lines looked at sixty-four bytes
// at a time, where the host holds the table ahead, and one byte at a time
// in the last bytes of what it holds): a table line of exactly the longest
// length the door reads, and one byte longer, wherever it stands against
// the scan's blocks and the host's read-ahead. Everywhere the same
// outcome: the longest is copied as it is, the one longer refused with
// "Illegal function call" and the table left as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "door/door.h"
#include "runtime/channels.h"
#include "runtime/command_interpreter.h"
#include "tests/fake/fake_machine.h"
#include "tests/support/door_process.h"
#include "tests/support/raised.h"

namespace quorvel {
namespace {

constexpr const char* table_path = "C:\\BBS\\QUORV.DAT";
const std::string record = "TEST CALLER            16     6.25   40     250   \r\n";

struct TableMachine : testing::FakeMachine {
  explicit TableMachine(const std::string& table) {
    stdout_redirected = true;
    tail = "door.sys\r";
    disk.add_file("C:\\BBS\\DOOR.SYS", testing::drop_file("TEST CALLER", "250", "40"));
    disk.add_file(table_path, table);
    on_execute = [](testing::FakeMachine& machine, const testing::ExecutedProgram& program) {
      host::run_builtin_interpreter(machine, program.block.parameter_text);
    };
  }
};

// Where the host's read-ahead ends against the long line, which begins at
// `start` and whose line end (or the file's end) is at `end`.
struct ReadAhead {
  const char* what;
  std::optional<std::size_t> (*size)(std::size_t start, std::size_t end);
};

const ReadAhead read_aheads[] = {
    {"none: 512-byte blocks", [](std::size_t, std::size_t) { return std::optional<std::size_t>(); }},
    {"the whole table held", [](std::size_t, std::size_t) { return std::optional<std::size_t>(1 << 17); }},
    {"held up to the line's end, which the scan meets byte by byte",
     [](std::size_t, std::size_t end) { return std::optional<std::size_t>(end + 2); }},
    {"held up to its CR, the LF in the next block",
     [](std::size_t, std::size_t end) { return std::optional<std::size_t>(end + 1); }},
    {"held to the line's middle",
     [](std::size_t start, std::size_t end) { return std::optional<std::size_t>((start + end) / 2); }},
    {"held for 63 bytes more than the line",
     [](std::size_t, std::size_t end) { return std::optional<std::size_t>(end + 2 + 63); }},
};

// The first 512 bytes fill the channel's own buffer, which the door reads
// before the host hands out what it holds: whole lines, so that the host's
// first held block begins with the lines after them.
const std::string first_block = [] {
  std::string lines;
  for (int n = 0; n < 8; ++n) lines += std::string(62, char('a' + n)) + "\r\n";
  return lines;
}();

// Lines of exactly `bytes` bytes with their line ends (none for 0), so that
// the long line after them starts there against the scan's blocks. One
// byte cannot be a line; 65 stands for it, one block on.
std::string lines_of(std::size_t bytes) {
  if (bytes == 0) return "";
  if (bytes < 24) return std::string(bytes - 2, 'a') + "\r\n";
  return std::string(20, 'b') + "\r\n" + std::string(bytes - 24, 'c') + "\r\n";
}

std::vector<std::size_t> every_start_in_a_block() {
  std::vector<std::size_t> starts = {0};
  for (std::size_t start = 2; start <= 65; ++start) starts.push_back(start);
  return starts;
}

TEST(LineScan, TheLongestLineIsCopiedAndOneByteMoreRefusedWhereverItStands) {
  for (const ReadAhead& read_ahead : read_aheads) {
    for (const std::size_t start : every_start_in_a_block()) {
      for (const bool line_end : {true, false}) {
        for (const std::size_t length : {longest_line, longest_line + 1}) {
          SCOPED_TRACE(std::string(read_ahead.what) + ", the line from byte " + std::to_string(start) +
                       (line_end ? ", with CR LF" : ", the file's last") + ", " +
                       std::to_string(length) + " bytes");
          const std::string table = first_block + lines_of(start) + std::string(length, 'x') +
                                    (line_end ? "\r\nafter\r\n" : "");
          TableMachine machine(table);
          const std::size_t at = first_block.size() + start;
          machine.disk.read_ahead = read_ahead.size(at, at + length);
          const std::uint8_t status = run_program(machine, run_door);
          const bool too_long = length > longest_line;
          ASSERT_EQ(status, too_long ? 5 : 0) << machine.output;
          ASSERT_EQ(machine.disk.contents(table_path),
                    too_long ? table : table + (line_end ? "" : "\r\n") + record);
          ASSERT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
          ASSERT_EQ(machine.disk.open_handles(), 0);
        }
      }
    }
  }
}

// The same at the channels: the plain lines ahead never take in a line
// longer than read_line takes, at any start, however the host holds the
// bytes; read_line then refuses it.
TEST(LineScan, PlainLinesAheadStopBeforeALineTooLong) {
  for (const ReadAhead& read_ahead : read_aheads) {
    for (const std::size_t start : every_start_in_a_block()) {
      SCOPED_TRACE(std::string(read_ahead.what) + ", the line from byte " + std::to_string(start));
      testing::FakeMachine machine;
      const std::string before = first_block + lines_of(start);
      machine.disk.add_file(table_path, before + std::string(longest_line + 1, 'x') + "\r\nafter\r\n");
      machine.disk.read_ahead = read_ahead.size(before.size(), before.size() + longest_line + 1);
      Channels channels(machine);
      channels.open_input(1, "quorv.dat");
      std::string taken;
      ASSERT_FALSE(channels.at_end(1));
      for (std::string_view plain; !(plain = channels.plain_lines_ahead(1)).empty();) {
        taken += plain;
        channels.take_plain_lines(1, plain.size());
        ASSERT_FALSE(channels.at_end(1));
      }
      ASSERT_EQ(taken, before.substr(0, taken.size()));
      while (taken.size() < before.size()) taken += channels.read_line(1) + "\r\n";
      ASSERT_EQ(taken, before);
      EXPECT_EQ(testing::raised_error([&] { channels.read_line(1); }), error::illegal_function_call);
    }
  }
}

}  // namespace
}  // namespace quorvel
