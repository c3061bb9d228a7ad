#include "tools/quorvtab/invocation.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>

#include "tools/quorvtab/caller_name.h"

namespace quorvel::quorvtab {

const std::string_view usage_text =
    "Usage: quorvtab [--table=FILE] COMMAND [OPTION...]\n"
    "\n"
    "The sysop's view of the ratio table that the door quorv14 keeps.\n"
    "\n"
    "  list         the callers' records as columns, then the other lines\n"
    "                 --sort=name|per-hundred|per-message|messages|calls\n"
    "                 (per-hundred by default, highest first), --reverse,\n"
    "                 --top=N, --format=text|csv|json\n"
    "  bulletin     the board's bulletin: top posters, most calls, who only reads\n"
    "                 --format=text|ansi|html, --title=TEXT, --min-calls=N (10),\n"
    "                 --rows=N (the board's screen: 24 rows, the last left for its\n"
    "                 prompt), --top=N (as many as the screen holds, 6 on 24 rows;\n"
    "                 on the web page 7), --output=FILE\n"
    "  check        lines that are not records, figures that disagree with their\n"
    "               calls and messages, callers with more than one line, names\n"
    "               that differ only in letter case\n"
    "  show NAME    the caller's lines with their line numbers and figures\n"
    "  remove NAME  takes the caller's lines out, safely beside running nodes\n"
    "                 --dry-run shows them and changes nothing\n"
    "               NAME as list shows it (UTF-8), or its bytes; with --bytes, as\n"
    "               csv and json give it in name_bytes (%XX for a byte)\n"
    "\n"
    "  --table=FILE the ratio table (quorv.dat in the current directory); one\n"
    "               to edit must be named quorv.dat\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 done; 1 check found something, or remove or show found no\n"
    "line; 2 a wrong command line; any other: the number of the run-time error\n"
    "that ended the run (53 File not found, 61 Disk full, also on standard\n"
    "output, 70 Permission denied, ...).\n"
    "\n"
    "Manual: man quorvtab\n";

namespace {

const std::map<std::string, Command> commands = {{"list", Command::list},
                                                 {"bulletin", Command::bulletin},
                                                 {"check", Command::check},
                                                 {"remove", Command::remove},
                                                 {"show", Command::show}};

std::optional<std::size_t> whole_number(const std::string& text) {
  std::size_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An option of a command: whether it takes a value, and what it does with
// it (an error text, or empty).
struct Option {
  bool takes_value;
  std::function<std::string(Invocation&, const std::string&)> apply;
};

std::map<std::string, Option> options_of(Command command) {
  std::map<std::string, Option> options;
  if (command == Command::list) {
    options["--sort"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      static const std::map<std::string, SortKey> keys = {
          {"name", SortKey::name},           {"per-hundred", SortKey::per_hundred},
          {"per-message", SortKey::per_message}, {"messages", SortKey::messages},
          {"calls", SortKey::calls}};
      auto found = keys.find(value);
      if (found == keys.end())
        return "--sort: '" + value + "' is none of name, per-hundred, per-message, messages, calls";
      in.list.sort = found->second;
      return {};
    }};
    options["--reverse"] = {false, [](Invocation& in, const std::string&) {
      in.list.reverse = true;
      return std::string();
    }};
    options["--top"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      const auto top = whole_number(value);
      if (!top || *top == 0) return "--top: '" + value + "' is not a number of callers from 1 up";
      in.list.top = *top;
      return {};
    }};
    options["--format"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      static const std::map<std::string, ListFormat> formats = {
          {"text", ListFormat::text}, {"csv", ListFormat::csv}, {"json", ListFormat::json}};
      auto found = formats.find(value);
      if (found == formats.end()) return "--format: '" + value + "' is none of text, csv, json";
      in.list.format = found->second;
      return {};
    }};
  } else if (command == Command::bulletin) {
    options["--format"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      static const std::map<std::string, BulletinFormat> formats = {
          {"text", BulletinFormat::text}, {"ansi", BulletinFormat::ansi},
          {"html", BulletinFormat::html}};
      auto found = formats.find(value);
      if (found == formats.end()) return "--format: '" + value + "' is none of text, ansi, html";
      in.bulletin.format = found->second;
      return {};
    }};
    options["--title"] = {true, [](Invocation& in, const std::string& value) {
      in.bulletin.title = value;
      return std::string();
    }};
    options["--min-calls"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      const auto calls = whole_number(value);
      if (!calls) return "--min-calls: '" + value + "' is not a whole number of calls";
      in.bulletin.min_calls = static_cast<double>(*calls);
      return {};
    }};
    options["--top"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      const auto top = whole_number(value);
      if (!top || *top == 0) return "--top: '" + value + "' is not a number of callers from 1 up";
      in.bulletin.top = *top;
      return {};
    }};
    options["--rows"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      const auto rows = whole_number(value);
      if (!rows || *rows == 0 || *rows > largest_screen_rows)
        return "--rows: '" + value + "' is not a number of screen rows from 13 (14 for the " +
               "ANSI form) to " + std::to_string(largest_screen_rows);
      in.bulletin.screen_rows = *rows;
      in.rows_given = true;
      return {};
    }};
    options["--output"] = {true, [](Invocation& in, const std::string& value) -> std::string {
      if (value.empty()) return "--output: the file name is empty";
      in.output = value;
      return {};
    }};
  } else if (command == Command::remove || command == Command::show) {
    if (command == Command::remove) {
      options["--dry-run"] = {false, [](Invocation& in, const std::string&) {
        in.dry_run = true;
        return std::string();
      }};
      options["--drop-tail"] = {false, [](Invocation& in, const std::string&) {
        in.drop_tail = true;
        return std::string();
      }};
    }
    options["--bytes"] = {false, [](Invocation& in, const std::string&) {
      in.name_is_bytes_text = true;
      return std::string();
    }};
  }
  return options;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Invocation& in = parsed.invocation;
  // Which options take a value is the same for every command, so the words
  // are split first and the options applied once the command is known.
  static const std::set<std::string> taking_values = {"--table", "--sort",      "--top",
                                                      "--format", "--title",    "--min-calls",
                                                      "--output", "--rows"};
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::optional<std::string>>> given;
  bool options_ended = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    if (options_ended || word == "-" || !word.starts_with("-")) {
      operands.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help" || word == "-h") {
      in.command = Command::help;
      return parsed;
    } else if (word == "--version") {
      in.command = Command::version;
      return parsed;
    } else if (word.starts_with("--help=") || word.starts_with("--version=")) {
      parsed.error = word.substr(0, word.find('=')) + " takes no value";
      return parsed;
    } else if (const std::size_t equals = word.find('='); equals != std::string::npos) {
      given.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    } else if (taking_values.contains(word)) {
      if (at + 1 == arguments.size()) {
        parsed.error = word + " needs a value";
        return parsed;
      }
      given.emplace_back(word, arguments[++at]);
    } else {
      given.emplace_back(word, std::nullopt);
    }
  }
  // A word that is no option of any command is said as such, even before
  // the command.
  for (const auto& [name, value] : given) {
    bool known = name == "--table";
    for (const auto& [word, each] : commands) known = known || options_of(each).contains(name);
    if (!known) {
      parsed.error = "unknown option " + name;
      return parsed;
    }
  }
  if (operands.empty()) {
    parsed.error = "no command given (list, bulletin, check, remove, show)";
    return parsed;
  }
  const auto command = commands.find(operands.front());
  if (command == commands.end()) {
    parsed.error = "'" + operands.front() + "' is no command (list, bulletin, check, remove, show)";
    return parsed;
  }
  in.command = command->second;
  operands.erase(operands.begin());

  std::map<std::string, Option> options = options_of(in.command);
  options["--table"] = {true, [](Invocation& invocation, const std::string& value) -> std::string {
    if (value.empty()) return "--table: the file name is empty";
    invocation.table = value;
    return {};
  }};
  std::set<std::string> seen;
  for (const auto& [name, value] : given) {
    // Given twice, an option would have one of its values dropped unseen.
    if (!seen.insert(name).second) {
      parsed.error = name + " is given twice";
      return parsed;
    }
    const auto option = options.find(name);
    if (option == options.end()) {
      parsed.error = command->first + ": unknown option " + name;
      return parsed;
    }
    if (!option->second.takes_value && value) {
      parsed.error = name + " takes no value";
      return parsed;
    }
    if (option->second.takes_value && !value) {
      parsed.error = name + " needs a value";
      return parsed;
    }
    if (std::string error = option->second.apply(in, value.value_or("")); !error.empty()) {
      parsed.error = error;
      return parsed;
    }
  }

  if (in.command == Command::remove || in.command == Command::show) {
    if (operands.size() != 1) {
      parsed.error = command->first + " takes one NAME (quote a name that holds blanks)";
      return parsed;
    }
    in.name = operands.front();
    if (in.name_is_bytes_text && !name_from_bytes_text(in.name)) {
      parsed.error = "--bytes: '" + in.name + "' holds a % without two hexadecimal digits after it";
      return parsed;
    }
    // A blank name is the caller whose name field the door left blank (a
    // drop file without one); it is named only in the bytes form list
    // gives it, so that a name a script left empty takes nothing out.
    if (!in.name_is_bytes_text && in.name.find_first_not_of(' ') == std::string::npos) {
      parsed.error = command->first +
                     ": the name is blank (the caller whose name field is blank is named "
                     "--bytes '', as list's name_bytes gives it)";
      return parsed;
    }
  } else if (!operands.empty()) {
    parsed.error = command->first + " takes no operand: '" + operands.front() + "'";
    return parsed;
  }
  if (in.command == Command::bulletin) {
    const BulletinOptions& bulletin = in.bulletin;
    if (bulletin.format == BulletinFormat::html) {
      if (in.rows_given) {
        parsed.error = "--rows: the web page has no screen rows";
        return parsed;
      }
    } else {
      const std::size_t fits = callers_on_screen(bulletin.format, bulletin.screen_rows);
      const std::string screen = "a " + std::to_string(bulletin.screen_rows) + "-row screen";
      if (fits == 0) {
        parsed.error = "--rows: " + screen + " holds no list (the bulletin needs " +
                       std::to_string(bulletin.format == BulletinFormat::ansi ? 14 : 13) +
                       " rows at least, its last left for the board's prompt)";
        return parsed;
      }
      if (bulletin.top && *bulletin.top > fits) {
        parsed.error = "--top: " + screen + " holds at most " + std::to_string(fits) +
                       " callers a list (its last row left for the board's prompt)";
        return parsed;
      }
    }
  }
  return parsed;
}

}  // namespace quorvel::quorvtab
