#include "door/ratio_table.h"

#include "runtime/file_names.h"

namespace quorvel {

namespace {

constexpr Channel table_channel = 1;
constexpr Channel temporary_channel = 2;

// Where each number field of a record starts (0-based).
constexpr std::size_t number_field_starts[] = {23, 30, 37, 44};

bool is_number_character(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E';
}

// A number field as the door writes it: a number text, then only spaces.
bool is_number_field(std::string_view field) {
  std::size_t end = field.find(' ');
  if (end == 0) return false;
  if (end == std::string_view::npos) end = field.size();
  for (std::size_t i = 0; i < field.size(); ++i)
    if (i < end ? !is_number_character(field[i]) : field[i] != ' ') return false;
  return true;
}

// A line in the shape of a ratio record: the name field, then four number
// fields each behind one space. A record whose trailing spaces an editor
// took away still counts.
bool has_record_shape(std::string_view line) {
  const std::size_t shortest = number_field_starts[3] + 1;
  if (line.size() < shortest || line.size() > ratio_record_length) return false;
  std::string record(line);
  record.resize(ratio_record_length, ' ');
  for (std::size_t start : number_field_starts) {
    if (record[start - 1] != ' ') return false;
    if (!is_number_field(std::string_view(record).substr(start, number_field_width)))
      return false;
  }
  return true;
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
  const std::string lower = to_lower_ascii(line);
  if (find_text(lower, key) == 0) return false;
  // Another caller's record can hold the key too (a name with one more
  // character in front); in a record only the name field decides.
  if (has_record_shape(line)) return lower.compare(0, name_field_width, key) == 0;
  return true;
}

void update_ratio_table(Program& program, const RatioFields& fields) {
  Channels& channels = program.channels;
  const std::string record = make_ratio_record(fields);
  const std::string key = search_key(fields);

  channels.open_input(table_channel, ratio_table_name);
  channels.open_output(temporary_channel, temporary_table_name);
  bool found = false;
  while (!channels.at_end(table_channel)) {
    const std::string line = channels.read_line(table_channel);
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

  program.shell.run_command("del quorv.dat");
  program.shell.run_command("ren quorv.tmp quorv.dat");
  // A new table left behind would be emptied by the next run's copy, and
  // this caller's update lost without a word.
  if (file_exists(program.machine, temporary_table_name))
    raise_error(error::path_file_access_error);
}

}  // namespace quorvel
