// The real quorvtab as a sysop uses it beside running nodes: output that
// cannot be written is a failure and a reader that went away is none; the
// names list shows are the names remove and show take; the table is read
// in the turn where the door keeps one, and the turn is let go once it is
// read; the bulletin's file is synced into place, its failures are said,
// and a signal leaves no part of it behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/quorvtab/fixture_table.h"
#include "tests/quorvtab/tool_support.h"
#include "table/caller_stats.h"
#include "table/ratio_record.h"
#include "tools/quorvtab/listing.h"

namespace quorvel::quorvtab {
namespace {

using testing::fixture_table;
using testing::names_in;
using testing::run_quorvtab;
using testing::ScratchDirectory;
using testing::ToolRun;
using testing::ToolSetup;

const std::string strace = "/usr/bin/strace";

// A table of many callers, whose listing is larger than any pipe holds.
std::string large_table(int callers) {
  std::string table;
  for (int caller = 1; caller <= callers; ++caller) {
    std::string record = "Caller " + std::to_string(caller);
    record.resize(23, ' ');
    record += "50     2      1      2     \r\n";
    table += record;
  }
  return table;
}

// A write lock on the whole lock file, as a door run holds the turn.
class HeldTurn {
 public:
  explicit HeldTurn(const std::filesystem::path& lock_file)
      : descriptor_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = descriptor_ >= 0 && ::fcntl(descriptor_, F_OFD_SETLKW, &whole) == 0;
  }
  ~HeldTurn() { release(); }
  bool held() const { return held_; }
  void release() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
  bool held_ = false;
};

// Whether the turn may be taken now, without a wait.
bool turn_is_free(const std::filesystem::path& lock_file) {
  const int descriptor = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool free = ::fcntl(descriptor, F_OFD_SETLK, &whole) == 0;
  ::close(descriptor);
  return free;
}

void pause_for(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Every command's output reaches a file that has no room, and the final
// block of a short one as much as a block among many of a long one: each
// ends with the failure named and its number, never with 0. A removal
// whose report is lost has still been done, and says so.
TEST(QuorvtabSysop, OutputThatCannotBeWrittenIsAFailureSaidOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    std::string redirection;
    int status;
    std::string err;
    bool table_changed;
  };
  const std::string full = "quorvtab: standard output: Disk full\n";
  const std::string closed = "quorvtab: standard output: Bad file name or number\n";
  const Case cases[] = {
      {{"list"}, ">/dev/full", 61, full, false},
      {{"list", "--format=csv"}, ">/dev/full", 61, full, false},
      {{"list", "--format=json", "--top=3"}, ">/dev/full", 61, full, false},
      {{"check"}, ">/dev/full", 61, full, false},
      {{"bulletin", "--format=html"}, ">/dev/full", 61, full, false},
      {{"show", "Caller 7"}, ">/dev/full", 61, full, false},
      {{"remove", "--dry-run", "Caller 7"}, ">/dev/full", 61, full, false},
      {{"--help"}, ">/dev/full", 61, full, false},
      {{"--version"}, ">/dev/full", 61, full, false},
      {{"list", "--top=1"}, ">&-", 52, closed, false},
      {{"--version"}, ">&-", 52, closed, false},
      {{"remove", "Caller 7"}, ">/dev/full", 61,
       "quorvtab: standard output: Disk full (the caller's lines are removed all the same)\n", true},
  };
  const std::string table = large_table(3000);
  for (const Case& c : cases) {
    const std::string what = c.arguments.front() + " " + c.redirection;
    ScratchDirectory dir;
    dir.write("quorv.dat", table);
    ToolSetup setup;
    setup.output_redirection = c.redirection;
    const ToolRun run = run_quorvtab(dir.path(), c.arguments, setup);
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.err, c.err) << what;
    if (c.table_changed) {
      std::string without = table;
      const std::size_t line = without.find("Caller 7 ");
      without.erase(line, without.find('\n', line) + 1 - line);
      EXPECT_EQ(dir.read("quorv.dat"), without) << what;
    } else {
      EXPECT_EQ(dir.read("quorv.dat"), table) << what;
    }
  }
  // The same commands on a file with room end well.
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  EXPECT_EQ(run_quorvtab(dir.path(), {"list"}).status, 0);
}

// A reader that takes what it needs and goes (head) ends the output; the
// tool says nothing of it and ends as it would have.
TEST(QuorvtabSysop, AReaderThatGoesAwayEndsTheOutputQuietly) {
  ScratchDirectory dir;
  dir.write("quorv.dat", large_table(20000));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list"}, {"list", "--format=csv"}, {"list", "--format=json"}}) {
    // The shell's status is head's: the tool's own is kept in a file.
    ToolSetup setup;
    setup.before = {"/bin/sh", "-c",
                    "{ \"$0\" \"$@\"; echo $? >" + (dir / "status").string() + "; } | head -c 100"};
    const ToolRun run = run_quorvtab(dir.path(), arguments, setup);
    EXPECT_EQ(run.err, "") << arguments.front();
    EXPECT_EQ(run.out.size(), 100u) << arguments.front();
    EXPECT_EQ(dir.read("status"), "0\n") << arguments.front();
  }
}

// What list shows of a name (the PC character set in UTF-8) is what show
// and remove take; the raw bytes too; and the bytes CSV and JSON give
// round-trip through --bytes. A name the table holds in UTF-8 bytes, which
// list shows as two glyphs a letter, is found from the letter typed.
TEST(QuorvtabSysop, NamesAreTakenAsListShowsThem) {
  auto record = [](std::string name, const std::string& figures) {
    name.resize(22, ' ');
    return name + " " + figures;
  };
  const std::string juergen = record("J\x81rgen M\x81ller", "10     10     2      20    ");
  const std::string cafe = record("Caf\xC3\xA9 Owner", "20     5      4      20    ");
  const std::string del = record("Del\x7F" "Byte", "30     3.3333 3      10    ");
  const std::string formula = record("=Formula Fan", "40     2.5    4      10    ");
  const std::string table = juergen + "\r\n" + cafe + "\r\n" + del + "\r\n" + formula + "\r\n" +
                            record("Test Caller", "16     6.25   40     250   ") + "\r\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string removed_line;  // the line's bytes
  };
  const Case cases[] = {
      {{"J\xC3\xBCrgen M\xC3\xBCller"}, juergen},
      {{"j\xC3\xBCRGEN m\xC3\xBCLLER"}, juergen},
      {{"J\x81rgen M\x81ller"}, juergen},
      {{"--bytes", "J%81rgen M%81ller"}, juergen},
      {{"Caf\xC3\xA9 Owner"}, cafe},
      {{"Caf\xE2\x94\x9C\xE2\x8C\x90 Owner"}, cafe},
      {{"Del\xE2\x8C\x82" "Byte"}, del},
      {{"--bytes", "Del%7FByte"}, del},
      {{"--bytes", "%3DFormula Fan"}, formula},
  };
  for (const Case& c : cases) {
    const std::string what = c.arguments.back();
    ScratchDirectory dir;
    dir.write("quorv.dat", table);
    std::vector<std::string> show = {"show"};
    show.insert(show.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun shown = run_quorvtab(dir.path(), show);
    EXPECT_EQ(shown.status, 0) << what << shown.err;
    EXPECT_TRUE(shown.out.starts_with("line ")) << what << shown.out;
    std::vector<std::string> remove = {"remove"};
    remove.insert(remove.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun removed = run_quorvtab(dir.path(), remove);
    EXPECT_EQ(removed.status, 0) << what << removed.err;
    std::string left = table;
    left.erase(left.find(c.removed_line), c.removed_line.size() + 2);
    EXPECT_EQ(dir.read("quorv.dat"), left) << what;
  }

  // Each name_bytes the CSV gives takes out exactly that caller.
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  const ToolRun csv = run_quorvtab(dir.path(), {"list", "--format=csv", "--sort=name"});
  ASSERT_EQ(csv.status, 0);
  std::vector<std::string> bytes_texts;
  for (std::size_t start = csv.out.find('\n') + 1; start < csv.out.size();) {
    const std::size_t end = csv.out.find('\n', start);
    const std::string row = csv.out.substr(start, end - start);
    const std::size_t quote = row.rfind(",\"") + 2;
    bytes_texts.push_back(row.substr(quote, row.size() - quote - 1));
    start = end + 1;
  }
  ASSERT_EQ(bytes_texts.size(), 5u);
  for (const std::string& text : bytes_texts) {
    const ToolRun run = run_quorvtab(dir.path(), {"remove", "--bytes", text});
    EXPECT_EQ(run.status, 0) << text << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << text << run.out;
  }
  EXPECT_EQ(dir.read("quorv.dat"), "");
}

// show: the caller's lines with their numbers and figures, free text that
// holds the name included; it reads only.
TEST(QuorvtabSysop, ShowGivesTheCallersLinesWithTheirFigures) {
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  dir.write("quorv.lck", "");
  const ToolRun test_caller = run_quorvtab(dir.path(), {"show", "test caller"});
  EXPECT_EQ(test_caller.status, 0) << test_caller.err;
  EXPECT_EQ(test_caller.out,
            "line 2: Test Caller            16     6.25   40     250   \n"
            "  16 messages per 100 calls, 6.25 calls per message, 40 messages, 250 calls\n"
            "line 7: TEST CALLER            12     8      10     80    \n"
            "  12 messages per 100 calls, 8 calls per message, 10 messages, 80 calls\n");
  const ToolRun night_owl = run_quorvtab(dir.path(), {"show", "Night Owl"});
  EXPECT_EQ(night_owl.out,
            "line 4: Night Owl              8      12.5   2      25    \n"
            "  8 messages per 100 calls, 12.5 calls per message, 2 messages, 25 calls\n"
            "line 13: Night Owl              is the sysop, who posts the news\n"
            "  not a record: the door's next run for the caller writes the caller's record over it\n");
  const ToolRun quiet = run_quorvtab(dir.path(), {"show", "Quiet One"});
  EXPECT_EQ(quiet.out,
            "line 8: Quiet One              0      0      0      9     \n"
            "  0 messages per 100 calls, no calls per message (no messages), 0 messages, 9 calls\n");
  EXPECT_EQ(dir.read("quorv.dat"), fixture_table);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}));
}

// The manual says COMSPEC is not looked at: the table is put in place by
// the run-time's own del and ren, even with an interpreter that fails.
TEST(QuorvtabSysop, RemoveKeepsToItsOwnCommandsWhateverComspecSays) {
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  ToolSetup setup;
  setup.environment = {"COMSPEC=/bin/false"};
  const ToolRun run = run_quorvtab(dir.path(), {"remove", "--drop-tail", "Quiet One"}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "removed line 8: Quiet One              0      0      0      9     \n"
                     "dropped " + testing::fixture_tail + "\n");
  std::string left;
  for (const TableLine& line : testing::lines_of_table(fixture_table))
    if (line.line != 8) left += line.text + "\r\n";
  EXPECT_EQ(dir.read("quorv.dat"), left);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}));
}

// A removal waits for the turn before it reads: the caller a door run
// added while the removal waited is found and taken out.
TEST(QuorvtabSysop, RemoveReadsTheTableInTheTurnItReplacesItIn) {
  ScratchDirectory dir;
  const std::string before = "Test Caller            16     6.25   40     250   \r\n";
  const std::string added = "Late Caller            0      0      0      1     \r\n";
  dir.write("quorv.dat", before);
  HeldTurn turn(dir / "quorv.lck");
  ASSERT_TRUE(turn.held());
  const testing::StartedTool removal = testing::start_quorvtab(dir.path(), {"remove", "Late Caller"});
  pause_for(400);
  // As a door run in its turn: the table replaced by a new file.
  dir.write("quorv.new", before + added);
  std::filesystem::rename(dir / "quorv.new", dir / "quorv.dat");
  turn.release();
  const ToolRun run = testing::finish_quorvtab(removal);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "removed line 2: Late Caller            0      0      0      1     \n");
  EXPECT_EQ(dir.read("quorv.dat"), before);
}

// Where the door keeps a lock file, the commands that only read wait for
// the turn and read the table a door run left; where there is none, they
// read at once.
TEST(QuorvtabSysop, ReadingCommandsReadInTheTurnWhereALockFileIsThere) {
  // Figures that disagree, so that check names the caller too.
  const std::string old_table = "Old Caller             40     2      1      2     \r\n";
  const std::string new_table = "New Caller             40     2      1      2     \r\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list", "--format=csv"}, {"check"}, {"bulletin"}, {"show", "New Caller"}}) {
    const std::string what = arguments.front();
    ScratchDirectory dir;
    dir.write("quorv.dat", old_table);
    HeldTurn turn(dir / "quorv.lck");
    ASSERT_TRUE(turn.held());
    const testing::StartedTool reader = testing::start_quorvtab(dir.path(), arguments);
    pause_for(400);
    dir.write("quorv.new", new_table);
    std::filesystem::rename(dir / "quorv.new", dir / "quorv.dat");
    turn.release();
    const ToolRun run = testing::finish_quorvtab(reader);
    EXPECT_EQ(run.status, what == "check" ? 1 : 0) << what << run.err;
    EXPECT_NE(run.out.find("New Caller"), std::string::npos) << what << run.out;
    EXPECT_EQ(run.out.find("Old Caller"), std::string::npos) << what << run.out;
  }
}

// Once the table is read the turn is free, while the tool still writes: a
// reader of its output that is slow holds up no node.
TEST(QuorvtabSysop, ReadingCommandsLetTheTurnGoOnceTheTableIsRead) {
  ScratchDirectory dir;
  const std::string table = large_table(20000);
  dir.write("quorv.dat", table);
  dir.write("quorv.lck", "");
  ToolSetup setup;
  setup.output_redirection = "| { sleep 2; cat; }";
  const testing::StartedTool reader = testing::start_quorvtab(dir.path(), {"list"}, setup);
  pause_for(700);
  int status = 0;
  EXPECT_EQ(::waitpid(reader.door.pid, &status, WNOHANG), 0) << "the tool is still writing";
  EXPECT_TRUE(turn_is_free(dir / "quorv.lck"));
  const ToolRun run = testing::finish_quorvtab(reader);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, listing_of(testing::lines_of_table(table), {}));
}

// A table may have any DOS name, its base of 8 characters included.
TEST(QuorvtabSysop, ATableWithAnEightCharacterNameIsRead) {
  ScratchDirectory dir;
  dir.write("callers8.dat", fixture_table);
  dir.write("callers9x.dat", fixture_table);
  const ToolRun eight = run_quorvtab(dir.path(), {"list", "--table=callers8.dat", "--top=1"});
  EXPECT_EQ(eight.status, 0) << eight.err;
  EXPECT_TRUE(eight.out.find("Short Timer") != std::string::npos) << eight.out;
  const ToolRun nine = run_quorvtab(dir.path(), {"list", "--table=callers9x.dat"});
  EXPECT_EQ(nine.status, 2);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"callers8.dat", "callers9x.dat"}));
}

// A slip at --output (the table's own name, in any letter case, by any
// path, a second name of it, the door's new table or lock file, or any of
// the door's names in another directory: another board's or node's table,
// whose door takes quorv.data for QUORV.DAT) would make the bulletin a
// table: it is refused, and every file of both directories stays.
TEST(QuorvtabSysop, ABulletinNeverTakesTheTablesPlace) {
  for (const std::string output :
       {"quorv.dat", "QUORV.DAT", "./Quorv.Dat", "../door/quorv.dat", "second.dat", "quorv.tmp",
        "QUORV.LCK", "../other/quorv.dat", "../other/QUORV.DAT", "../other/quorv.data",
        "../other/quorv.tmp", "../other/Quorv.Lck", "../empty/quorv.dat"}) {
    ScratchDirectory scratch;
    const std::filesystem::path dir = scratch / "door", other = scratch / "other",
                                empty = scratch / "empty";
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory(other);
    std::filesystem::create_directory(empty);
    std::ofstream(dir / "quorv.dat", std::ios::binary) << fixture_table;
    std::ofstream(dir / "quorv.lck", std::ios::binary) << "";
    std::filesystem::create_hard_link(dir / "quorv.dat", dir / "second.dat");
    const std::string other_table = "Other Board Caller         10      2     5      2\r\n";
    std::ofstream(other / "quorv.dat", std::ios::binary) << other_table;
    const ToolRun run = run_quorvtab(dir, {"bulletin", "--output=" + output});
    EXPECT_EQ(run.status, 2) << output;
    EXPECT_EQ(run.out, "") << output;
    EXPECT_EQ(run.err, "quorvtab: " + output +
                           ": that is the ratio table, or the name of a file the door keeps "
                           "(quorv.dat, quorv.tmp, quorv.lck, in any directory): the bulletin "
                           "goes elsewhere\n")
        << output;
    std::ifstream in(dir / "quorv.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fixture_table) << output;
    std::ifstream in_other(other / "quorv.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_other), {}), other_table) << output;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"quorv.dat", "quorv.lck", "second.dat"}))
        << output;
    EXPECT_EQ(names_in(other), (std::vector<std::string>{"quorv.dat"})) << output;
    EXPECT_EQ(names_in(empty), (std::vector<std::string>{})) << output;
  }
  // A name the door would not take for its own is the bulletin's.
  for (const std::string output : {"../other/quorvx.dat", "../other/quorv.da"}) {
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch / "door");
    std::filesystem::create_directory(scratch / "other");
    std::ofstream(scratch / "door" / "quorv.dat", std::ios::binary) << fixture_table;
    EXPECT_EQ(run_quorvtab(scratch / "door", {"bulletin", "--output=" + output}).status, 0)
        << output;
  }
  // Another table is as safe under its own name.
  ScratchDirectory dir;
  dir.write("quorv.bak", fixture_table);
  EXPECT_EQ(run_quorvtab(dir.path(), {"bulletin", "--table=quorv.bak", "--output=quorv.bak"}).status, 2);
  EXPECT_EQ(dir.read("quorv.bak"), fixture_table);
  EXPECT_EQ(run_quorvtab(dir.path(), {"bulletin", "--table=quorv.bak", "--output=ratios.txt"}).status, 0);
}

// A line the door cannot read either (too long a text, or a short one in
// more than 1 MiB of NULs, which the door drops) ends every command that
// reads the table, with the line's number.
TEST(QuorvtabSysop, ALineTooLongToReadIsNamedByItsNumber) {
  const std::string head = "Test Caller            16     6.25   40     250   \r\nfree text\n";
  for (const std::string& long_line :
       {std::string(32767, 'x'), "ab" + std::string(1024 * 1024, '\0')}) {
    const std::string table = head + long_line + "\r\n";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list"}, {"check"}, {"bulletin"}, {"show", "Test Caller"},
          {"remove", "Test Caller"}}) {
      ScratchDirectory dir;
      dir.write("quorv.dat", table);
      const ToolRun run = run_quorvtab(dir.path(), arguments);
      EXPECT_EQ(run.status, 5) << arguments.front();
      EXPECT_EQ(run.err, "quorvtab: quorv.dat: Illegal function call (line 3 is more than the "
                         "door reads as a line: at most 32,766 bytes, in at most 1 MiB of the "
                         "file with the NUL bytes it drops; the door ends with this error on it "
                         "too)\n")
          << arguments.front();
      EXPECT_EQ(run.out, "") << arguments.front();
      EXPECT_EQ(dir.read("quorv.dat"), table) << arguments.front();
      const std::vector<std::string> names =
          arguments.front() == "remove" ? std::vector<std::string>{"quorv.dat", "quorv.lck"}
                                        : std::vector<std::string>{"quorv.dat"};
      EXPECT_EQ(names_in(dir.path()), names) << arguments.front();
    }
  }
  ScratchDirectory dir;
  dir.write("quorv.dat", "free text\n" + std::string(32766, 'x') + "\r\n");
  EXPECT_EQ(run_quorvtab(dir.path(), {"check"}).status, 1) << "32,766 bytes are read";
}

// Each form says when the table last changed, in the board's local time.
TEST(QuorvtabSysop, EveryBulletinSaysWhenTheTableLastChanged) {
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  const auto changed = std::chrono::sys_days{std::chrono::year{2026} / 12 / 24} +
                       std::chrono::hours{9} + std::chrono::minutes{5};
  const timespec times[2] = {{changed.time_since_epoch().count() * 60, 0},
                             {changed.time_since_epoch().count() * 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "quorv.dat").c_str(), times, 0), 0);
  struct Case {
    std::string format, zone, seen;
  };
  const Case cases[] = {
      {"text", "TZ=UTC", "as of 24 Dec 2026 09:05\r\n"},
      {"ansi", "TZ=UTC", "as of 24 Dec 2026 09:05\x1b[0m\r\n"},
      {"html", "TZ=UTC",
       "<p class=\"as-of\">As of <time datetime=\"2026-12-24T09:05+00:00\">24 Dec 2026 09:05</time></p>"},
      {"html", "TZ=EST5", "<time datetime=\"2026-12-24T04:05-05:00\">24 Dec 2026 04:05</time>"},
  };
  for (const Case& c : cases) {
    ToolSetup setup;
    setup.environment = {c.zone};
    const ToolRun run = run_quorvtab(dir.path(), {"bulletin", "--format=" + c.format}, setup);
    EXPECT_EQ(run.status, 0) << c.format << run.err;
    EXPECT_NE(run.out.find(c.seen), std::string::npos) << c.format << " " << c.zone << run.out;
  }
}

// The bulletin's new file reaches the disk before it takes the old one's
// place, and the place after: a power cut leaves the old bulletin or the
// new one, whole.
TEST(QuorvtabSysop, TheBulletinsFileIsSyncedBeforeItsRenameAndItsDirectoryAfter) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  dir.write("ratios.txt", "yesterday\r\n");
  const std::filesystem::path trace = dir / "trace";
  ToolSetup setup;
  setup.before = {strace, "-f", "-qq", "-y", "-o", trace.string(), "-e",
                  "trace=fsync,fdatasync,rename,renameat,renameat2"};
  const ToolRun run = run_quorvtab(dir.path(), {"bulletin", "--output=ratios.txt"}, setup);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string calls = dir.read("trace");
  const std::size_t file_sync = calls.find("ratios.txt.");
  const std::size_t rename = calls.find("rename");
  const std::size_t directory_sync = calls.find("fsync(", rename);
  ASSERT_NE(file_sync, std::string::npos) << calls;
  EXPECT_LT(calls.rfind("fsync(", file_sync), rename) << calls;
  ASSERT_NE(rename, std::string::npos) << calls;
  ASSERT_NE(directory_sync, std::string::npos) << calls;
  EXPECT_NE(calls.find(dir.path().string() + ">)", directory_sync), std::string::npos) << calls;
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "ratios.txt", "trace"}));
}

// What a run that could not clean up left (SIGKILL, signals 32 and 33, a
// power cut) goes with the next bulletin to the same file: the unfinished
// files of its name, this user's, untouched for an hour, with or without
// their mode yet. A younger one may be a run's writing now, and stays; so
// do other names.
TEST(QuorvtabSysop, TheNextBulletinRemovesWhatAKilledRunLeft) {
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  dir.write("ratios.html", "yesterday\n");
  struct Left {
    std::string name;
    bool old;
    std::filesystem::perms mode;
    bool stays;
  };
  const std::vector<Left> left = {
      {"ratios.html.quorvtab-Ab12Cd", true, std::filesystem::perms::none, false},
      {"ratios.html.quorvtab-Zz9Yy8", true, std::filesystem::perms(0644), false},
      {"ratios.html.quorvtab-Young1", false, std::filesystem::perms::none, true},
      {"ratios.html.quorvtab-Ab12C", true, std::filesystem::perms::none, true},
      {"ratios.html.quorvtab-Ab12Cde", true, std::filesystem::perms::none, true},
      {"other.html.quorvtab-Ab12Cd", true, std::filesystem::perms::none, true},
  };
  const auto two_hours_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const Left& file : left) {
    dir.write(file.name, "part of a page");
    if (file.old) std::filesystem::last_write_time(dir / file.name, two_hours_ago);
    std::filesystem::permissions(dir / file.name, file.mode);
  }
  const ToolRun run = run_quorvtab(dir.path(), {"bulletin", "--output=ratios.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> expected = {"quorv.dat", "ratios.html"};
  for (const Left& file : left)
    if (file.stays) expected.push_back(file.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_NE(dir.read("ratios.html"), "yesterday\n");
}

// A removal killed where no handler runs (SIGKILL, signals 32 and 33)
// leaves its half-copied quorv.tmp of no permissions; the next removal
// removes it, and reads only quorv.dat.
TEST(QuorvtabSysop, TheNextRemovalRemovesTheNewTableAKilledOneLeft) {
  ScratchDirectory dir;
  const std::string alice = "Alice                  5      20     5      100   \r\n";
  const std::string bob = "Bob                    50     2      1      2     \r\n";
  dir.write("quorv.dat", alice + bob);
  dir.write("quorv.tmp", alice.substr(0, 20));
  std::filesystem::permissions(dir / "quorv.tmp", std::filesystem::perms::none);
  const ToolRun run = run_quorvtab(dir.path(), {"remove", "Alice"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "removed line 1: " + alice.substr(0, alice.size() - 2) + "\n");
  EXPECT_EQ(dir.read("quorv.dat"), bob);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}));
}

// A failed sync of the new file leaves the old bulletin; a failed sync of
// the directory is said although the new one stands; a signal in the
// middle removes the unfinished file. Nothing else is ever left.
TEST(QuorvtabSysop, TheBulletinsFailuresAndSignalsLeaveNoPartOfIt) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::string injection, what;
    int status;
    std::string err;
    bool new_bulletin;
  };
  const Case cases[] = {
      {"inject=fsync:error=EIO:when=1", "the file's sync", 57,
       "quorvtab: ratios.txt: Device I/O error\n", false},
      {"inject=fsync:error=EIO:when=2", "the directory's sync", 57,
       "quorvtab: ratios.txt: Device I/O error\n", true},
      {"inject=fsync:error=ENOSPC:when=1", "no room at the sync", 61,
       "quorvtab: ratios.txt: Disk full\n", false},
      {"inject=fsync:signal=SIGTERM:when=1", "a signal before the rename", -1, "", false},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    dir.write("ratios.txt", "yesterday\r\n");
    ToolSetup setup;
    setup.before = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", c.injection};
    const ToolRun run = run_quorvtab(dir.path(), {"bulletin", "--output=ratios.txt"}, setup);
    if (c.status < 0) {
      EXPECT_NE(run.status, 0) << c.what;
    } else {
      EXPECT_EQ(run.status, c.status) << c.what << run.err;
    }
    EXPECT_EQ(run.err, c.err) << c.what;
    if (c.new_bulletin) {
      EXPECT_NE(dir.read("ratios.txt"), "yesterday\r\n") << c.what;
    } else {
      EXPECT_EQ(dir.read("ratios.txt"), "yesterday\r\n") << c.what;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "ratios.txt"})) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::quorvtab

namespace quorvel::quorvtab {
namespace {

// A record as the door writes it.
std::string door_record(const std::string& name, const std::string& calls, const std::string& messages) {
  return make_ratio_record(make_fields(compute_stats(name, calls, messages))) + "\r\n";
}

// The caller whose name field the door left blank (a drop file without a
// name) is named in the bytes form list gives it, and is, by the door's
// rule, every line that holds 22 blanks in a row: show, the dry run and
// the removal name exactly those.
TEST(QuorvtabSysop, TheCallerWithABlankNameIsNamedByItsBytes) {
  const std::string blank = door_record("", "50", "5");
  const std::string others = door_record("Night Owl", "25", "2");
  const std::string twenty_two = "Notes:                      twenty-two blanks before this\r\n";
  const std::string twenty_one = "Notes:                     twenty-one blanks before this\r\n";
  const std::string table = blank + others + twenty_two + twenty_one;
  ASSERT_EQ(blank.substr(0, 23), std::string(23, ' '));
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  const ToolRun csv = run_quorvtab(dir.path(), {"list", "--format=csv", "--sort=name"});
  EXPECT_EQ(csv.out.substr(csv.out.find('\n') + 1, 21), "1,\"\",10,10,5,50,\"\"\n2,");

  for (const std::string bytes : {"", "%20", "%20%20", "  "}) {
    const ToolRun show = run_quorvtab(dir.path(), {"show", "--bytes", bytes});
    EXPECT_EQ(show.status, 0) << bytes << show.err;
    EXPECT_EQ(show.out,
              "line 1: " + blank.substr(0, blank.size() - 2) + "\n"
              "  10 messages per 100 calls, 10 calls per message, 5 messages, 50 calls\n"
              "line 3: " + twenty_two.substr(0, twenty_two.size() - 2) + "\n"
              "  not a record: the door's next run for the caller writes the caller's record over it\n")
        << bytes;
  }
  const ToolRun dry = run_quorvtab(dir.path(), {"remove", "--dry-run", "--bytes", ""});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "would remove line 1: " + blank.substr(0, blank.size() - 2) + "\n" +
                         "would remove line 3: " + twenty_two.substr(0, twenty_two.size() - 2) + "\n");
  EXPECT_EQ(dir.read("quorv.dat"), table);
  const ToolRun removed = run_quorvtab(dir.path(), {"remove", "--bytes", "%20"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed line 1: " + blank.substr(0, blank.size() - 2) + "\n" +
                             "removed line 3: " + twenty_two.substr(0, twenty_two.size() - 2) + "\n");
  EXPECT_EQ(dir.read("quorv.dat"), others + twenty_one);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}));
}

// A Ctrl-Z ends the table for the door, which reads nothing after it and
// drops it with its next update. check says so; remove, whose new table
// drops it too, refuses without --drop-tail, and the dry run tells both.
TEST(QuorvtabSysop, BytesAfterACtrlZAreReportedAndDroppedOnlyWhenAsked) {
  const std::string alice = "Alice                  5      20     5      100   \r\n";
  const std::string bob = "Bob                    16     6.25   40     250   \r\n";
  const std::string carol = "Carol                  1      1      1      1     \r\n";
  struct Case {
    std::string table, what, check, tail_words;
  };
  const Case cases[] = {
      {alice + bob + "\x1A" + carol + carol, "two records after the mark",
       "line 3: a Ctrl-Z ends the table here: the door reads none of the 104 bytes after it, and "
       "its next update of the table drops them\n"
       "quorv.dat: 2 records, 0 other lines: 1 finding\n",
       "the 104 bytes after the Ctrl-Z at line 3"},
      {alice + bob.substr(0, 30) + "\x1A\r\n", "a mark within a line, a line end after it",
       "line 2: not a record: \"" + bob.substr(0, 30) + "\"\n"
       "line 2: a Ctrl-Z ends the table here: the door reads none of the 2 bytes after it, and "
       "its next update of the table drops them\n"
       "quorv.dat: 1 records, 1 other lines: 2 findings\n",
       "the 2 bytes after the Ctrl-Z at line 2"},
      {alice + bob + std::string(1, '\0') + "\x1A" + "x", "a NUL before the mark, one byte after",
       "line 3: not a record (a blank line)\n"
       "line 3: a Ctrl-Z ends the table here: the door reads none of the 1 byte after it, and "
       "its next update of the table drops them\n"
       "quorv.dat: 2 records, 1 other lines: 2 findings\n",
       "the 1 byte after the Ctrl-Z at line 3"},
      {alice + bob + "\x1A", "a mark at the very end, as a DOS editor leaves it",
       "quorv.dat: 2 records, 0 other lines: nothing to report\n", ""},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("quorv.dat", c.table);
    const bool tail = !c.tail_words.empty();
    const ToolRun check = run_quorvtab(dir.path(), {"check"});
    EXPECT_EQ(check.status, tail ? 1 : 0) << c.what;
    EXPECT_EQ(check.out, c.check) << c.what;

    const std::string alice_shown = alice.substr(0, alice.size() - 2);
    const ToolRun dry = run_quorvtab(dir.path(), {"remove", "--dry-run", "Alice"});
    EXPECT_EQ(dry.status, 0) << c.what << dry.err;
    EXPECT_EQ(dry.out, "would remove line 1: " + alice_shown + "\n" +
                           (tail ? "would drop " + c.tail_words + " (remove needs --drop-tail for that)\n"
                                 : std::string()))
        << c.what;
    if (tail) {
      const ToolRun refused = run_quorvtab(dir.path(), {"remove", "Alice"});
      EXPECT_EQ(refused.status, 2) << c.what;
      EXPECT_EQ(refused.err, "quorvtab: quorv.dat: " + c.tail_words +
                                 " would go with the new table, as they go with the door's next "
                                 "update (the door reads nothing after a Ctrl-Z): take them into "
                                 "the table by hand to keep them, or give --drop-tail; nothing was "
                                 "changed\n")
          << c.what;
      EXPECT_EQ(refused.out, "") << c.what;
      EXPECT_EQ(dir.read("quorv.dat"), c.table) << c.what;
    }
    const ToolRun removed =
        run_quorvtab(dir.path(), tail ? std::vector<std::string>{"remove", "--drop-tail", "Alice"}
                                      : std::vector<std::string>{"remove", "Alice"});
    EXPECT_EQ(removed.status, 0) << c.what << removed.err;
    EXPECT_EQ(removed.out, "removed line 1: " + alice_shown + "\n" +
                               (tail ? "dropped " + c.tail_words + "\n" : std::string()))
        << c.what;
    std::string left;
    for (const TableLine& line : testing::lines_of_table(c.table))
      if (line.line != 1) left += line.text + "\r\n";
    EXPECT_EQ(dir.read("quorv.dat"), left) << c.what;
  }
}

// The caller's lines are kept in little more than their bytes, equal lines
// in a row as one entry: each is still reported with its own number, by
// show, a dry run and the removal, and only they leave the table.
TEST(QuorvtabSysop, ACallersEqualLinesInARowAreEachReportedWithTheirNumber) {
  const std::string same = "Echo Caller            50     2      1      2     ";
  const std::string other_case = "ECHO CALLER            50     2      1      2     ";
  const std::string bob = "Bob                    50     2      1      2     ";
  const std::string table = same + "\r\n" + same + "\r\n" + same + "\r\n" + bob + "\r\n" +
                            other_case + "\r\n" + same + "\r\n";
  // Each of the caller's lines as the command says it, and what follows.
  auto report = [&](const std::string& verb, const std::string& under = "") {
    std::string text;
    for (const auto& [line, shown] : std::vector<std::pair<int, std::string>>{
             {1, same}, {2, same}, {3, same}, {5, other_case}, {6, same}})
      text += verb + "line " + std::to_string(line) + ": " + shown + "\n" + under;
    return text;
  };
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  const ToolRun shown = run_quorvtab(dir.path(), {"show", "Echo Caller"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            report("", "  50 messages per 100 calls, 2 calls per message, 1 messages, 2 calls\n"));
  const ToolRun dry = run_quorvtab(dir.path(), {"remove", "--dry-run", "Echo Caller"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, report("would remove "));
  EXPECT_EQ(dir.read("quorv.dat"), table);
  const ToolRun removed = run_quorvtab(dir.path(), {"remove", "Echo Caller"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, report("removed "));
  EXPECT_EQ(removed.err, "");
  EXPECT_EQ(dir.read("quorv.dat"), bob + "\r\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}));
}

// A reader without the turn (no lock file, or one its user may not write)
// that meets a door run between its delete and its rename (no quorv.dat,
// its new table in quorv.tmp) waits for the rename as for a turn and reads
// the new table; past the wait it ends with 53, and quorv.tmp is never
// read as the table. Without a quorv.tmp a missing table is 53 at once.
TEST(QuorvtabSysop, AReaderWithoutTheTurnWaitsOutTheDoorsRename) {
  const std::string new_table = "New Caller             40     2      1      2     \r\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list", "--format=csv"}, {"check"}, {"bulletin"},
        {"show", "New Caller"}}) {
    const std::string what = arguments.front();
    ScratchDirectory dir;
    dir.write("quorv.tmp", new_table);
    const testing::StartedTool reader = testing::start_quorvtab(dir.path(), arguments);
    pause_for(400);
    std::filesystem::rename(dir / "quorv.tmp", dir / "quorv.dat");
    const ToolRun run = testing::finish_quorvtab(reader);
    // Figures that disagree, so that check names the caller too.
    EXPECT_EQ(run.status, what == "check" ? 1 : 0) << what << run.err;
    EXPECT_NE(run.out.find("New Caller"), std::string::npos) << what << run.out;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(dir.read("quorv.dat"), new_table) << what;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat"})) << what;
  }
  ToolSetup brief;
  brief.program = testing::brief_wait_quorvtab;
  for (const bool new_table_stands : {true, false}) {
    ScratchDirectory dir;
    if (new_table_stands) dir.write("quorv.tmp", new_table);
    const ToolRun run = run_quorvtab(dir.path(), {"list"}, brief);
    EXPECT_EQ(run.status, 53) << new_table_stands;
    EXPECT_EQ(run.out, "") << new_table_stands;
    EXPECT_EQ(run.err, "quorvtab: quorv.dat: File not found\n") << new_table_stands;
    EXPECT_EQ(names_in(dir.path()), new_table_stands ? std::vector<std::string>{"quorv.tmp"}
                                                     : std::vector<std::string>{})
        << new_table_stands;
  }
}

// Another run that holds the turn past the wait ends every command with
// 70, said with its step, as it ends a removal: none reads without it.
TEST(QuorvtabSysop, ATurnHeldPastTheWaitEndsEveryCommandWith70) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list"}, {"check"}, {"bulletin"}, {"show", "Alice"}, {"remove", "Alice"}}) {
    ScratchDirectory dir;
    const std::string table = "Alice                  5      20     5      100   \r\n";
    dir.write("quorv.dat", table);
    HeldTurn turn(dir / "quorv.lck");
    ASSERT_TRUE(turn.held());
    ToolSetup setup;
    setup.program = testing::brief_wait_quorvtab;
    const ToolRun run = run_quorvtab(dir.path(), arguments, setup);
    EXPECT_EQ(run.status, 70) << arguments.front();
    const bool removing = arguments.front() == "remove";
    EXPECT_EQ(run.err, std::string("quorvtab: quorv.dat: Permission denied (another run holds the "
                                   "turn at the ratio table, a run of the door or of this tool, "
                                   "and did not let it go within the wait; nothing was ") +
                           (removing ? "changed" : "read") + ": try again)\n")
        << arguments.front();
    EXPECT_EQ(run.out, "") << arguments.front();
    EXPECT_EQ(dir.read("quorv.dat"), table);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}))
        << arguments.front();
  }
}

// A table nobody may write is DOS's read-only file, which the door's
// delete keeps: remove says so in one line, and copies nothing.
TEST(QuorvtabSysop, ARemovalFromAReadOnlyTableSaysSoInOneLine) {
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  std::filesystem::permissions(dir / "quorv.dat", std::filesystem::perms(0444));
  const ToolRun run = run_quorvtab(dir.path(), {"remove", "--drop-tail", "Quiet One"});
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(run.err, "quorvtab: quorv.dat: Path/File access error (the table is read-only: nobody "
                     "may write it, and the door never deletes such a file; nothing was changed)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.read("quorv.dat"), fixture_table);
  // No new table was begun (whether a lock file is made beside a table
  // nobody may write is the turn's own rule).
  for (const std::string& name : names_in(dir.path()))
    EXPECT_TRUE(name == "quorv.dat" || name == "quorv.lck") << name;
}

// Where the door cannot name the table, the tool says why: a directory
// too deep for the DOS path the door opens it by, or two files that are
// one DOS name in other letter case.
TEST(QuorvtabSysop, ATableTheDoorCannotNameIsSaidWithTheCause) {
  ScratchDirectory dir;
  const std::string table = "Alice                  5      20     5      100   \r\n";
  std::filesystem::path deep = dir.path();
  std::string dos_path = "C:";
  for (const std::filesystem::path& part : dir.path()) {
    if (part == "/") continue;
    std::string form = part.string();
    for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t dot = form.find('.');
    std::string base = form.substr(0, dot), extension = dot == std::string::npos ? "" : form.substr(dot + 1);
    if (dot == std::string::npos && base.size() > 8) extension = base.substr(8, 3);
    base.resize(std::min<std::size_t>(base.size(), 8));
    extension.resize(std::min<std::size_t>(extension.size(), 3));
    dos_path += "\\" + base + (extension.empty() ? "" : "." + extension);
  }
  while (dos_path.size() + 13 + 10 <= 129) {
    deep /= "a very long directory name";
    dos_path += "\\A VERY L.ONG";
  }
  deep /= "a very long directory name";
  dos_path += "\\A VERY L.ONG\\quorv.dat";
  std::filesystem::create_directories(deep);
  std::ofstream(deep / "quorv.dat", std::ios::binary) << table;
  const ToolRun run = run_quorvtab(dir.path(), {"list", "--table", (deep / "quorv.dat").string()});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.err, "quorvtab: " + (deep / "quorv.dat").string() +
                         ": Bad file name (the table's directory is too deep for the door: its DOS "
                         "path, " + dos_path + ", has " + std::to_string(dos_path.size()) +
                         " characters, more than the 129 a DOS path may have)\n");

  dir.write("quorv.dat", table);
  dir.write("QUORV.DAT", table);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"list"}, {"check"}, {"remove", "Alice"}}) {
    const ToolRun twins = run_quorvtab(dir.path(), arguments);
    EXPECT_EQ(twins.status, 75) << arguments.front();
    EXPECT_EQ(twins.err, "quorvtab: quorv.dat: Path/File access error (QUORV.DAT and quorv.dat are "
                         "one name to the door, in other letter case: it opens none of them; keep "
                         "one)\n")
        << arguments.front();
  }
}

}  // namespace
}  // namespace quorvel::quorvtab
