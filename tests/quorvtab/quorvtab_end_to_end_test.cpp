// The real quorvtab as a sysop meets it: the commands from any directory,
// the removal's new table, the bulletin's file, its errors on standard
// error with nothing changed, and never a control sequence on a terminal.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include "runtime/host/linux/retrying.h"
#include "tests/fake/fake_machine.h"
#include "tests/quorvtab/fixture_table.h"
#include "tests/quorvtab/tool_support.h"
#include "tools/quorvtab/listing.h"

namespace quorvel::quorvtab {
namespace {

using testing::fixture_table;
using testing::names_in;
using testing::run_quorvtab;
using testing::ScratchDirectory;
using testing::ToolRun;

// The listing of the fixture as the run-time reads it on the fake machine.
std::string fixture_listing(const ListOptions& options) {
  // The expected text comes from the tool's own listing_of, called in this process. A comparison
  // with it therefore checks that the command read the right table and passed its options on, not
  // that the layout is right.
  return listing_of(testing::lines_of_table(fixture_table), options);
}

// The door's directory a few levels down, with names that are no DOS names.
std::filesystem::path door_directory(const ScratchDirectory& dir) {
  // Both names hold blanks and run past eight characters, so a path through them also shows that
  // only the table's own file name has to be a DOS name.
  const std::filesystem::path doors = dir.path() / "bbs doors" / "quorvel ratio door";
  std::filesystem::create_directories(doors);
  return doors;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a tool run starts. A file already there is cut to nothing first.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterators skip no white space, and binary mode leaves CR LF as it is, so the
  // result can be compared byte for byte. A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(QuorvtabEndToEnd, CommandsReadTheTableInItsOwnDirectory) {
  ScratchDirectory dir;
  const std::filesystem::path doors = door_directory(dir);
  write_file(doors / "quorv.dat", fixture_table);
  // The path is relative: it is resolved from the directory the tool is run in, not from the
  // table's.
  const std::string table = "bbs doors/quorvel ratio door/quorv.dat";

  // The options are given in both spellings, the value as a word of its own and after an equals
  // sign; the check below puts its option before the command.
  ToolRun list = run_quorvtab(dir.path(), {"list", "--table", table, "--sort=calls"});
  EXPECT_EQ(list.status, 0) << list.err;
  ListOptions by_calls;
  by_calls.sort = SortKey::calls;
  EXPECT_EQ(list.out, fixture_listing(by_calls));
  EXPECT_EQ(list.err, "");

  ToolRun check = run_quorvtab(dir.path(), {"--table=" + table, "check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("\n" + table + ": 11 records, 4 other lines: 9 findings\n"),
            std::string::npos) << check.out;

  // These figures agree with their counts: 40 messages in 250 calls are 16 per 100 calls, and 250
  // / 40 is 6.25 calls per message. So check finds nothing and ends with 0.
  write_file(doors / "quorv.dat", "Test Caller            16     6.25   40     250   \r\n");
  // Without --table the tool takes quorv.dat in the directory it is run from.
  ToolRun clean = run_quorvtab(doors, {"check"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(clean.out, "quorv.dat: 1 records, 0 other lines: nothing to report\n");
  // A command that only reads makes no lock file of its own.
  EXPECT_EQ(names_in(doors), (std::vector<std::string>{"quorv.dat"}));
}

TEST(QuorvtabEndToEnd, FailuresAreSaidOnStandardErrorAndChangeNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // Slips in the command line end with this hint. Refusals of a table's name end with 2 as well
  // but go without it, as do the errors met while running.
  const std::string try_help = "Try 'quorvtab --help'.\n";
  // Status 1 means that no line is the caller's, and 2 that the command line or the table's name
  // is refused; 53 goes with a missing file and 76 with a missing directory. The messages are
  // compared whole, so a change of wording in the tool has to be made here too.
  const Case cases[] = {
      {{"list", "--table=nowhere/quorv.dat"}, 76, "quorvtab: nowhere/quorv.dat: Path not found\n"},
      {{"list", "--table=quorv.bak"}, 53, "quorvtab: quorv.bak: File not found\n"},
      {{"list", "--table=quorv-backup.dat"}, 2,
       "quorvtab: quorv-backup.dat: the table is read by its DOS name, which this is not (at "
       "most 8 characters, a dot and 3)\n"},
      // A character the door refuses in a name: the door's rule, not a length alone.
      {{"list", "--table=quorv+1.dat"}, 2,
       "quorvtab: quorv+1.dat: the table is read by its DOS name, which this is not (at most 8 "
       "characters, a dot and 3)\n"},
      {{"remove", "--table=quorv.old", "Test Caller"}, 2,
       "quorvtab: quorv.old: remove edits only a table named quorv.dat, whose turn and new table "
       "the door keeps beside it\n"},
      {{"remove", "Nobody"}, 1, "quorvtab: quorv.dat: no line is the caller \"Nobody\"'s\n"},
      {{"remove", "Test", "Caller"}, 2,
       "quorvtab: remove takes one NAME (quote a name that holds blanks)\n" + try_help},
      {{"remove", "  "}, 2,
       "quorvtab: remove: the name is blank (the caller whose name field is blank is named "
       "--bytes '', as list's name_bytes gives it)\n" + try_help},
      {{"bulletin", "--output=nowhere/ratios.txt"}, 76,
       "quorvtab: nowhere/ratios.txt: Path not found\n"},
      {{"bulletin", "--top=7"}, 2,
       "quorvtab: --top: a 24-row screen holds at most 6 callers a list (its last row left for "
       "the board's prompt)\n" + try_help},
      {{"bulletin", "--rows=25", "--top=8", "--format=text"}, 2,
       "quorvtab: --top: a 25-row screen holds at most 7 callers a list (its last row left for "
       "the board's prompt)\n" + try_help},
      {{"bulletin", "--rows=13", "--format=ansi"}, 2,
       "quorvtab: --rows: a 13-row screen holds no list (the bulletin needs 14 rows at least, its "
       "last left for the board's prompt)\n" + try_help},
      {{"bulletin", "--rows=0"}, 2,
       "quorvtab: --rows: '0' is not a number of screen rows from 13 (14 for the ANSI form) to "
       "255\n" + try_help},
      {{"bulletin", "--format=html", "--rows=30"}, 2,
       "quorvtab: --rows: the web page has no screen rows\n" + try_help},
      {{"show"}, 2, "quorvtab: show takes one NAME (quote a name that holds blanks)\n" + try_help},
      {{"show", "--bytes", "Bad%4"}, 2,
       "quorvtab: --bytes: 'Bad%4' holds a % without two hexadecimal digits after it\n" + try_help},
      {{"remove", "--bytes", "%20%20"}, 1, "quorvtab: quorv.dat: no line is the caller \"%20%20\"'s\n"},
      {{"show", "Nobody"}, 1, "quorvtab: quorv.dat: no line is the caller \"Nobody\"'s\n"},
      {{"list", "--dry-run"}, 2, "quorvtab: list: unknown option --dry-run\n" + try_help},
      {{"bulletin", "--format=rip"}, 2,
       "quorvtab: --format: 'rip' is none of text, ansi, html\n" + try_help},
      {{"list", "--title=Board"}, 2, "quorvtab: list: unknown option --title\n" + try_help},
      {{"list", "--sort"}, 2, "quorvtab: --sort needs a value\n" + try_help},
      {{"list", "--reverse=yes"}, 2, "quorvtab: --reverse takes no value\n" + try_help},
      {{"list", "--top=0"}, 2, "quorvtab: --top: '0' is not a number of callers from 1 up\n" + try_help},
      {{"sort"}, 2, "quorvtab: 'sort' is no command (list, bulletin, check, remove, show)\n" + try_help},
      {{}, 2, "quorvtab: no command given (list, bulletin, check, remove, show)\n" + try_help},
      // A word that names no option is said as such, before a command too.
      {{"--frob"}, 2, "quorvtab: unknown option --frob\n" + try_help},
      {{"-V"}, 2, "quorvtab: unknown option -V\n" + try_help},
      {{"--help=1"}, 2, "quorvtab: --help takes no value\n" + try_help},
      {{"--version=x"}, 2, "quorvtab: --version takes no value\n" + try_help},
      {{"list", "--sort=name", "--sort=calls"}, 2, "quorvtab: --sort is given twice\n" + try_help},
      {{"--reverse", "list", "--reverse"}, 2, "quorvtab: --reverse is given twice\n" + try_help},
      {{"--table=quorv.dat", "check", "--table", "quorv.bak"}, 2,
       "quorvtab: --table is given twice\n" + try_help},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, so a lock file left by one cannot change what the next one
    // meets.
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    const ToolRun run = run_quorvtab(dir.path(), c.arguments);
    // One case has no arguments at all, and front() on an empty vector is undefined.
    const std::string what = c.arguments.empty() ? "(nothing)" : c.arguments.front() + " " + c.err;
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.err, c.err) << what;
    // Nothing may go to standard output, where a script reading a listing would take the error for
    // data.
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(dir.read("quorv.dat"), fixture_table) << what;
    // A removal takes its turn before it can know that the caller has no line, so quorv.lck may be
    // left by a failed run. Any other name, such as a half-made quorv.tmp, fails the test.
    for (const std::string& name : names_in(dir.path()))
      EXPECT_TRUE(name == "quorv.dat" || name == "quorv.lck") << what << name;
  }
}

// Where there is no table the tool takes no turn and makes no lock file:
// one made there would keep the bits of whoever ran the tool first.
TEST(QuorvtabEndToEnd, NoLockFileIsMadeWhereThereIsNoTable) {
  // The first element spells out its type; the braced lists after it give the compiler nothing to
  // deduce one from.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list"}, {"check"}, {"bulletin"}, {"remove", "Test Caller"}}) {
    SCOPED_TRACE(arguments.front());
    ScratchDirectory dir;
    const ToolRun run = run_quorvtab(dir.path(), arguments);
    // The removal too ends with 53 here, so the missing table has to be noticed before the turn is
    // taken.
    EXPECT_EQ(run.status, 53) << run.err;
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(QuorvtabEndToEnd, AskingTheProgramAnswersOnStandardOutput) {
  // The directory stays empty, so neither answer may depend on a table being there.
  ScratchDirectory dir;
  ToolRun version = run_quorvtab(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvtab (Quorvel) 1.4.0\n");
  // --help is answered although a command stands before it. Had list been run, the missing table
  // would have ended it with 53.
  ToolRun help = run_quorvtab(dir.path(), {"list", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvtab [--table=FILE] COMMAND [OPTION...]\n"));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The fixture's lines as the door's copy writes them back: each ended by
// CR LF, nothing after the Ctrl-Z.
std::string fixture_copied_without(const std::set<int>& dropped) {
  std::string copy;
  for (const TableLine& line : testing::lines_of_table(fixture_table))
    if (!dropped.contains(static_cast<int>(line.line))) copy += line.text + "\r\n";
  return copy;
}

TEST(QuorvtabEndToEnd, RemoveFindsTheCallersLinesByTheDoorsKeyRule) {
  struct Case {
    std::string name;
    std::set<int> lines;
    const char* why;
  };
  const Case cases[] = {
      {"TEST CALLER", {2, 7}, "both records, in either letter case"},
      {"Lord Of The Late Night Modems", {1}, "a name cut to 22 characters, as the door cuts it"},
      {"night owl", {4, 13}, "free text that holds the key is the caller's, as in the door"},
      {"Hal", {15}, "not the record of another caller holding the name"},
      {"Test", {}, "a shorter name is another caller"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    // The dry run comes first and must leave the table as it was, so the removal after it works on
    // the same bytes and the two reports can be held against each other.
    const ToolRun dry = run_quorvtab(dir.path(), {"remove", "--dry-run", c.name});
    EXPECT_EQ(dry.status, c.lines.empty() ? 1 : 0) << c.why << dry.err;
    EXPECT_EQ(dir.read("quorv.dat"), fixture_table) << c.why;

    // The fixture's lines after its Ctrl-Z go with any new table.
    const ToolRun run = run_quorvtab(dir.path(), {"remove", "--drop-tail", c.name});
    EXPECT_EQ(run.status, c.lines.empty() ? 1 : 0) << c.why << run.err;
    std::string said, would;
    const std::vector<TableLine> all = testing::lines_of_table(fixture_table);
    // The set gives its numbers in rising order, which is the order the lines are reported in.
    for (int line : c.lines) {
      // Lines are numbered from 1 and the vector from 0. The text carries no line end of its own,
      // so one is added for the report.
      const std::string text = " line " + std::to_string(line) + ": " + all[line - 1].text + "\n";
      said += "removed" + text;
      would += "would remove" + text;
    }
    // The tail is spoken of only when a new table would be written; with no line to remove, both
    // reports stay empty.
    if (!c.lines.empty()) {
      would += "would drop " + testing::fixture_tail + " (remove needs --drop-tail for that)\n";
      said += "dropped " + testing::fixture_tail + "\n";
    }
    EXPECT_EQ(dry.out, would) << c.why;
    EXPECT_EQ(run.out, said) << c.why;
    if (c.lines.empty()) {
      // The old bytes must stand exactly, tail and odd line ends included: a copy made without
      // dropping a line would already differ.
      EXPECT_EQ(dir.read("quorv.dat"), fixture_table) << c.why;
    } else {
      EXPECT_EQ(dir.read("quorv.dat"), fixture_copied_without(c.lines)) << c.why;
    }
    // The lock file stays after the turn is let go, even where no line was found, but no quorv.tmp
    // may.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}))
        << c.why;
  }
}

TEST(QuorvtabEndToEnd, RemoveFromAnotherDirectoryTakesTheTurnBesideTheTable) {
  ScratchDirectory dir;
  const std::filesystem::path doors = door_directory(dir);
  write_file(doors / "QUORV.DAT", fixture_table);
  const ToolRun run = run_quorvtab(
      dir.path(),
      {"remove", "--drop-tail", "Quiet One", "--table", "bbs doors/quorvel ratio door/QUORV.DAT"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The door's ren names the new table as the door creates files.
  EXPECT_EQ(read_file(doors / "quorv.dat"), fixture_copied_without({8}));
  // The listing is exact, so it also shows that the old QUORV.DAT is gone from a file system that
  // tells letter case apart.
  EXPECT_EQ(names_in(doors), (std::vector<std::string>{"quorv.dat", "quorv.lck"}));
  // A lock file here would mean that the turn was taken in the directory of the run, where no door
  // would look for it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bbs doors"});
}

TEST(QuorvtabEndToEnd, RemoveInADirectoryItMayNotChangeSaysWhereAndChangesNothing) {
  // Root passes the permission checks this test is about, so the tool has to run as another user,
  // and it takes root to start it as one.
  if (::geteuid() != 0) GTEST_SKIP() << "the run is made unprivileged by root";
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  testing::DoorOptions options;
  options.program = QUORVTAB_BINARY;
  options.arguments = {"remove", "--drop-tail", "Quiet One"};
  options.unprivileged = true;
  const testing::DoorRun run = testing::run_door(dir.path(), options);
  EXPECT_EQ(run.status, 75) << run.output;
  // rfind with position 0 matches at the start only. The cause in brackets is left open.
  EXPECT_EQ(run.output.rfind("quorvtab: quorv.dat: Path/File access error (", 0), 0u) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), fixture_table);
  // Neither a lock file nor a new table may have been made.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quorv.dat"});
}

TEST(QuorvtabEndToEnd, TheBulletinFileIsReplacedWholeAndKeepsItsPermissions) {
  ScratchDirectory dir;
  const std::filesystem::path doors = door_directory(dir);
  write_file(doors / "quorv.dat", fixture_table);
  const std::string table = "--table=bbs doors/quorvel ratio door/quorv.dat";
  // This output is the reference for the file's bytes. The bulletin tells when the table last
  // changed, and the table is not touched between the runs, so both must give the same text.
  const ToolRun to_stdout = run_quorvtab(dir.path(), {"bulletin", "--format=ansi", table});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;

  dir.write("ratios.ans", "yesterday's bulletin\r\n");
  // Mode 0640 is neither the 0600 of a usual temporary file nor the 0644 of a new file under the
  // common umask, so it can only match if it was carried over from the old bulletin.
  std::filesystem::permissions(dir / "ratios.ans", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read);
  const ToolRun to_file =
      run_quorvtab(dir.path(), {"bulletin", "--format=ansi", "--output", "ratios.ans", table});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(dir.read("ratios.ans"), to_stdout.out);
  EXPECT_EQ(std::filesystem::status(dir / "ratios.ans").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // No unfinished file may be left beside the finished one.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"bbs doors", "ratios.ans"}));
  // A command that only reads makes no lock file.
  EXPECT_EQ(names_in(doors), (std::vector<std::string>{"quorv.dat"}));
}

// Only a plain file, or nothing, is replaced by a bulletin: a device, a
// FIFO, a link or a directory under the name is refused, left as it is.
TEST(QuorvtabEndToEnd, TheBulletinReplacesOnlyAPlainFile) {
  // make puts something under the name "page" before the run, which then has that name as its
  // --output.
  struct Case { const char* what; std::function<void(const ScratchDirectory&)> make; };
  const Case cases[] = {
      {"a FIFO", [](const ScratchDirectory& dir) { ::mkfifo((dir / "page").c_str(), 0666); }},
      {"a link to a device",
       [](const ScratchDirectory& dir) { std::filesystem::create_symlink("/dev/null", dir / "page"); }},
      {"a link to a file",
       [](const ScratchDirectory& dir) {
         // The link's target is relative and so is found beside the link, in the same scratch
         // directory.
         dir.write("elsewhere", "kept\n");
         std::filesystem::create_symlink("elsewhere", dir / "page");
       }},
      {"a directory", [](const ScratchDirectory& dir) { std::filesystem::create_directory(dir / "page"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    c.make(dir);
    // symlink_status looks at the link itself. With status, a link replaced by a plain file would
    // go unseen, because its target may be a plain file too.
    const auto before = std::filesystem::symlink_status(dir / "page").type();
    // A plain open of the FIFO for writing would wait for a reader, and none comes here, so the
    // test would hang.
    const ToolRun run = run_quorvtab(dir.path(), {"bulletin", "--output=page"});
    EXPECT_EQ(run.status, 75) << run.err;
    EXPECT_EQ(std::filesystem::symlink_status(dir / "page").type(), before);
    // Only the link to a file makes this one. Its bytes show that the bulletin was not written
    // through the link either.
    if (dir.exists("elsewhere")) {
      EXPECT_EQ(dir.read("elsewhere"), "kept\n");
    }
  }
}

// A command that only reads takes the turn where a lock file is there, and
// lets it go as soon as the table is read; it makes none where there is
// none (one it made would be its user's).
TEST(QuorvtabEndToEnd, ACommandThatOnlyReadsMakesNoLockFileAndHoldsNoTurnAfterItsRead) {
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  for (const char* command : {"list", "check", "bulletin"}) {
    const ToolRun run = run_quorvtab(dir.path(), {command});
    // check ends with 1 because the fixture gives it findings; list and bulletin end with 0.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << command << run.err;
    EXPECT_FALSE(dir.exists("quorv.lck")) << command;
  }
}

// The tool on a terminal, as a sysop runs it: what reaches the terminal is
// its text alone, and an error ends the run at once, with no key to press.
TEST(QuorvtabEndToEnd, OnATerminalTheToolSendsNoControlSequenceAndWaitsForNoKey) {
  if (testing::under_emulator()) GTEST_SKIP() << "the terminal is the build machine's";
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {{{"list"}, 0}, {{"check"}, 1}, {{"list", "--table=gone.dat"}, 53}};
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    // The strings must stay where they are once argv points into them, so all arguments are added
    // before the first pointer is taken.
    std::vector<std::string> words = testing::door_command(QUORVTAB_BINARY);
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    // The child gets the new terminal as its standard input, output and error, so what it writes
    // to either output arrives at master.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The directory is changed in the child alone. The codes 120 and 122 match no expected
      // status, so a failed start shows as one, and _exit keeps the child from running the test
      // program's own exit handlers.
      if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
      // The tool gets this variable and no other, so the result does not hang on the tester's
      // environment. An xterm takes control sequences, so the terminal type gives no reason to
      // hold them back.
      char term[] = "TERM=xterm";
      char* envp[] = {term, nullptr};
      ::execve(argv[0], argv.data(), envp);
      ::_exit(122);
    }
    // The output is read to its end before the wait for the child: a child whose terminal buffer
    // is full would block in its write and never exit.
    std::string seen;
    char buffer[4096];
    for (;;) {
      const ssize_t got = host::retrying([&] { return ::read(master, buffer, sizeof buffer); });
      if (got <= 0) break;  // EIO: the terminal's other side closed
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    // The exit status below has a meaning only if the child ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments.back() << seen;
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << c.arguments.back() << seen;
    // Nothing is ever typed at this terminal, so a tool that did wait for a key would keep the
    // read loop above from ending.
    EXPECT_EQ(seen.find("Hit any key"), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace quorvel::quorvtab
