// Random whole runs of the table update, each compared byte for byte with
// a plain model of what the update must write. The model reads the table
// the simple way (one byte at a time, one rule per byte) and shares no code
// with the door, so it guards every faster way of doing the same job: on
// the fake machine through the channels, and in the real door through the
// host's files.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "door/door.h"
#include "fuzz/targets.h"
#include "runtime/ascii_case.h"
#include "runtime/command_interpreter.h"
#include "tests/fake/fake_machine.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

// ---- the model ----------------------------------------------------------------

constexpr std::size_t name_width = 22;

bool blank(char c) { return c == ' ' || c == '\t'; }

// A word of figures: digits, point, signs, exponent letters and commas,
// with at least one digit.
bool figure_word(const std::string& word) {
  bool digit = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') digit = true;
    else if (std::string(".-+Ee,").find(c) == std::string::npos) return false;
  }
  return digit;
}

// The name field, a blank in column 23, then exactly four figure words.
bool looks_like_a_record(const std::string& line) {
  if (line.size() <= name_width || line[name_width] != ' ') return false;
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = name_width; i <= line.size(); ++i) {
    if (i == line.size() || blank(line[i])) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += line[i];
    }
  }
  if (words.size() != 4) return false;
  for (const std::string& w : words)
    if (!figure_word(w)) return false;
  return true;
}

bool is_the_callers(const std::string& line, const std::string& key) {
  const std::string low = to_lower_ascii(line);
  if (low.find(key) == std::string::npos) return false;
  if (looks_like_a_record(line)) return low.substr(0, name_width) == key;
  return true;
}

// The new table: every line of the caller's becomes the record, the others
// stay, each with CR LF; the record is appended when no line was the
// caller's.
std::optional<std::string> updated_table(const std::string& table, const std::string& name_field,
                                         const std::string& record) {
  std::optional<std::vector<std::string>> lines = fuzz::lines_read(table);
  if (!lines) return std::nullopt;
  const std::string key = to_lower_ascii(name_field);
  std::string result;
  bool found = false;
  for (const std::string& line : *lines) {
    bool callers = is_the_callers(line, key);
    found = found || callers;
    result += (callers ? record : line) + "\r\n";
  }
  if (!found) result += record + "\r\n";
  return result;
}

// Where two tables part, with a little of each around it: whole tables of
// megabytes would drown the report.
std::string difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::size_t from = at < 60 ? 0 : at - 60;
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at) + "\n  door:  " +
         ::testing::PrintToString(actual.substr(from, 120)) + "\n  model: " +
         ::testing::PrintToString(expected.substr(from, 120));
}

// ---- random tables --------------------------------------------------------------

struct Caller {
  std::string calls, messages, figures;  // figures: the record after the name field
};
const Caller callers[] = {
    {"250", "40", " 16     6.25   40     250   "},
    {"12", "", " 0      0      0      12    "},
    {"1000", "3", " 0      333.33 3      1000  "},
};

class RandomTables {
 public:
  explicit RandomTables(unsigned seed) : random_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool one_in(int n) { return below(n) == 0; }

  std::string any_case(const std::string& text) {
    std::string result = text;
    int how = below(4);
    for (char& c : result) {
      if (!is_ascii_letter(c)) continue;
      const char low = ascii_lower(c), up = ascii_upper(c);
      c = how == 0 ? low : how == 1 ? up : how == 2 ? c : (one_in(2) ? low : up);
    }
    return result;
  }

  std::string name() {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string result;
    int length = 1 + below(one_in(4) ? 34 : 16);
    for (int i = 0; i < length; ++i) {
      int pick = below(20);
      if (pick == 0 && i > 0) result += ' ';
      else if (pick == 1) result += static_cast<char>(0x80 + below(128));
      else if (pick == 2) result += "0123456789.-'"[below(13)];
      else result += letters[below(static_cast<int>(letters.size()))];
    }
    return result;
  }

  std::string fitted(const std::string& text) {
    std::string field = text.substr(0, name_width);
    field.resize(name_width, ' ');
    return field;
  }

  std::string junk(int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
      int pick = below(30);
      if (pick == 0) text += '\0';
      else if (pick == 1) text += '\t';
      else if (pick == 2) text += static_cast<char>(0x80 + below(128));
      else text += static_cast<char>(' ' + below(95));
    }
    return text;
  }

  // One line's text (without its end), often with the caller's name in it.
  std::string line(const std::string& field) {
    const Caller& other = callers[below(3)];
    std::string trimmed = field.substr(0, field.find_last_not_of(' ') + 1);
    switch (below(14)) {
      case 0: return any_case(field) + other.figures;  // the caller's record
      case 1: {  // the caller's record with its end spaces cut
        std::string record = any_case(field) + other.figures;
        return record.substr(0, record.find_last_not_of(' ') + 1);
      }
      case 2: return fitted("X" + any_case(trimmed)) + other.figures;  // key at column 2
      case 3: return fitted(name()) + other.figures;  // someone else
      case 4: return junk(below(6)) + any_case(field) + junk(below(6));  // free text
      case 5: {  // a near miss: one letter of the name changed
        std::string near = any_case(field);
        near[static_cast<std::size_t>(below(static_cast<int>(trimmed.size())))] ^= 0x01;
        return near + other.figures;
      }
      case 6: return any_case(trimmed);  // shorter than the key
      case 7: return "";
      case 8: return junk(512 + below(1200));  // across a 512-byte block
      case 9:
        if (one_in(8)) return junk(5000 + below(30000));
        return junk(below(80));
      case 10: return any_case(field).insert(static_cast<std::size_t>(below(22)), 1, '\0') +
                      other.figures;  // a NUL inside the caller's record
      default: return fitted(name()) + other.figures;
    }
  }

  std::string line_end(bool last) {
    static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r",
                                       "\r\r\n", "\r\0\n", "\0\r\n", "\r\n\0"};
    if (last && one_in(3)) return "";
    int pick = below(11);
    return std::string(ends[pick], pick >= 8 ? 3 : std::char_traits<char>::length(ends[pick]));
  }

  std::string table(const std::string& field, int lines) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
      bytes += line(field) + line_end(i + 1 == lines);
      if (one_in(200)) bytes += '\x1A' + line(field);  // the end of the data
    }
    return bytes;
  }

  // A table of about the given size, built from whole lines.
  std::string big_table(const std::string& field, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size)
      bytes += (one_in(40) ? line(field) : fitted(name()) + callers[below(3)].figures) +
               (one_in(50) ? line_end(false) : std::string("\r\n"));
    return bytes;
  }

 private:
  std::mt19937 random_;
};

// ---- the model itself ---------------------------------------------------------

TEST(TableModel, AgreesWithTheWorkedExampleAndTheLineRules) {
  const std::string lord = "Lord Of The Late Night 0      333.33 3      1000  ";
  const std::string field = "TEST CALLER           ";
  const std::string record = field + callers[0].figures;
  struct Case { const char* what; std::string table, expected; };
  const Case cases[] = {
      {"rewritten in place", lord + "\r\nTest Caller            12     8      10     80    \r\n",
       lord + "\r\n" + record + "\r\n"},
      {"appended", lord + "\r\n", lord + "\r\n" + record + "\r\n"},
      {"empty", "", record + "\r\n"},
      {"LF, lone CR, NUL, Ctrl-Z", "a\nb\rc\0d\r\n\r\ne\x1A"s + record,
       "a\r\nb\r\ncd\r\n\r\ne\r\n" + record + "\r\n"},
      {"another caller's key at column 2", "X" + lord.substr(0, 21) + callers[0].figures,
       "X" + lord.substr(0, 21) + callers[0].figures + "\r\n" + record + "\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(updated_table(c.table, field, record), c.expected) << c.what;
  EXPECT_EQ(updated_table(std::string(32767, 'x'), field, record), std::nullopt);
}

// ---- the door on the fake machine ---------------------------------------------

struct UpdateMachine : testing::FakeMachine {
  UpdateMachine(const std::string& name, const Caller& caller, const std::string& table) {
    stdout_redirected = true;
    tail = "door.sys\r";
    disk.add_file("C:\\BBS\\DOOR.SYS", testing::drop_file(name, caller.calls, caller.messages));
    disk.add_file("C:\\BBS\\QUORV.DAT", table);
    on_execute = [](FakeMachine& machine, const testing::ExecutedProgram& program) {
      host::run_builtin_interpreter(machine, program.block.parameter_text);
    };
  }
};

TEST(RandomUpdate, OnTheFakeMachineTheNewTableIsTheModelsByteForByte) {
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    RandomTables random(seed);
    const std::string name = random.name();
    const Caller& caller = callers[random.below(3)];
    const std::string field = random.fitted(name);
    const std::string table = random.table(field, random.below(random.one_in(5) ? 120 : 12));
    const std::optional<std::string> expected = updated_table(table, field, field + caller.figures);

    UpdateMachine machine(name, caller, table);
    // Every other run on a disk that reads ahead, in blocks from a byte to
    // many lines: the table is then read where the disk holds it.
    if (seed % 2 == 0) machine.disk.read_ahead = 1 + static_cast<std::size_t>(random.below(3000));
    const std::uint8_t status = run_program(machine, run_door);
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (expected) {
      ASSERT_EQ(status, 0) << machine.output;
      ASSERT_EQ(difference(machine.disk.contents("C:\\BBS\\QUORV.DAT"), *expected), "");
      ASSERT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
    } else {
      ASSERT_EQ(status, 5) << machine.output;  // a line too long to read
      ASSERT_EQ(difference(machine.disk.contents("C:\\BBS\\QUORV.DAT"), table), "");
    }
  }
}

// ---- the real door ------------------------------------------------------------

TEST(RandomUpdate, TheRealDoorWritesTheModelsTableByteForByte) {
  // Small tables of every shape, then tables of a few megabytes, so that
  // lines of every kind stand across the host's large blocks too.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    RandomTables random(seed * 7919);
    const std::string name = random.name();
    const Caller& caller = callers[random.below(3)];
    const std::string field = random.fitted(name);
    const std::string table =
        seed > 52 ? random.big_table(field, (1u << 20) + static_cast<std::size_t>(random.below(3 << 20)))
                  : random.table(field, random.below(200));
    const std::optional<std::string> expected = updated_table(table, field, field + caller.figures);

    testing::ScratchDirectory dir;
    dir.write("DOOR.SYS", testing::drop_file(name, caller.calls, caller.messages));
    dir.write("quorv.dat", table);
    testing::DoorRun run = testing::run_door(dir.path(), {});
    SCOPED_TRACE("seed " + std::to_string(seed * 7919));
    if (expected) {
      ASSERT_EQ(run.status, 0) << run.output;
      ASSERT_EQ(difference(dir.read("quorv.dat"), *expected), "");
      ASSERT_FALSE(dir.exists("quorv.tmp"));
    } else {
      ASSERT_EQ(run.status, 5) << run.output;
      ASSERT_EQ(difference(dir.read("quorv.dat"), table), "");
    }
  }
}

}  // namespace
}  // namespace quorvel
