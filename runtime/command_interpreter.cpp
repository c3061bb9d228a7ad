/*
 * Carries out a small set of DOS commands inside the host, either one handed over in a parameter
 * text or lines read from standard input at a prompt. Each command line is split into words, its
 * first word picks the action, and file names are turned into canonical paths before the machine
 * acts on them. Failures are told as console messages and nothing is returned to the caller. A
 * delete and the rename after it share the machine's replacement record: the delete may carry out
 * the whole exchange, and the rename then has nothing left to do.
 */
#include "runtime/command_interpreter.h"

#include <string>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/file_names.h"

namespace quorvel::host {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_separator(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    // Separators at the end of the line leave an empty stretch, which must not count as a word:
    // the callers check the number of words. "ren A.TMP,,B.DAT " gives exactly three.
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

void say(Machine& machine, std::string_view message) {
  for (char c : message) machine.console_output(static_cast<Byte>(c));
  machine.console_output('\r');
  machine.console_output('\n');
}

// DOS's words for a disk that failed under a command; the interpreter
// does not offer to retry.
void say_disk_failure(Machine& machine, const DosReply& reply) {
  std::string drive(1, machine.current_drive());
  // The code is read here as a critical error, so callers must have checked that the reply is of
  // the critical kind.
  switch (reply.code) {
    case critical_error::write_protected:
      return say(machine, "Write protect error writing drive " + drive);
    case critical_error::write_fault:
      return say(machine, "Write fault error writing drive " + drive);
    default:
      return say(machine, "General failure error writing drive " + drive);
  }
}

void erase(Machine& machine, const std::vector<std::string>& words) {
  if (words.size() < 2) return say(machine, "Required parameter missing");
  if (words.size() > 2) return say(machine, "Too many parameters");
  PathResult name = make_canonical_path(machine, words[1]);
  if (name.error != 0) return say(machine, "File not found");
  // The table's delete while it is being replaced: done together with the
  // rename, and only while the new table is the run's own and the table
  // the one the run read. The rename that follows then finds it done.
  Replacement* replacing = machine.replacement();
  if (replacing) replacing->by_the_door = true;
  const bool replaces = replacing && name.path == replacing->table_path;
  // The exchange needs both names at once, so it runs here, while the old table still stands under
  // its name.
  DosReply reply = replaces ? machine.replace_file(replacing->new_path, replacing->table_path,
                                                   replacing->new_file, replacing->table_file)
                            : machine.delete_file(name.path);
  if (reply.done()) {
    // Set only on success: after a failed exchange the rename that follows goes to the disk like
    // any other.
    if (replaces) replacing->done = true;
    return;
  }
  // Comes before the tests of the code below, which compare it with DOS errors and hold only for a
  // refused reply.
  if (reply.kind == DosReply::Kind::critical) return say_disk_failure(machine, reply);
  // (An exchange whose undo was refused says so itself.)
  if (replaces && reply.kind == DosReply::Kind::refused &&
      replacing->refused != ReplaceRefusal::undo_refused &&
      machine.extended_error() == extended_error::no_directory_entry)
    replacing->refused = ReplaceRefusal::no_room;
  if (reply.kind == DosReply::Kind::refused && reply.code == dos_error::access_denied)
    return say(machine, "Access denied");
  say(machine, "File not found");
}

void rename(Machine& machine, const std::vector<std::string>& words) {
  if (words.size() < 3) return say(machine, "Required parameter missing");
  if (words.size() > 3) return say(machine, "Too many parameters");
  const std::string& new_name = words[2];
  // The new name is a name only: the file stays in its directory.
  if (new_name.find_first_of(":\\/") != std::string::npos)
    return say(machine, "Invalid parameter");
  PathResult old_path = make_canonical_path(machine, words[1]);
  if (old_path.error != 0)
    return say(machine, "Duplicate file name or file not found");
  // The cut keeps the last separator: "C:\BBS\OLD.DAT" gives "C:\BBS\", to which the new name is
  // added. Without a separator, npos + 1 wraps to 0 and the directory is empty.
  std::string directory =
      old_path.path.substr(0, old_path.path.find_last_of("\\/") + 1);
  PathResult new_path = make_canonical_path(machine, directory + new_name);
  if (new_path.error != 0)
    return say(machine, "Duplicate file name or file not found");
  // The replacement's rename, done already with its delete.
  Replacement* replacing = machine.replacement();
  if (replacing) replacing->by_the_door = true;
  // Both names must match the replacement's; a rename of other files still goes to the disk after
  // the exchange.
  if (replacing && replacing->done && old_path.path == replacing->new_path &&
      new_path.path == replacing->table_path)
    return;
  DosReply reply = machine.rename_file(old_path.path, new_path.path);
  if (reply.done()) return;
  if (reply.kind == DosReply::Kind::critical) return say_disk_failure(machine, reply);
  say(machine, "Duplicate file name or file not found");
}

}  // namespace

// Only these two full paths match. A bare "COMMAND.COM" or one on another drive does not.
bool is_builtin_interpreter(std::string_view program) {
  std::string name = to_upper_ascii(program);
  for (char& c : name)
    if (c == '/') c = '\\';
  return name == "\\COMMAND.COM" || name == "C:\\COMMAND.COM";
}

void run_builtin_command(Machine& machine, std::string_view command) {
  std::vector<std::string> words = words_of(command);
  if (words.empty()) return;
  std::string verb = to_upper_ascii(words[0]);
  if (verb == "DEL" || verb == "ERASE") return erase(machine, words);
  if (verb == "REN" || verb == "RENAME") return rename(machine, words);
  // Nothing to do for a single command; the prompt loop looks for EXIT itself before it gets here.
  if (verb == "EXIT") return;
  say(machine, "Bad command or file name");
}

void run_builtin_interpreter(Machine& machine, std::string_view parameter_text) {
  std::string_view characters;
  // The first byte is the length, taken as unsigned so that 128 and up does not turn negative.
  // substr also stops at the end of the text when the length promises more.
  if (!parameter_text.empty())
    characters = parameter_text.substr(
        1, static_cast<unsigned char>(parameter_text[0]));
  if (characters.size() >= 2 && characters[0] == '/' &&
      (characters[1] == 'C' || characters[1] == 'c')) {
    // The blank after "/C" stays in front of the command and is skipped when the words are split:
    // length 8 with "/C DEL A" passes on " DEL A".
    run_builtin_command(machine, characters.substr(2));
    return;
  }
  // No command: a prompt, until EXIT or the end of standard input.
  for (;;) {
    std::string prompt = std::string(1, machine.current_drive()) + ":\\" +
                         machine.current_directory(machine.current_drive()).value_or("") + ">";
    for (char c : prompt) machine.console_output(static_cast<Byte>(c));
    std::string line;
    Byte byte = 0;
    // Stays true only when the first read brings no byte. A last line without a line feed is
    // therefore still carried out, and the next pass ends the loop; an empty line just prompts
    // again.
    bool ended = true;
    while (machine.read_file(standard_input, {&byte, 1}).value == 1) {
      ended = false;
      if (byte == '\n') break;
      // Carriage returns are dropped, so lines ending in CR LF and in LF alone read the same.
      if (byte != '\r') line += static_cast<char>(byte);
    }
    if (ended) return;
    std::vector<std::string> words = words_of(line);
    if (!words.empty() && to_upper_ascii(words[0]) == "EXIT") return;
    run_builtin_command(machine, line);
  }
}

}  // namespace quorvel::host
