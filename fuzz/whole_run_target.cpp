#include "door/door.h"
#include "fuzz/targets.h"
#include "runtime/command_interpreter.h"
#include "runtime/messages.h"
#include "tests/fake/fake_machine.h"

namespace quorvel::fuzz {

namespace {

constexpr const char* drop_file_path = "C:\\BBS\\DOOR.SYS";
constexpr const char* table_path = "C:\\BBS\\QUORV.DAT";
constexpr const char* temporary_path = "C:\\BBS\\QUORV.TMP";
constexpr std::size_t record_length = 50;
constexpr std::size_t name_width = 22;

using FaultOf = std::optional<testing::Fault> testing::FakeDisk::*;
constexpr FaultOf services[] = {
    &testing::FakeDisk::open_fault,   &testing::FakeDisk::create_fault,
    &testing::FakeDisk::read_fault,   &testing::FakeDisk::write_fault,
    &testing::FakeDisk::close_fault,  &testing::FakeDisk::delete_fault,
    &testing::FakeDisk::rename_fault,
};

// A failure chosen by two bytes: the service (or none, or a disk that
// fills up) and how many calls succeed before it.
void inject(testing::FakeMachine& machine, std::uint8_t service, std::uint8_t calls_before) {
  const std::size_t chosen = service % 16;
  if (chosen < std::size(services)) {
    static const DosReply replies[] = {
        DosReply::refusal(dos_error::access_denied),
        DosReply::critical_error(critical_error::write_fault),
        DosReply::critical_error(critical_error::not_ready),
        DosReply::critical_error(critical_error::write_protected),
    };
    testing::Fault fault;
    fault.calls_before = calls_before % 64;
    fault.reply = replies[calls_before / 64];
    machine.disk.*services[chosen] = fault;
  } else if (chosen == std::size(services)) {
    machine.disk.capacity = std::size_t{calls_before} * 64;
  }
}

std::optional<std::string> file(const testing::FakeMachine& machine, const char* path) {
  auto found = machine.disk.files.find(testing::FakeDisk::key(path));
  if (found == machine.disk.files.end()) return std::nullopt;
  return found->second.bytes;
}

// Why the new table is not the old one brought up to date for the caller
// named in the drop file, or nothing when it is.
Finding not_an_update(const std::string& old_table, const std::string& new_table,
                      const std::string& drop_file) {
  const auto old_lines = lines_read(old_table);
  if (!old_lines) return "a table with a line too long to read was replaced";
  if (!new_table.empty() && !new_table.ends_with("\r\n")) return "no CR LF at the end";
  // Every line of the new table ends in CR LF and holds no other CR.
  std::vector<std::string> new_lines;
  for (std::size_t at = 0; at < new_table.size();) {
    const std::size_t end = new_table.find("\r\n", at);
    new_lines.push_back(new_table.substr(at, end - at));
    at = end + 2;
  }
  const std::size_t old_count = old_lines->size();
  if (new_lines.size() != old_count && new_lines.size() != old_count + 1)
    return std::to_string(new_lines.size()) + " lines from " + std::to_string(old_count);
  const bool appended = new_lines.size() == old_count + 1;

  std::optional<std::string> record;
  if (appended) record = new_lines.back();
  for (std::size_t n = 0; n < old_count && !record; ++n)
    if (new_lines[n] != (*old_lines)[n]) record = new_lines[n];
  if (!record) return {};  // every line unchanged: the caller's line stood as it was
  if (record->size() != record_length) return "a record of " + std::to_string(record->size());
  const auto drop_lines = lines_read(drop_file);
  std::string name = drop_lines && drop_lines->size() >= 10 ? (*drop_lines)[9] : "";
  name.resize(name_width, ' ');
  if (record->substr(0, name_width) != name.substr(0, name_width))
    return "the record does not carry the caller's name";
  for (std::size_t n = 0; n < old_count; ++n) {
    if (new_lines[n] == (*old_lines)[n]) continue;
    if (appended) return "a line replaced and a record appended";
    if (new_lines[n] != *record) return "line " + std::to_string(n + 1) + " changed otherwise";
  }
  return {};
}

// Whether the new table took the table's place: by a rename, or by the
// checked replacement the built-in "del" of the table is while the table
// is being replaced.
bool put_in_place(const testing::FakeMachine& machine) {
  for (const std::string& line : machine.disk.log)
    if ((line.starts_with("rename ") || line.starts_with("replace ")) && line.ends_with(" -> 0"))
      return true;
  return false;
}

}  // namespace

Finding whole_run(Input input) {
  if (input.size() < 4) return {};
  const std::size_t drop_file_length =
      std::min<std::size_t>(input[2] | (input[3] << 8), input.size() - 4);
  const std::string drop_file(input.begin() + 4, input.begin() + 4 + drop_file_length);
  const std::string old_table(input.begin() + 4 + drop_file_length, input.end());

  testing::FakeMachine machine;
  machine.stdout_redirected = true;
  machine.tail = "door.sys\r";
  machine.disk.add_file(drop_file_path, drop_file);
  machine.disk.add_file(table_path, old_table);
  machine.on_execute = [](testing::FakeMachine& m, const testing::ExecutedProgram& program) {
    host::run_builtin_interpreter(m, program.block.parameter_text);
  };
  inject(machine, input[0], input[1]);

  const std::uint8_t status = run_program(machine, run_door);
  const std::optional<std::string> table = file(machine, table_path);
  const std::optional<std::string> temporary = file(machine, temporary_path);

  if (machine.disk.open_handles() != 0) return "a handle is left open";
  if (status == 0) {
    if (temporary) return "status 0 with quorv.tmp left behind";
    if (!table) return "status 0 without a table";
    return not_an_update(old_table, *table, drop_file);
  }
  if (status == 255 || message_text(status) == message_text(error::unprintable))
    return "status " + std::to_string(status) + " is no numbered error";
  if (table) {
    if (*table == old_table) return {};
    // A failure once the new table is in place (its directory's sync, the
    // close of the copy kept through the commands) ends the run with its
    // error: the table is the new one then, and must be the update.
    if (!put_in_place(machine) || temporary)
      return "error " + std::to_string(status) + " with the table changed";
    if (auto why = not_an_update(old_table, *table, drop_file))
      return "error " + std::to_string(status) + " after the table was put in place: " + *why;
    return {};
  }
  // Only between the delete and the rename: the new table whole in quorv.tmp.
  if (!temporary) return "error " + std::to_string(status) + " and the table is gone";
  if (auto why = not_an_update(old_table, *temporary, drop_file))
    return "error " + std::to_string(status) + " and quorv.tmp is no update: " + *why;
  return {};
}

}  // namespace quorvel::fuzz
