#include "door/ratio_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/file_names.h"
#include "runtime/turn.h"

namespace quorvel {

namespace {

constexpr Channel table_channel = 1;
constexpr Channel temporary_channel = 2;

bool is_number_character(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' ||
         c == 'e' || c == ',';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A word of a number field: number characters with at least one digit.
bool is_number_word(std::string_view word) {
  return std::all_of(word.begin(), word.end(), is_number_character) &&
         std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A line in the shape of a ratio record: the name field, a blank, then
// four numbers and nothing else. The shape is taken loosely, so that a
// record a sysop has touched by hand (end spaces cut or added, a field
// aligned otherwise) is still known for one.
bool has_record_shape(std::string_view line) {
  if (line.size() <= name_field_width || line[name_field_width] != ' ') return false;
  std::string_view rest = line.substr(name_field_width);
  int numbers = 0;
  while (!rest.empty()) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    if (end == 0) break;
    if (!is_number_word(rest.substr(0, end)) || ++numbers > 4) return false;
    rest.remove_prefix(end);
  }
  return numbers == 4;
}

// Ends the section also when a command raises an error.
class CriticalSection {
 public:
  explicit CriticalSection(Machine& machine) : machine_(machine) {
    machine_.begin_critical_section();
  }
  ~CriticalSection() { machine_.end_critical_section(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  Machine& machine_;
};

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// Whether the text in lower case is the lower-case pattern, without making
// the lower-case copy: the table's every line is tested.
bool lowered_equals(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lowered(text[i]) != pattern[i]) return false;
  return true;
}

// Where the lower-case pattern first stands in the text in lower case, or
// npos: find_text (to_lower_ascii (text), pattern) less one, without the
// copy. Sixteen places are tried at a time on the pattern's first two bytes
// with the 0x20 bit set (a superset of their lower-case matches); only the
// places that pass are compared in full.
std::size_t find_lowered(std::string_view text, std::string_view pattern) {
  constexpr std::size_t none = std::string_view::npos;
  if (text.empty()) return none;
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return none;
  const std::size_t last_start = text.size() - pattern.size();
  auto matches_at = [&](std::size_t at) {
    return lowered_equals(text.substr(at, pattern.size()), pattern);
  };
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Block = unsigned char __attribute__((vector_size(16)));
    if (pattern.size() >= 2) {
      const auto first = static_cast<unsigned char>(pattern[0] | 0x20);
      const auto second = static_cast<unsigned char>(pattern[1] | 0x20);
      // Both loads stay inside the text: at + 16 < at + pattern.size() + 15.
      for (; at <= last_start && at + 17 <= text.size(); at += 16) {
        Block here, next;
        std::memcpy(&here, text.data() + at, 16);
        std::memcpy(&next, text.data() + at + 1, 16);
        auto hits = ((here | 0x20) == first) & ((next | 0x20) == second);
        // Read as two words in registers (a copy through memory stalls).
        using Halves = std::uint64_t __attribute__((vector_size(16)));
        const Halves halves = reinterpret_cast<Halves>(hits);
        if ((halves[0] | halves[1]) == 0) continue;
        for (int half = 0; half < 2; ++half)
          for (std::uint64_t bits = halves[half]; bits != 0; bits &= bits - 1) {
            std::size_t place = at + half * 8 + std::countr_zero(bits) / 8;
            if (place <= last_start && matches_at(place)) return place;
          }
      }
    }
  }
  for (; at <= last_start; ++at)
    if (matches_at(at)) return at;
  return none;
}

// Whether the file holds at least one byte: false when it is missing or
// cannot be read. Every table this door writes holds at least the record
// of the run that wrote it, so an empty file is never one.
bool holds_a_byte(Machine& machine, std::string_view name) {
  const DosReply opened = machine.open_file(canonical_path(machine, name), Access::read_only);
  if (!opened.done()) return false;
  const Handle handle = static_cast<Handle>(opened.value);
  Byte byte = 0;
  const DosReply read = machine.read_file(handle, {&byte, 1});
  if (!machine.close_file(handle).done()) machine.close_file(handle);  // released all the same
  return read.done() && read.value == 1;
}

// Holding the turn, a new table without the old one can only have been
// left by a run killed between its delete and its rename (or by a sysop who
// deleted the old table after a refused delete): either way it is the
// newest whole table, and it takes the old one's place first. A rename
// that is refused leaves the table missing, for the open to report.
void finish_interrupted_update(Machine& machine) {
  if (!holds_a_byte(machine, temporary_table_name) || file_exists(machine, ratio_table_name))
    return;
  machine.rename_file(canonical_path(machine, temporary_table_name),
                      canonical_path(machine, ratio_table_name));
}

// How many bytes of plain lines (see Channels::plain_lines_ahead) come
// before the first that holds the key in lower case: those lines are not
// the caller's and are copied as they are. The key holds no line end, so a
// place where it stands lies within one line.
std::size_t lines_without_key(std::string_view lines, std::string_view key) {
  const std::size_t at = find_lowered(lines, key);
  if (at == std::string_view::npos) return lines.size();
  const std::size_t line_feed = lines.rfind('\n', at);
  return line_feed == std::string_view::npos ? 0 : line_feed + 1;
}

}  // namespace

std::string make_ratio_record(const RatioFields& fields) {
  std::string record = fields.name;
  for (const std::string* field : {&fields.messages_per_hundred, &fields.calls_per_message,
                                   &fields.messages, &fields.calls}) {
    record += ' ';
    record += *field;
  }
  return record;
}

std::string search_key(const RatioFields& fields) { return to_lower_ascii(fields.name); }

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return lower;
}

std::size_t find_text(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : at + 1;
}

bool is_callers_line(std::string_view line, std::string_view key) {
  if (find_lowered(line, key) == std::string_view::npos) return false;
  // Another caller's record can hold the key too (a name with one more
  // character in front); in a record only the name field decides.
  if (has_record_shape(line)) return lowered_equals(line.substr(0, name_field_width), key);
  return true;
}

void update_ratio_table(Program& program, const RatioFields& fields) {
  Channels& channels = program.channels;
  const std::string record = make_ratio_record(fields);
  const std::string key = search_key(fields);

  Diagnostics& diagnostics = program.termination.diagnostics();
  diagnostics.begin_step("taking the turn at the ratio table with the lock file {1}",
                         turn_file_name);
  take_turn(program.machine, turn_file_name);
  diagnostics.begin_step("finishing an earlier run's update of the ratio table {1}",
                         ratio_table_name);
  finish_interrupted_update(program.machine);
  diagnostics.begin_step("opening the ratio table {1}", ratio_table_name);
  channels.open_input(table_channel, ratio_table_name);

  // Once opened, and until its delete, this run's quorv.tmp is no table: a
  // run that ends in an error before then removes it, so that a quorv.tmp
  // without quorv.dat is always a whole table. (An open that fails after
  // creating the file leaves it empty, which is never taken for one.)
  const std::string temporary_path = canonical_path(program.machine, temporary_table_name);
  diagnostics.begin_step("creating the new table {1}", temporary_table_name);
  channels.open_output(temporary_channel, temporary_table_name);
  program.termination.set_error_cleanup(
      [&machine = program.machine, temporary_path] { machine.delete_file(temporary_path); });
  diagnostics.begin_step("copying the ratio table {1} to the new table {2}", ratio_table_name,
                         temporary_table_name);
  bool found = false;
  std::string line;  // one text for every line: no allocation per line
  while (!channels.at_end(table_channel)) {
    // Lines that are read and written back as the same bytes, and are not
    // the caller's, go over in one piece; every other line one at a time.
    const std::string_view plain = channels.plain_lines_ahead(table_channel);
    if (const std::size_t others = lines_without_key(plain, key); others != 0) {
      channels.write_plain_lines(temporary_channel, plain.substr(0, others));
      channels.take_plain_lines(table_channel, others);
      continue;
    }
    channels.read_line(table_channel, line);
    if (is_callers_line(line, key)) {
      channels.write_line(temporary_channel, record);
      found = true;
    } else {
      channels.write_line(temporary_channel, line);
    }
  }
  if (!found) channels.write_line(temporary_channel, record);
  channels.close_channel(table_channel);
  channels.close_channel(temporary_channel);
  program.termination.clear_error_cleanup();
  // The nodes that share the table must be able to replace it again.
  program.machine.copy_permissions(canonical_path(program.machine, ratio_table_name),
                                   canonical_path(program.machine, temporary_table_name));

  diagnostics.begin_step("putting the new table {1} in the place of the ratio table {2}",
                         temporary_table_name, ratio_table_name);
  {
    // Between the delete and the rename the table is only in quorv.tmp: a
    // hang-up or a kill there would lose it.
    CriticalSection section(program.machine);
    program.shell.run_command("del quorv.dat");
    program.shell.run_command("ren quorv.tmp quorv.dat");
  }
  // A new table left behind would be emptied by the next run's copy, and
  // this caller's update lost without a word.
  if (file_exists(program.machine, temporary_table_name))
    raise_error(error::path_file_access_error);
}

}  // namespace quorvel
