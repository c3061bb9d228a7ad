// The real door, run in a scratch directory as a BBS runs it.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <regex>

#include "door/banner.h"
#include "tests/support/door_process.h"
#ifndef _WIN32
#include "tests/support/log_listener.h"
#endif

namespace quorvel {
namespace {

using testing::DoorOptions;
using testing::DoorRun;
using testing::drop_file;
using testing::run_door;
using testing::ScratchDirectory;

std::string banner() {
  std::string bytes;
  for (std::string_view line : banner_lines) (bytes += line) += "\r\n";
  return bytes;
}

std::string report_of(const std::string& output) {
  static const std::regex location(" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_replace(output, location, " at address SSSS:OOOO\r\n");
}

const std::string lord = "Lord Of The Late Night 0      333.33 3      1000  ";
const std::string test_caller_old = "Test Caller            12     8      10     80    ";
const std::string test_caller_new = "TEST CALLER            16     6.25   40     250   ";
const std::string night_owl = "Night Owl              0      0      0      12    ";

// The drop file of TEST CALLER (250 calls, 40 messages) and a table that
// holds someone else's line.
void lay_out_one_caller_table(const ScratchDirectory& dir) {
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", lord + "\r\n");
}
const std::string updated_one_caller_table = lord + "\r\n" + test_caller_new + "\r\n";

DoorRun run_for(const ScratchDirectory& dir, const std::string& name, const std::string& calls,
                const std::string& messages) {
  dir.write("DOOR.SYS", drop_file(name, calls, messages));
  return run_door(dir.path(), {});
}

TEST(DoorEndToEnd, TheWorkedExampleRewritesThenAppends) {
  ScratchDirectory dir;
  dir.write("quorv.dat", lord + "\r\n" + test_caller_old + "\r\n");

  DoorRun first = run_for(dir, "TEST CALLER", "250", "40");
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, banner());
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n" + test_caller_new + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));

  DoorRun second = run_for(dir, "Night Owl", "12", "");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(dir.read("quorv.dat"),
            lord + "\r\n" + test_caller_new + "\r\n" + night_owl + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

TEST(DoorEndToEnd, TableCases) {
  struct Case {
    const char* what;
    std::string table_before;
    std::string name;
    std::string table_after;
  };
  const std::string record = "TEST CALLER            16     6.25   40     250   \r\n";
  const std::string long_name = "A Very Long Caller Name Indeed";  // 30 characters
  const std::string long_record = "A Very Long Caller Nam 16     6.25   40     250   \r\n";
  const Case cases[] = {
      {"an empty table", "", "TEST CALLER", record},
      {"no line of the caller's: appended", lord + "\r\n", "TEST CALLER",
       lord + "\r\n" + record},
      {"other letter case", test_caller_old + "\r\n", "TEST CALLER", record},
      {"the caller's line twice", test_caller_old + "\r\n" + lord + "\r\n" + test_caller_old + "\r\n",
       "TEST CALLER", record + lord + "\r\n" + record},
      {"blank and free-text lines carried over", "\r\nmy table\r\n" + test_caller_old + "\r\n\r\n",
       "TEST CALLER", "\r\nmy table\r\n" + record + "\r\n"},
      {"a last line without a line end", lord, "TEST CALLER", lord + "\r\n" + record},
      {"a Ctrl-Z ends the table", lord + "\r\n\x1A" + test_caller_old + "\r\n", "TEST CALLER",
       lord + "\r\n" + record},
      {"lines ending in LF alone", lord + "\n" + test_caller_old + "\n", "TEST CALLER",
       lord + "\r\n" + record},
      {"a name longer than 22 characters",
       "A Very Long Caller Nam 0      0      0      1     \r\n", long_name, long_record},
      {"another caller's record edited by hand stays",
       "XTest Caller               12      8     10     80\t\r\n", "Test Caller",
       "XTest Caller               12      8     10     80\t\r\n"
       "Test Caller            16     6.25   40     250   \r\n"},
      {"another caller's record with the key at column 2 stays",
       "XTest Caller           12     8      10     80    \r\n", "Test Caller",
       "XTest Caller           12     8      10     80    \r\n"
       "Test Caller            16     6.25   40     250   \r\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("quorv.dat", c.table_before);
    DoorRun run = run_for(dir, c.name, "250", "40");
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), c.table_after) << c.what;
    EXPECT_FALSE(dir.exists("quorv.tmp")) << c.what;
  }
}

#ifndef _WIN32  // a file-size limit of the Linux host
// The new table is written in large blocks, the last at the close: a disk
// that fills at any of them still ends the run with "Disk full" before the
// commands, and the old table stays; what was written of the new one is
// no table and goes.
TEST(DoorEndToEnd, ADiskThatFillsWhileTheNewTableIsWrittenEndsWithDiskFull) {
  std::string table;
  while (table.size() < 1'000'000) table += lord + "\r\n";
  const std::size_t new_size = table.size() + test_caller_new.size() + 2;
  const std::size_t limits[] = {300'000, new_size - 10, new_size - 600};
  for (std::size_t limit : limits) {
    ScratchDirectory dir;
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    dir.write("quorv.dat", table);
    DoorOptions options;
    options.file_size_limit = limit;
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 61) << limit;
    EXPECT_NE(run.output.find("Disk full in module QUORV14"), std::string::npos) << limit;
    EXPECT_EQ(dir.read("quorv.dat"), table) << limit;
    EXPECT_FALSE(dir.exists("quorv.tmp")) << limit;
  }
}
#endif

// Without quorv.dat, and without a new table waiting in quorv.tmp (an empty
// file is no table), there is no table to update.
TEST(DoorEndToEnd, AMissingTableIsFileNotFoundAndNothingIsWritten) {
  for (bool empty_temporary : {false, true}) {
    ScratchDirectory dir;
    if (empty_temporary) dir.write("quorv.tmp", "");
    DoorRun run = run_for(dir, "TEST CALLER", "250", "40");
    EXPECT_EQ(run.status, 53);
    EXPECT_EQ(report_of(run.output),
              banner() + "\r\nFile not found in module QUORV14  at address SSSS:OOOO\r\n");
    EXPECT_FALSE(dir.exists("quorv.dat"));
    if (empty_temporary) {
      EXPECT_EQ(dir.read("quorv.tmp"), "");
    } else {
      EXPECT_FALSE(dir.exists("quorv.tmp"));
    }
  }
}

// A quorv.tmp without quorv.dat is the new table of a run that ended
// between its delete and its rename: it is put in place, then updated.
TEST(DoorEndToEnd, ANewTableLeftWithoutTheOldOneIsPutInPlaceFirst) {
  ScratchDirectory dir;
  dir.write("quorv.tmp", lord + "\r\n" + test_caller_old + "\r\n");
  DoorRun run = run_for(dir, "Night Owl", "12", "");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, banner());
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n" + test_caller_old + "\r\n" + night_owl + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

TEST(DoorEndToEnd, ATemporaryFileFromAnEarlierRunIsReplaced) {
  ScratchDirectory dir;
  dir.write("quorv.dat", lord + "\r\n");
  dir.write("quorv.tmp", std::string(3000, 'x'));
  DoorRun run = run_for(dir, "TEST CALLER", "250", "40");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n" + test_caller_new + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

TEST(DoorEndToEnd, AMissingDropFileEndsBeforeTheTableIsTouched) {
  ScratchDirectory dir;
  dir.write("quorv.dat", lord + "\r\n");
  DoorRun run = run_door(dir.path(), {});
  EXPECT_EQ(run.status, 53);
  EXPECT_EQ(report_of(run.output),
            banner() + "\r\nFile not found in module QUORV14  at address SSSS:OOOO\r\n");
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

TEST(DoorEndToEnd, TheDropFileIsFoundByItsDosName) {
  ScratchDirectory dir;
  std::filesystem::create_directories(dir / "Node Directory One");
  dir.write("Node Directory One/door.sys", drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", test_caller_old + "\r\n");
  struct Case { const char* what; std::vector<std::string> arguments; int status; };
  const Case cases[] = {
      {"relative, long directory name", {"node directory one/DOOR.SYS"}, 0},
      {"absolute host path", {(dir / "Node Directory One" / "door.sys").string()}, 0},
      {"wild card", {"x*.dat"}, 64},
      {"missing directory", {"nowhere/door.sys"}, 76},
      {"two words are one path", {"door", "sys"}, 53},
  };
  for (const Case& c : cases) {
    DoorOptions options;
    options.arguments = c.arguments;
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    if (c.status == 0) {
      EXPECT_EQ(dir.read("quorv.dat"), test_caller_new + "\r\n") << c.what;
    }
    dir.write("quorv.dat", test_caller_old + "\r\n");
  }
}

#ifndef _WIN32  // Linux permissions
TEST(DoorEndToEnd, AReadOnlyDirectoryLeavesTheTableAsItWas) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  ::chmod(dir.path().c_str(), 0555);
  DoorOptions options;
  options.unprivileged = true;
  DoorRun run = run_door(dir.path(), options);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}
#endif

#ifndef _WIN32  // Linux permissions
// When the old table cannot be deleted, the rename does not replace it:
// the old table stays, the new one stays beside it, and the run says so,
// its log line naming why. The new table is no table while the old one
// stands: it goes.
TEST(DoorEndToEnd, ARefusedDeleteLeavesTheTableAndEndsWith75) {
  struct Case {
    const char* what;
    bool read_only_table, shared_directory;
    const char* logged;
  };
  const Case cases[] = {
      {"a table nobody may write", true, false,
       ": it is a read-only file, which a delete keeps: Path/File access error"},
      {"another user's table in a shared directory", false, true,
       ": the host lets this user replace no file there (in a sticky directory only a file's "
       "owner may), and the table is kept: Path/File access error"},
  };
  for (const Case& c : cases) {
    if (c.shared_directory && ::geteuid() != 0) continue;  // needs root to hand it over
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    testing::LogListener log(dir / "log");
    DoorOptions options;
    options.environment.push_back(log.variable());
    if (c.read_only_table)
      std::filesystem::permissions(dir / "quorv.dat", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
    if (c.shared_directory) {
      ::chmod(dir.path().c_str(), 01777);
      options.unprivileged = true;
    }
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 75) << c.what << "\n" << run.output;
    EXPECT_EQ(report_of(run.output),
              banner() + "Access denied\r\nDuplicate file name or file not found\r\n"
                         "\r\nPath/File access error in module QUORV14  at address SSSS:OOOO\r\n")
        << c.what;
    EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n") << c.what;
    EXPECT_FALSE(dir.exists("quorv.tmp")) << c.what;
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_NE(messages[0].find("]: deleting the ratio table " + (dir / "quorv.dat").string() +
                               c.logged),
              std::string::npos)
        << messages[0];
  }
}
#endif

// A sysop's backup beside the table has the table's DOS form; it is never
// taken for the table, and never stands in the way of the new one.
TEST(DoorEndToEnd, LookAlikeFilesBesideTheTableAreLeftAlone) {
  struct Case { const char* look_alike; const char* table_name; };
  const Case cases[] = {
      {"quorv.dat~", "quorv.dat"},    {"quorv.dat.bak", "quorv.dat"},
      {"QUORV.DAT.old", "Quorv.dat"}, {"quorv.tmp.orig", "quorv.dat"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write(c.look_alike, "Old Backup Line\r\n");
    dir.write(c.table_name, test_caller_old + "\r\n");
    DoorRun first = run_for(dir, "Night Owl", "12", "");
    EXPECT_EQ(first.status, 0) << c.look_alike << "\n" << first.output;
    EXPECT_EQ(first.output, banner()) << c.look_alike;
    DoorRun second = run_for(dir, "TEST CALLER", "250", "40");
    EXPECT_EQ(second.status, 0) << c.look_alike << "\n" << second.output;
    EXPECT_EQ(dir.read("quorv.dat"), test_caller_new + "\r\n" + night_owl + "\r\n")
        << c.look_alike;
    EXPECT_EQ(dir.read(c.look_alike), "Old Backup Line\r\n") << c.look_alike;
    EXPECT_FALSE(dir.exists("quorv.tmp")) << c.look_alike;
  }
}

#ifndef _WIN32  // Windows has no names that differ in case alone
// Two copies of the table in other letter case: which one is the table
// cannot be told, so the run is refused before anything changes.
TEST(DoorEndToEnd, TwoCopiesOfTheTableInOtherLetterCaseAreNotGuessedBetween) {
  ScratchDirectory dir;
  dir.write("quorv.dat", test_caller_old + "\r\n");
  dir.write("QUORV.DAT", "STALE\r\n");
  DoorRun run = run_for(dir, "Night Owl", "12", "");
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), test_caller_old + "\r\n");
  EXPECT_EQ(dir.read("QUORV.DAT"), "STALE\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}
#endif

#ifndef _WIN32  // shell scripts for an interpreter, Linux permissions
// Started in quorvel-nodes beside a directory named quorvel-.nod, its own
// DOS form: the door's directory is always itself, with its own
// interpreter and with another.
TEST(DoorEndToEnd, TheWorkingDirectoryIsItselfBesideASiblingOfItsDosForm) {
  for (bool own_commands : {true, false}) {
    SCOPED_TRACE(own_commands ? "the door's own commands" : "an interpreter of the host's");
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "quorvel-nodes");
    std::filesystem::create_directories(dir / "quorvel-.nod");
    dir.write("quorvel-nodes/quorv.dat", lord + "\r\n");
    dir.write("quorvel-.nod/quorv.dat", "the sibling's table\r\n");
    dir.write("quorvel-nodes/DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    dir.write("interpreter",
              "#!/bin/sh\ncase \"$2\" in\n  del*) rm quorv.dat ;;\n  ren*) mv quorv.tmp quorv.dat ;;\nesac\n");
    std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
    DoorOptions options;
    if (!own_commands) options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    DoorRun run = run_door(dir / "quorvel-nodes", options);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(dir.read("quorvel-nodes/quorv.dat"), updated_one_caller_table);
    EXPECT_EQ(dir.read("quorvel-.nod/quorv.dat"), "the sibling's table\r\n");
    EXPECT_FALSE(dir.exists("quorvel-nodes/quorv.tmp"));
    EXPECT_FALSE(dir.exists("quorvel-.nod/quorv.tmp"));
  }
}

// A table made read-only ends a run with 75 and nothing changed; made
// writable again, the next run brings it up to date: nothing the refused
// run left stands in the way, a lock file neither (run as a user other
// than root, whom no lock file's bits would stop).
TEST(DoorEndToEnd, ATableMadeWritableAgainIsUpdatedByTheNextRun) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  DoorOptions options;
  if (::geteuid() == 0) {
    options.unprivileged = true;
    for (const char* name : {"", "quorv.dat", "DOOR.SYS"})
      ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0) << name;
  }
  ::chmod((dir / "quorv.dat").c_str(), 0444);
  DoorRun refused = run_door(dir.path(), options);
  EXPECT_EQ(refused.status, 75) << refused.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
  ::chmod((dir / "quorv.dat").c_str(), 0644);
  DoorRun next = run_door(dir.path(), options);
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(dir.read("quorv.dat"), updated_one_caller_table);
}
#endif

TEST(DoorEndToEnd, SiblingDirectoriesOfOneDosNameAreNotGuessedBetween) {
  ScratchDirectory dir;
  std::filesystem::create_directories(dir / "temporary_node1");
  std::filesystem::create_directories(dir / "temporary_node2");
  std::filesystem::create_directories(dir / "door");
  dir.write("temporary_node1/DOOR.SYS", drop_file("Node One Caller", "1", "1"));
  dir.write("temporary_node2/DOOR.SYS", drop_file("Node Two Caller", "2", "2"));
  dir.write("door/quorv.dat", "");
  DoorOptions options;
  options.arguments = {"../temporary_node2/door.sys"};
  DoorRun run = run_door(dir / "door", options);
  EXPECT_EQ(run.status, 76) << run.output;
  EXPECT_EQ(dir.read("door/quorv.dat"), "");
}

#ifndef _WIN32  // a shell script for an interpreter
// An interpreter that deletes the table but leaves the new one where it
// is, or loses it: the run puts its new table in place itself, from the
// copy it keeps open, and says the commands failed.
TEST(DoorEndToEnd, ATableTheCommandsLostIsPutInPlaceByTheRun) {
  struct Case { const char* what; const char* del; };
  const Case cases[] = {
      {"the rename not done", "rm quorv.dat"},
      {"the new table deleted with the old", "rm quorv.dat quorv.tmp"},
      {"another file put under the new table's name", "rm quorv.dat quorv.tmp; echo x > quorv.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    dir.write("interpreter", std::string("#!/bin/sh\ncase \"$2\" in\n  del*) ") + c.del +
                                 " ;;\nesac\n");
    std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
    DoorOptions options;
    options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 75) << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), updated_one_caller_table);
    if (std::string(c.what).starts_with("another file")) {
      EXPECT_EQ(dir.read("quorv.tmp"), "x\n");
    } else {
      EXPECT_FALSE(dir.exists("quorv.tmp"));
    }
  }
}

// An interpreter whose "ren" does not rename: a copy of the new table at
// quorv.dat is the new table in place (the run's own file takes its place,
// and the run ends well); a copy cut short (a full disk), a link or a
// directory made there is no table: the run puts its whole new table in
// the place of what it can replace, and ends 75. A copy another program
// changed right after it (a line appended, an edit in place) is that
// program's table, and is kept (75). The sysop's notes, which a link
// names, are never written.
TEST(DoorEndToEnd, WhatAnotherInterpretersRenameLeftIsSettledByTheRun) {
  enum class Left { new_table, waits_at_tmp, kept };
  const std::string appended = "APPENDED AFTER THE REN  0      0      0      1     \r\n";
  struct Case {
    const char* what;
    const char* ren;
    int status;
    Left left;
    std::string kept;  // the bytes kept at quorv.dat (Left::kept)
  };
  const Case cases[] = {
      {"a copy", "cp quorv.tmp quorv.dat", 0, Left::new_table, ""},
      {"a copy cut short", "head -c 30 quorv.tmp > quorv.dat", 75, Left::new_table, ""},
      {"a symbolic link to the sysop's notes", "ln -s notes.txt quorv.dat", 75, Left::new_table,
       ""},
      {"a directory", "mkdir quorv.dat", 75, Left::waits_at_tmp, ""},
      {"a copy with a line appended right after it",
       "cp quorv.tmp quorv.dat; printf 'APPENDED AFTER THE REN  0      0      0      1     "
       "\\r\\n' >> quorv.dat",
       75, Left::kept, updated_one_caller_table + appended},
      {"a copy edited in place right after it",
       "cp quorv.tmp quorv.dat; printf EDIT | dd of=quorv.dat conv=notrunc status=none", 75,
       Left::kept, "EDIT" + updated_one_caller_table.substr(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    dir.write("notes.txt", "the sysop's notes\r\n");
    dir.write("interpreter", std::string("#!/bin/sh\ncase \"$2\" in\n  del*) rm quorv.dat ;;\n"
                                         "  ren*) ") +
                                 c.ren + " ;;\nesac\n");
    std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
    DoorOptions options;
    options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(dir.read("notes.txt"), "the sysop's notes\r\n");
    switch (c.left) {
      case Left::new_table:
      case Left::kept:
        EXPECT_EQ(std::filesystem::symlink_status(dir / "quorv.dat").type(),
                  std::filesystem::file_type::regular);
        EXPECT_EQ(dir.read("quorv.dat"),
                  c.left == Left::kept ? c.kept : updated_one_caller_table);
        EXPECT_FALSE(dir.exists("quorv.tmp"));
        break;
      case Left::waits_at_tmp:
        EXPECT_TRUE(std::filesystem::is_directory(dir / "quorv.dat"));
        EXPECT_EQ(dir.read("quorv.tmp"), updated_one_caller_table);
        break;
    }
  }
}

TEST(DoorEndToEnd, ComspecNamesTheProgramThatCarriesOutTheCommands) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  dir.write("interpreter", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> commands.log\necho >> commands.log\n");
  std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
  DoorOptions options;
  options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(dir.read("commands.log"), "[/C][del quorv.dat]\n[/C][ren quorv.tmp quorv.dat]\n");
  // This interpreter did nothing: the table is still there, and the run
  // says it failed. The whole new table waits at quorv.tmp, as such an
  // interpreter may yet carry the commands out (the next run removes it).
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n");
  EXPECT_EQ(dir.read("quorv.tmp"), updated_one_caller_table);
}
#endif

TEST(DoorEndToEnd, AComspecProgramThatCannotBeStartedIsError5) {
  if (testing::under_emulator()) GTEST_SKIP() << "the emulator cannot show a failed start";
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  DoorOptions options;
  options.environment.push_back("COMSPEC=C:\\DOS\\COMMAND.COM");
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(report_of(run.output),
            banner() + "\r\nIllegal function call in module QUORV14  at address SSSS:OOOO\r\n");
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

// The bundled examples, the drop-file forms BBS packages write, run in turn
// on the example table as make demo runs them.
TEST(DoorEndToEnd, TheBundledExamplesRunInTurn) {
  const std::filesystem::path examples = QUORVEL_EXAMPLES;
  ScratchDirectory dir;
  std::filesystem::copy_file(examples / "quorv.dat", dir / "quorv.dat");
  struct Case { const char* example; std::string table_after; };
  const std::string lord_1001 = "Lord Of The Late Night 0      333.66 3      1001  \r\n";
  const std::string test_caller = test_caller_new + "\r\n";
  const Case cases[] = {
      {"crlf", lord + "\r\n" + test_caller},
      {"lf", lord_1001 + test_caller},
      {"short", lord_1001 + test_caller + night_owl + "\r\n"},
      {"lower", lord_1001 + test_caller + "night owl              7      13     1      13    \r\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directory(dir / c.example);
    std::filesystem::copy_file(examples / c.example / "DOOR.SYS", dir / c.example / "DOOR.SYS");
    DoorOptions options;
    options.arguments = {std::string(c.example) + "/DOOR.SYS"};
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 0) << c.example << "\n" << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), c.table_after) << c.example;
  }
}

// --help and --version answer on standard output and touch nothing; only
// a tail of exactly that word asks, so no drop file's path changes meaning.
TEST(DoorEndToEnd, OnlyATailOfExactlyHelpOrVersionAsksTheProgram) {
  struct Case { std::vector<std::string> arguments; std::string begins, names; };
  const Case questions[] = {
      {{"--help"}, "Usage: quorv14 [DROP-FILE]\n", "man quorv14"},
      {{"--version"}, "Quorvel v1.4  (QUORV14)\n", ""},
  };
  for (const Case& c : questions) {
    ScratchDirectory dir;
    DoorOptions options;
    options.arguments = c.arguments;
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 0) << c.arguments[0];
    EXPECT_TRUE(run.output.starts_with(c.begins)) << run.output;
    EXPECT_NE(run.output.find(c.names), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "the screen was touched";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.arguments[0];
  }

  const std::vector<std::string> drop_file_paths[] = {
      {"--help", "x"}, {"--help "}, {" --version"}, {"--Help"}, {"-h"}, {"--versions"},
  };
  for (const auto& arguments : drop_file_paths) {
    ScratchDirectory dir;
    dir.write("quorv.dat", lord + "\r\n");
    DoorOptions options;
    options.arguments = arguments;
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 53) << arguments[0];
    EXPECT_EQ(report_of(run.output),
              banner() + "\r\nFile not found in module QUORV14  at address SSSS:OOOO\r\n")
        << arguments[0];
  }
}

}  // namespace
}  // namespace quorvel
