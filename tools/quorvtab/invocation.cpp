/*
 * Turns the argument words into an Invocation or a single error text, in stages of which each runs
 * only when the one before found no fault. The words are first split without knowing the command;
 * then names that no command has are refused, the first operand is looked up as the command, and
 * its options, its operands and, for a bulletin, the fit to the screen follow. The option tables
 * pair each name with a function that writes into the Invocation. Options must be applied before
 * the operands and the screen are checked, as both checks read fields that options set.
 */
#include "tools/quorvtab/invocation.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>

#include "tools/quorvtab/caller_name.h"

namespace quorvel::quorvtab {

// Written by hand, apart from the tables below: a new option or a changed default has to be
// entered here too. The header's extern declaration is what gives this const external linkage.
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
    "               that differ only in letter case, bytes after a Ctrl-Z that\n"
    "               ends the table (the door drops them)\n"
    "  show NAME    the caller's lines with their line numbers and figures\n"
    "  remove NAME  takes the caller's lines out, safely beside running nodes\n"
    "                 --dry-run shows them and changes nothing; --drop-tail lets\n"
    "                 the bytes after a Ctrl-Z that ends the table go with them\n"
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

// Used to look up the first operand and, by unknown_option, to go through the commands. help and
// version are absent because split_words deals with them as options; the bare word help is no
// command.
const std::map<std::string, Command> commands = {{"list", Command::list},
                                                 {"bulletin", Command::bulletin},
                                                 {"check", Command::check},
                                                 {"remove", Command::remove},
                                                 {"show", Command::show}};

// Takes digits only, over the whole text: "", "-1", "+5", " 7" and "12x" give nothing, and so does
// a number too large for size_t. "0" is accepted, so callers that need at least 1 test for it.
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

// Built afresh on each call, and empty for help and version. The functions write only to the
// Invocation they are handed, so unknown_option can build the tables just to look at the names.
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
    // Two commands have a --format, with different words: ansi and html are accepted here, csv and
    // json only by list.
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
    // 0 is a valid least number of calls, so only a failed reading is refused, unlike --top.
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
      // Only 0 and numbers above the largest are refused here. The least number depends on the
      // form, and --format may come after --rows, so 1 to 12 pass and are left to
      // check_bulletin_screen.
      if (!rows || *rows == 0 || *rows > largest_screen_rows)
        return "--rows: '" + value + "' is not a number of screen rows from 13 (14 for the " +
               "ANSI form) to " + std::to_string(largest_screen_rows);
      in.bulletin.screen_rows = *rows;
      // A row count typed by the user can equal the default, so the value alone does not tell them
      // apart; this mark lets check_bulletin_screen refuse --rows with the web page and still
      // accept the default.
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

// The words of a command line, split: the operands, and each option with
// its value where it has one.
struct Words {
  std::vector<std::string> operands;
  // In the order typed. No value and an empty value differ: --title= holds "", a bare --dry-run
  // holds nothing, and apply_options depends on the difference.
  std::vector<std::pair<std::string, std::optional<std::string>>> given;
  bool ended = false;  // at --help or --version
};

// Splits the words; --help and --version end the line at once (their
// command set in `in`). Which options take a value is the same for every
// command, so the words are split first and the options applied once the
// command is known. Answers the error, or nothing.
std::string split_words(const std::vector<std::string>& arguments, Invocation& in, Words& words) {
  // Has to agree with takes_value in the option tables, --table included. If an option that takes
  // a value were left out, --name value would put the value among the operands and leave the
  // option without one.
  static const std::set<std::string> taking_values = {"--table", "--sort",      "--top",
                                                      "--format", "--title",    "--min-calls",
                                                      "--output", "--rows"};
  bool options_ended = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    // A lone - is an operand, and after -- every word is, so remove -- -X names a caller that
    // begins with a dash.
    if (options_ended || word == "-" || !word.starts_with("-")) {
      words.operands.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help" || word == "-h") {
      // Whatever came before is dropped, even an option that does not exist: --nonsense --help
      // gives the help command and no error.
      in.command = Command::help;
      words.ended = true;
      return {};
    } else if (word == "--version") {
      in.command = Command::version;
      words.ended = true;
      return {};
    } else if (word.starts_with("--help=") || word.starts_with("--version=")) {
      return word.substr(0, word.find('=')) + " takes no value";
    } else if (const std::size_t equals = word.find('='); equals != std::string::npos) {
      // Split at the first =, so --title=a=b gives the value a=b.
      words.given.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    } else if (taking_values.contains(word)) {
      if (at + 1 == arguments.size()) return word + " needs a value";
      // The next word is taken whatever it looks like: in --title --help the title is --help, and
      // no help is asked for. The increment keeps the loop from seeing that word again.
      words.given.emplace_back(word, arguments[++at]);
    } else {
      words.given.emplace_back(word, std::nullopt);
    }
  }
  return {};
}

// A word that is no option of any command is said as such, even before
// the command.
std::string unknown_option(const Words& words) {
  for (const auto& [name, value] : words.given) {
    bool known = name == "--table";
    // An option of another command counts as known here: list --dry-run passes and is refused
    // later by apply_options, whose message names the command.
    for (const auto& [word, each] : commands) known = known || options_of(each).contains(name);
    if (!known) return "unknown option " + name;
  }
  return {};
}

// Applies the command's options, each given once, as given.
std::string apply_options(const std::string& command_word, const Words& words, Invocation& in) {
  std::map<std::string, Option> options = options_of(in.command);
  // Added here for whichever command runs; options_of does not hold it, which is why
  // unknown_option has to name it separately.
  options["--table"] = {true, [](Invocation& invocation, const std::string& value) -> std::string {
    if (value.empty()) return "--table: the file name is empty";
    invocation.table = value;
    return {};
  }};
  std::set<std::string> seen;
  for (const auto& [name, value] : words.given) {
    // Given twice, an option would have one of its values dropped unseen.
    if (!seen.insert(name).second) return name + " is given twice";
    const auto option = options.find(name);
    if (option == options.end()) return command_word + ": unknown option " + name;
    // A value that is present but empty counts as a value, so --dry-run= is refused while --title=
    // is applied with an empty title.
    if (!option->second.takes_value && value) return name + " takes no value";
    if (option->second.takes_value && !value) return name + " needs a value";
    // The first error ends the run; options applied before it stay in the Invocation.
    if (std::string error = option->second.apply(in, value.value_or("")); !error.empty())
      return error;
  }
  return {};
}

// remove and show take one caller's name; the others nothing.
std::string take_operands(const std::string& command_word, const Words& words, Invocation& in) {
  if (in.command != Command::remove && in.command != Command::show) {
    if (!words.operands.empty())
      return command_word + " takes no operand: '" + words.operands.front() + "'";
    return {};
  }
  // The command word has been taken off by now, so just the NAME should be left; a name of two
  // words without quotes arrives as two operands and is refused.
  if (words.operands.size() != 1)
    return command_word + " takes one NAME (quote a name that holds blanks)";
  in.name = words.operands.front();
  // Relies on apply_options having set the mark. The decoding is only a test here: in.name stays
  // as typed.
  if (in.name_is_bytes_text && !name_from_bytes_text(in.name))
    return "--bytes: '" + in.name + "' holds a % without two hexadecimal digits after it";
  // A blank name is the caller whose name field the door left blank (a
  // drop file without one); it is named only in the bytes form list
  // gives it, so that a name a script left empty takes nothing out.
  if (!in.name_is_bytes_text && in.name.find_first_not_of(' ') == std::string::npos)
    return command_word +
           ": the name is blank (the caller whose name field is blank is named "
           "--bytes '', as list's name_bytes gives it)";
  return {};
}

// A bulletin's lists fit the screen it is shown on; the web page has none.
std::string check_bulletin_screen(const Invocation& in) {
  const BulletinOptions& bulletin = in.bulletin;
  if (bulletin.format == BulletinFormat::html)
    return in.rows_given ? "--rows: the web page has no screen rows" : "";
  // The default row count is checked as well: where 24 rows hold 6 callers, --top=7 without --rows
  // is refused.
  const std::size_t fits = callers_on_screen(bulletin.format, bulletin.screen_rows);
  const std::string screen = "a " + std::to_string(bulletin.screen_rows) + "-row screen";
  if (fits == 0)
    return "--rows: " + screen + " holds no list (the bulletin needs " +
           std::to_string(bulletin.format == BulletinFormat::ansi ? 14 : 13) +
           " rows at least, its last left for the board's prompt)";
  if (bulletin.top && *bulletin.top > fits)
    return "--top: " + screen + " holds at most " + std::to_string(fits) +
           " callers a list (its last row left for the board's prompt)";
  return {};
}

}  // namespace

// On an error the Invocation may be partly filled, so the error has to be looked at first.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Invocation& in = parsed.invocation;
  Words words;
  parsed.error = split_words(arguments, in, words);
  if (!parsed.error.empty() || words.ended) return parsed;
  parsed.error = unknown_option(words);
  if (!parsed.error.empty()) return parsed;
  if (words.operands.empty()) {
    parsed.error = "no command given (list, bulletin, check, remove, show)";
    return parsed;
  }
  // The first operand is the command wherever it stands, so --top=3 list and list --top=3 give the
  // same result.
  const auto command = commands.find(words.operands.front());
  if (command == commands.end()) {
    parsed.error = "'" + words.operands.front() + "' is no command (list, bulletin, check, remove, show)";
    return parsed;
  }
  in.command = command->second;
  // The iterator points into commands, not into the words, so command->first stays valid after
  // this erase.
  words.operands.erase(words.operands.begin());
  parsed.error = apply_options(command->first, words, in);
  if (parsed.error.empty()) parsed.error = take_operands(command->first, words, in);
  if (parsed.error.empty() && in.command == Command::bulletin)
    parsed.error = check_bulletin_screen(in);
  return parsed;
}

}  // namespace quorvel::quorvtab
