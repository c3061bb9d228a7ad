// The door's whole run on the fake machine, with the built-in command
// interpreter carrying out its commands, and with faults injected.

#include "door/door.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "runtime/command_interpreter.h"
#include "tests/fake/fake_machine.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using testing::ExecutedProgram;
using testing::Fault;
using testing::FakeMachine;

const std::string old_table =
    "Lord Of The Late Night 0      333.33 3      1000  \r\n"
    "Test Caller            12     8      10     80    \r\n";
const std::string new_table =
    "Lord Of The Late Night 0      333.33 3      1000  \r\n"
    "TEST CALLER            16     6.25   40     250   \r\n";

struct DoorMachine : FakeMachine {
  DoorMachine() {
    stdout_redirected = true;
    tail = "door.sys\r";
    disk.add_file("C:\\BBS\\DOOR.SYS", testing::drop_file("TEST CALLER", "250", "40"));
    disk.add_file("C:\\BBS\\QUORV.DAT", old_table);
    on_execute = [](FakeMachine& machine, const ExecutedProgram& program) {
      host::run_builtin_interpreter(machine, program.block.parameter_text);
    };
  }
};

// The first call in the disk's log that begins with the text and was done.
std::vector<std::string>::const_iterator first_done(const std::vector<std::string>& log,
                                                    std::string_view text) {
  return std::find_if(log.begin(), log.end(), [text](const std::string& line) {
    return line.starts_with(text) && line.find(" -> refused") == std::string::npos &&
           line.find(" -> critical") == std::string::npos;
  });
}

TEST(Door, RunsTheWholeJobOnTheFakeMachine) {
  DoorMachine machine;
  EXPECT_EQ(run_program(machine, run_door), 0) << machine.output;
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table);
  EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
  ASSERT_EQ(machine.executed.size(), 2u);
  EXPECT_EQ(machine.executed[1].block.parameter_text,
            std::string("\x1A/C ren quorv.tmp quorv.dat\r"));
  EXPECT_EQ(machine.disk.open_handles(), 0);
}

TEST(Door, TheTurnIsTakenBeforeTheTableIsOpenedAndHeldThroughTheCommands) {
  DoorMachine machine;
  std::vector<bool> held_during_commands;
  machine.on_execute = [&held_during_commands](FakeMachine& m, const ExecutedProgram& program) {
    held_during_commands.push_back(m.disk.turns_held.count("C:\\BBS\\QUORV.LCK") == 1);
    host::run_builtin_interpreter(m, program.block.parameter_text);
  };
  EXPECT_EQ(run_program(machine, run_door), 0) << machine.output;
  const auto& log = machine.disk.log;
  auto turn = std::find(log.begin(), log.end(), "turn C:\\BBS\\QUORV.LCK -> 0");
  auto table = first_done(log, "open C:\\BBS\\QUORV.DAT read -> ");
  auto drop_file = std::find(log.begin(), log.end(), "close 5 -> 0");
  ASSERT_NE(table, log.end());
  EXPECT_LT(drop_file, turn) << "the drop file is read before the turn is waited for";
  EXPECT_LT(turn, table);
  EXPECT_EQ(held_during_commands, (std::vector<bool>{true, true}));
}

// A run that does not get the turn ends before it opens anything of the
// table's: the other run's files are left exactly as they are.
TEST(Door, ATurnNotHadEndsTheRunWithTheTableUntouched) {
  struct Case { const char* what; std::uint16_t extended_error; int status; const char* report; };
  const Case cases[] = {
      {"another run held the turn past the wait", extended_error::lock_violation, 70,
       "\r\nPermission denied in module QUORV14  at address "},
      {"the lock file may not be written", 0x05, 75,
       "\r\nPath/File access error in module QUORV14  at address "},
      {"no room for the lock file", extended_error::no_directory_entry, 67,
       "\r\nToo many files in module QUORV14  at address "},
  };
  for (const Case& c : cases) {
    DoorMachine machine;
    machine.disk.add_file("C:\\BBS\\QUORV.TMP", "another run's new table\r\n");
    machine.disk.turn_refusal = testing::Refusal{dos_error::access_denied, c.extended_error};
    EXPECT_EQ(run_program(machine, run_door), c.status) << c.what;
    EXPECT_NE(machine.output.find(c.report), std::string::npos) << c.what << machine.output;
    EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), old_table) << c.what;
    EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.TMP"), "another run's new table\r\n")
        << c.what;
    EXPECT_TRUE(machine.executed.empty()) << c.what;
    for (const std::string& line : machine.disk.log)
      if (!line.starts_with("status ")) {
        EXPECT_EQ(line.find("QUORV.DAT"), std::string::npos) << c.what << ": " << line;
      }
  }
}

// Signals are held off from before the delete until the rename is done, and
// let through again however the commands end; the new table's name is on
// the disk before the delete, and the rename after it.
TEST(Door, BothCommandsRunInOneReplacementBetweenTwoDirectorySyncs) {
  DoorMachine machine;
  std::vector<bool> inside;
  machine.on_execute = [&inside](FakeMachine& m, const ExecutedProgram& program) {
    inside.push_back(m.replacing.has_value());
    host::run_builtin_interpreter(m, program.block.parameter_text);
  };
  EXPECT_EQ(run_program(machine, run_door), 0) << machine.output;
  EXPECT_EQ(inside, (std::vector<bool>{true, true}));
  EXPECT_EQ(machine.replacements, 1);
  EXPECT_FALSE(machine.replacing);
  std::vector<std::string> order;
  for (const std::string& line : machine.disk.log)
    if (line.starts_with("close 6") || line.starts_with("sync") || line.starts_with("replace"))
      order.push_back(line);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "close 6 -> 0", "sync directory of C:\\BBS\\QUORV.TMP -> 0",
                       "replace C:\\BBS\\QUORV.DAT by C:\\BBS\\QUORV.TMP -> 0",
                       "sync directory of C:\\BBS\\QUORV.DAT -> 0"}));

  DoorMachine cannot_start;
  cannot_start.execute_result = dos_error::file_not_found;
  EXPECT_EQ(run_program(cannot_start, run_door), 5);
  EXPECT_EQ(cannot_start.replacements, 1);
  EXPECT_FALSE(cannot_start.replacing);
}

// Holding the turn, a run that finds quorv.tmp but no quorv.dat puts the
// new table in place before it opens the table; an empty quorv.tmp, or one
// that cannot be renamed, is left as it is.
TEST(Door, ANewTableWithoutTheOldOneIsPutInPlaceFirst) {
  struct Case {
    const char* what;
    std::string temporary;
    bool rename_refused;
    int status;
  };
  const Case cases[] = {
      {"the table of a run killed before its rename", old_table, false, 0},
      {"an empty file", "", false, 53},
      {"a file never finished (a run killed while it copied)", old_table, false, 53},
      {"a rename that is refused", old_table, true, 53},
  };
  for (const Case& c : cases) {
    DoorMachine machine;
    machine.disk.files.erase("C:\\BBS\\QUORV.DAT");
    machine.disk.add_file("C:\\BBS\\QUORV.TMP", c.temporary);
    machine.disk.files["C:\\BBS\\QUORV.TMP"].finished = std::string_view(c.what).find("never") ==
                                                           std::string_view::npos;
    if (c.rename_refused) machine.disk.rename_fault = Fault{};
    EXPECT_EQ(run_program(machine, run_door), c.status) << c.what << "\n" << machine.output;
    if (c.status == 0) {
      EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table) << c.what;
      EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP")) << c.what;
      const auto& log = machine.disk.log;
      auto rename = std::find(log.begin(), log.end(),
                              "rename C:\\BBS\\QUORV.TMP C:\\BBS\\QUORV.DAT -> 0");
      auto turn = std::find(log.begin(), log.end(), "turn C:\\BBS\\QUORV.LCK -> 0");
      auto table = first_done(log, "open C:\\BBS\\QUORV.DAT read -> ");
      ASSERT_NE(table, log.end()) << c.what;
      EXPECT_LT(turn, rename) << c.what;
      EXPECT_LT(rename, table) << c.what;
    } else {
      EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.DAT")) << c.what;
      EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.TMP"), c.temporary) << c.what;
      EXPECT_NE(machine.output.find("File not found in module QUORV14"), std::string::npos)
          << c.what;
      EXPECT_TRUE(machine.executed.empty()) << c.what;
    }
  }
}

// The new table is a new file, given the table's permissions before it is
// closed (and so synced with them); whatever stood under its name before
// is removed first, never written through.
TEST(Door, TheNewTableIsANewFileGivenTheTablesPermissionsBeforeItsClose) {
  DoorMachine machine;
  machine.disk.add_file("C:\\BBS\\QUORV.TMP", "a leftover, read-only\r\n", true);
  EXPECT_EQ(run_program(machine, run_door), 0) << machine.output;
  // From the table's own open handle (5), not from a look at its name.
  EXPECT_EQ(machine.permissions_given, (std::vector<std::string>{"6 <- handle 5"}));
  const auto& log = machine.disk.log;
  auto removed = std::find(log.begin(), log.end(), "remove C:\\BBS\\QUORV.TMP -> 0");
  auto created = std::find(log.begin(), log.end(), "create new C:\\BBS\\QUORV.TMP -> 6");
  auto finished = std::find(log.begin(), log.end(), "finish 6");
  auto closed = std::find(log.begin(), log.end(), "close 6 -> 0");
  ASSERT_NE(closed, log.end());
  EXPECT_LT(removed, created);
  EXPECT_LT(created, finished);
  EXPECT_LT(finished, closed);
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table);
}

// Status 0 only for a table in place: commands that left the new table
// beside the old one end with 75. The new table waits at quorv.tmp, as an
// interpreter that did not carry the commands out may yet do so (one that
// hands them to a job of its own): the next run removes it.
TEST(Door, ANewTableNotPutInPlaceEndsWithPathFileAccessError) {
  DoorMachine machine;
  machine.on_execute = nullptr;  // an interpreter that does nothing
  EXPECT_EQ(run_program(machine, run_door), 75);
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), old_table);
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.TMP"), new_table);
  EXPECT_NE(machine.output.find("Path/File access error in module QUORV14"), std::string::npos);
}

// Whatever file service fails, and at whichever call, the run either brings
// the table up to date or ends with an error and leaves the newest whole
// table in quorv.dat, or, when there is none, in quorv.tmp for the next run
// to put in place; it never ends as a success with the new table left in
// quorv.tmp, and an error before the delete leaves no quorv.tmp beside the
// table but an empty one. So also from the files a run killed before its
// rename left.
TEST(Door, NoFaultEverLosesTheTable) {
  struct Service { const char* name; std::optional<Fault> testing::FakeDisk::*fault; };
  const Service services[] = {
      {"open", &testing::FakeDisk::open_fault},     {"create", &testing::FakeDisk::create_fault},
      {"read", &testing::FakeDisk::read_fault},     {"write", &testing::FakeDisk::write_fault},
      {"commit", &testing::FakeDisk::commit_fault}, {"close", &testing::FakeDisk::close_fault},
      {"delete", &testing::FakeDisk::delete_fault}, {"rename", &testing::FakeDisk::rename_fault},
      {"sync", &testing::FakeDisk::sync_fault},     {"replace", &testing::FakeDisk::replace_fault},
      {"remove", &testing::FakeDisk::remove_fault},
  };
  const DosReply replies[] = {DosReply::refusal(dos_error::access_denied),
                              DosReply::critical_error(critical_error::write_fault),
                              DosReply::critical_error(critical_error::not_ready),
                              DosReply::ok(1)};  // a commit's held bytes did not fit
  for (bool killed_before_rename : {false, true}) {
    for (const Service& service : services) {
      for (const DosReply& reply : replies) {
        if (reply.done() && service.fault != &testing::FakeDisk::commit_fault) continue;
        for (int n = 0;; ++n) {
          DoorMachine machine;
          if (killed_before_rename) {
            machine.disk.files.erase("C:\\BBS\\QUORV.DAT");
            machine.disk.add_file("C:\\BBS\\QUORV.TMP", old_table);
          }
          Fault fault;
          fault.calls_before = n;
          fault.reply = reply;
          machine.disk.*service.fault = fault;
          const std::uint8_t status = run_program(machine, run_door);
          const std::string where =
              std::string(killed_before_rename ? "after a killed run, " : "") + service.name +
              " call " + std::to_string(n + 1) + " fails with code " + std::to_string(reply.code);
          const bool table = machine.disk.has_file("C:\\BBS\\QUORV.DAT");
          const bool temporary = machine.disk.has_file("C:\\BBS\\QUORV.TMP");
          const bool commands_ran = !machine.executed.empty();
          if (status == 0) {
            ASSERT_TRUE(table) << where;
            EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table) << where;
            EXPECT_FALSE(temporary) << where;
          } else {
            EXPECT_NE(machine.output.find(" in module QUORV14  at address "), std::string::npos)
                << where;
            if (table) {
              const std::string bytes = machine.disk.contents("C:\\BBS\\QUORV.DAT");
              // The new table only once it was put in place.
              EXPECT_TRUE(bytes == old_table || (commands_ran && bytes == new_table)) << where;
            } else {
              ASSERT_TRUE(temporary) << where;
              const std::string bytes = machine.disk.contents("C:\\BBS\\QUORV.TMP");
              EXPECT_TRUE(bytes == old_table || (commands_ran && bytes == new_table)) << where;
              EXPECT_TRUE(machine.disk.files["C:\\BBS\\QUORV.TMP"].finished) << where;
            }
          }
          EXPECT_EQ(machine.disk.open_handles(), 0) << where;
          // Whatever the run left, the next run without the fault brings
          // the table up to date.
          const bool fired = (machine.disk.*service.fault)->calls_seen > n;
          machine.disk.*service.fault = std::nullopt;
          machine.disk.turns_held.clear();
          machine.executed.clear();
          EXPECT_EQ(run_program(machine, run_door), 0) << where << ", then a run without it";
          if (machine.disk.has_file("C:\\BBS\\QUORV.DAT")) {
            EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table) << where;
          }
          EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP")) << where;
          if (!fired) break;
          ASSERT_LT(n, 100) << where;
        }
      }
    }
  }
}

// The interpreter carries out the delete and then cannot be started for the
// rename: the run ends with its error, and the table it deleted is not
// left only in quorv.tmp, for the run puts its new table in place itself.
TEST(Door, AnInterpreterThatCannotBeStartedForTheRenameLeavesTheNewTableInPlace) {
  DoorMachine machine;
  machine.environment = {"COMSPEC=/opt/bbs/shell"};
  machine.on_execute = [](FakeMachine& m, const ExecutedProgram&) {
    m.disk.delete_file("C:\\BBS\\QUORV.DAT");  // another interpreter's delete
    m.execute_result = dos_error::not_enough_memory;  // for the next start
  };
  EXPECT_EQ(run_program(machine, run_door), 7) << machine.output;
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table);
  EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
}

// Between another interpreter's delete and its rename, and after them, the
// run looks at its turn again. Lost meanwhile (the lock file removed,
// another run at work), it starts no rename and keeps whatever another run
// put at the table's name, or, where nothing stands there, puts its own new
// table in place, the newest it knows; lost during the rename, it says that
// its table may have replaced another run's; 70 each time, the log saying
// so. (A new table taken from quorv.tmp between the commands, which the run
// still holds open, is for the racing tests on a host: the fake's handles
// follow the name, as DOS keeps an open file from being deleted.)
TEST(Door, ATurnLostAroundAnotherInterpretersCommandsIsSettled) {
  const std::string other_runs_table = "Another Node's Caller  0      0      0      1     \r\n";
  struct Case {
    const char* what;
    int after_command;  // 1 the delete, 2 the rename
    std::function<void(testing::FakeDisk&)> meanwhile;
    int commands;  // started
    std::string table;
    std::string logged;
  };
  const Case cases[] = {
      {"after the delete, another run's table in place", 1,
       [&](testing::FakeDisk& disk) {
         disk.turn_lost = true;
         disk.add_file("C:\\BBS\\QUORV.DAT", other_runs_table);
       },
       1, other_runs_table,
       "the lock file quorv.lck was removed or replaced while the commands ran; what stands at "
       "the table's name (another run may have put it there) is kept: Permission denied"},
      {"after the delete, no table left", 1,
       [](testing::FakeDisk& disk) { disk.turn_lost = true; }, 1, new_table,
       "the run put its own new table, the newest it knows, in place: Permission denied"},
      {"after the rename", 2, [](testing::FakeDisk& disk) { disk.turn_lost = true; }, 2,
       new_table,
       "the new table stands in place, but a table another run put there meanwhile may have "
       "been replaced by it: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorMachine machine;
    machine.environment = {"COMSPEC=/opt/bbs/shell"};
    int started = 0;
    machine.on_execute = [&](FakeMachine& m, const ExecutedProgram&) {
      if (++started == 1)
        m.disk.delete_file("C:\\BBS\\QUORV.DAT");
      else
        m.disk.rename_file("C:\\BBS\\QUORV.TMP", "C:\\BBS\\QUORV.DAT");
      if (started == c.after_command) c.meanwhile(m.disk);
    };
    EXPECT_EQ(run_program(machine, run_door), 70) << machine.output;
    EXPECT_EQ(started, c.commands);
    EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), c.table);
    EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
    ASSERT_EQ(machine.logged.size(), 1u);
    EXPECT_NE(machine.logged[0].find(c.logged), std::string::npos) << machine.logged[0];
    EXPECT_EQ(machine.disk.open_handles(), 0);
  }
}

TEST(Door, AShortWriteWhileCopyingEndsWithDiskFullBeforeAnyCommand) {
  DoorMachine machine;
  machine.disk.capacity = machine.disk.contents("C:\\BBS\\DOOR.SYS").size() + old_table.size() + 60;
  EXPECT_EQ(run_program(machine, run_door), 61);
  EXPECT_TRUE(machine.executed.empty());
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), old_table);
  // What was written of the new table is no table, and goes.
  EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
}

// The exchange of the names (or the rename that replaces the table) can
// be the one call that finds the disk full, where the new table shares the
// old one's blocks (btrfs: the directory needs room of its own). That is a
// full disk, not a table left unreplaced: 61, the table kept, the new one
// removed.
TEST(Door, NoRoomForTheChangeOfNamesEndsWithDiskFull) {
  DoorMachine machine;
  Fault no_room;
  no_room.reply = DosReply::refusal(dos_error::access_denied);
  no_room.extended_error = extended_error::no_directory_entry;
  machine.disk.replace_fault = no_room;
  EXPECT_EQ(run_program(machine, run_door), 61);
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), old_table);
  EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
  EXPECT_NE(machine.output.find("Disk full in module QUORV14"), std::string::npos);
}

// A failed run leaves one line for the sysop that names the step and the
// file; a run that brings the table up to date leaves none.
TEST(Door, EachFailedRunLogsItsStepAndFile) {
  struct Case {
    const char* what;
    std::function<void(DoorMachine&)> set_up;
    std::string line;  // nothing logged when empty
  };
  const Case cases[] = {
      {"a normal run", [](DoorMachine&) {}, ""},
      {"no drop file", [](DoorMachine& m) { m.tail = "node9\\door.sys\r"; },
       "reading the drop file C:\\BBS\\NODE9\\DOOR.SYS: Path not found"},
      {"no table", [](DoorMachine& m) { m.disk.files.erase(testing::FakeDisk::key("C:\\BBS\\QUORV.DAT")); },
       "opening the ratio table C:\\BBS\\QUORV.DAT: File not found"},
      // A turn held through the whole wait: by a process that has the lock
      // file open still (a run that hangs, or a program its commands left).
      {"the turn held past the wait",
       [](DoorMachine& m) {
         m.disk.turn_refusal =
             testing::Refusal{dos_error::access_denied, extended_error::lock_violation};
       },
       "taking the turn at the ratio table with the lock file C:\\BBS\\QUORV.LCK: another "
       "process held the lock file through the whole wait (a run that hangs, or a program a "
       "run's commands left running; fuser -v quorv.lck names it): Permission denied"},
      {"a lock file that may not be written",
       [](DoorMachine& m) { m.disk.turn_refusal = testing::Refusal{dos_error::access_denied, 0x05}; },
       "taking the turn at the ratio table with the lock file C:\\BBS\\QUORV.LCK: Path/File "
       "access error"},
      {"no room for the new table",
       [](DoorMachine& m) {
         m.disk.capacity = m.disk.contents("C:\\BBS\\DOOR.SYS").size() + old_table.size() + 60;
       },
       "copying the ratio table C:\\BBS\\QUORV.DAT to the new table C:\\BBS\\QUORV.TMP: "
       "Disk full"},
      {"no interpreter",
       [](DoorMachine& m) {
         m.environment = {"COMSPEC=/opt/bbs/shell"};
         m.execute_result = dos_error::file_not_found;
       },
       "starting the command interpreter /opt/bbs/shell: Illegal function call"},
      // The host's cause said beside DOS's words: a file system mounted
      // read-only (the write-protected disk, 13h), a working directory that
      // was removed.
      {"a disk that may not be written",
       [](DoorMachine& m) {
         m.disk.create_fault = testing::Fault{
             0, DosReply::critical_error(critical_error::write_protected), 0x13, true};
       },
       "creating the new table C:\\BBS\\QUORV.TMP: Permission denied (the disk is "
       "write-protected: a file system mounted read-only)"},
      {"a working directory removed",
       [](DoorMachine& m) { m.disk.current_directories.clear(); },
       "reading the drop file DOOR.SYS: Device unavailable (the working directory cannot be "
       "reached: it was removed, or may not be searched)"},
      {"commands that did nothing", [](DoorMachine& m) { m.on_execute = nullptr; },
       "deleting the ratio table C:\\BBS\\QUORV.DAT: the commands did not delete it (the "
       "program named by COMSPEC did not carry them out, or not yet), and it is kept; the new "
       "table waits at quorv.tmp: Path/File access "
       "error"},
      {"no room for the change of names",
       [](DoorMachine& m) {
         Fault no_room;
         no_room.extended_error = extended_error::no_directory_entry;
         m.disk.replace_fault = no_room;
       },
       "putting the new table C:\\BBS\\QUORV.TMP in the place of the ratio table "
       "C:\\BBS\\QUORV.DAT: the disk had no room left to change the names: Disk full"},
  };
  for (const Case& c : cases) {
    DoorMachine machine;
    c.set_up(machine);
    run_program(machine, run_door);
    const std::vector<std::string> expected =
        c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line};
    EXPECT_EQ(machine.logged, expected) << c.what;
  }
}


// Just before the commands, the run looks once more: that its turn is
// still the lock file's that stands, that the table is the one it read and
// as it read it, that its new table is its own. Whatever another program
// changed meanwhile (here while the run syncs the new table's name), the
// run replaces nothing, runs no command, keeps what stands, and leaves its
// new table nowhere; its log line names what it found.
TEST(Door, TheLookBeforeTheCommandsKeepsWhatStands) {
  const std::string sysop_table = "A table the sysop put in place\r\n";
  const std::string appended = old_table + "Night Owl              0      0      0      12    \r\n";
  const std::string others_file = "another program's file\r\n";
  struct Case {
    const char* what;
    std::function<void(testing::FakeDisk&)> meanwhile;
    int status;
    std::string table;
    std::optional<std::string> left;  // under quorv.tmp afterwards
    std::string line;
  };
  const Case cases[] = {
      {"the lock file removed", [](testing::FakeDisk& disk) { disk.turn_lost = true; }, 70,
       old_table, std::nullopt,
       "keeping the turn at the ratio table: the lock file C:\\BBS\\QUORV.LCK was removed or "
       "replaced while the run held it: Permission denied"},
      {"the table replaced",
       [&](testing::FakeDisk& disk) {
         disk.files.erase("C:\\BBS\\QUORV.DAT");
         disk.add_file("C:\\BBS\\QUORV.DAT", sysop_table);
       },
       75, sysop_table, std::nullopt,
       "looking at the ratio table C:\\BBS\\QUORV.DAT before replacing it: another file was put "
       "in its place during the run, and is kept: Path/File access error"},
      {"a line appended to the table",
       [&](testing::FakeDisk& disk) { disk.change_in_place("C:\\BBS\\QUORV.DAT", appended); },
       75, appended, std::nullopt,
       "looking at the ratio table C:\\BBS\\QUORV.DAT before replacing it: another program "
       "changed it in place during the run, and it is kept: Path/File access error"},
      {"the table rewritten in place, the same size",
       [](testing::FakeDisk& disk) {
         std::string rewritten = old_table;
         rewritten[0] = 'X';
         disk.change_in_place("C:\\BBS\\QUORV.DAT", rewritten);
       },
       75, "Xord" + old_table.substr(4), std::nullopt,
       "looking at the ratio table C:\\BBS\\QUORV.DAT before replacing it: another program "
       "changed it in place during the run, and it is kept: Path/File access error"},
      {"the new table replaced",
       [&](testing::FakeDisk& disk) {
         disk.files.erase("C:\\BBS\\QUORV.TMP");
         disk.add_file("C:\\BBS\\QUORV.TMP", others_file);
       },
       75, old_table, others_file,
       "looking at the new table C:\\BBS\\QUORV.TMP before replacing the ratio table: another "
       "file stands at its name: Path/File access error"},
  };
  for (const Case& c : cases) {
    DoorMachine machine;
    bool first = true;
    machine.disk.on_sync = [&](testing::FakeDisk& disk) {
      if (std::exchange(first, false)) c.meanwhile(disk);
    };
    EXPECT_EQ(run_program(machine, run_door), c.status) << c.what << "\n" << machine.output;
    EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), c.table) << c.what;
    EXPECT_TRUE(machine.executed.empty()) << c.what;
    if (c.left) {
      EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.TMP"), *c.left) << c.what;
    } else {
      EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP")) << c.what;
    }
    EXPECT_EQ(machine.logged, std::vector<std::string>{c.line}) << c.what;
    EXPECT_EQ(machine.disk.open_handles(), 0) << c.what;
    EXPECT_FALSE(machine.replacing) << c.what;
  }
}

// A table nobody may write is DOS's read-only file, which the delete
// keeps: on the fake machine as on the hosts, the run ends 75 with the
// table as it was and no new table beside it.
TEST(Door, AReadOnlyTableIsKept) {
  DoorMachine machine;
  machine.disk.files["C:\\BBS\\QUORV.DAT"].read_only = true;
  EXPECT_EQ(run_program(machine, run_door), 75) << machine.output;
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), old_table);
  EXPECT_TRUE(machine.disk.files["C:\\BBS\\QUORV.DAT"].read_only);
  EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
  EXPECT_NE(machine.output.find("\r\nAccess denied\r\n"), std::string::npos) << machine.output;
}

// A table that comes to a directory that held neither table when the run
// first looked (so that it took no turn) is read only in the table's turn:
// the run takes it then, and opens the table again.
TEST(Door, ATableThatComesAfterTheFirstLookIsReadInTheTurn) {
  DoorMachine machine;
  machine.disk.files.erase("C:\\BBS\\QUORV.DAT");
  machine.disk.on_status = [](testing::FakeDisk& disk, std::string_view path) {
    if (path == "C:\\BBS\\QUORV.TMP" && !disk.has_file("C:\\BBS\\QUORV.DAT"))
      disk.add_file("C:\\BBS\\QUORV.DAT", old_table);
  };
  EXPECT_EQ(run_program(machine, run_door), 0) << machine.output;
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), new_table);
  const auto& log = machine.disk.log;
  auto turn = std::find(log.begin(), log.end(), "turn C:\\BBS\\QUORV.LCK -> 0");
  auto last_open = std::find_if(log.rbegin(), log.rend(), [](const std::string& line) {
    return line.starts_with("open C:\\BBS\\QUORV.DAT read -> ");
  });
  ASSERT_NE(turn, log.end());
  ASSERT_NE(last_open, log.rend());
  EXPECT_LT(turn - log.begin(), log.rend() - last_open - 1) << "the table read before the turn";
}

// The run's new table gone from its name before the run could keep it
// open (another program took it) is no missing table: 75, the table as it
// was.
TEST(Door, ANewTableTakenFromItsNameIsNoMissingTable) {
  DoorMachine machine;
  machine.disk.faults_of("C:\\BBS\\QUORV.TMP").opens = {testing::Refusal{dos_error::file_not_found, 0x02}};
  EXPECT_EQ(run_program(machine, run_door), 75) << machine.output;
  EXPECT_EQ(machine.disk.contents("C:\\BBS\\QUORV.DAT"), old_table);
  EXPECT_FALSE(machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
  EXPECT_TRUE(machine.executed.empty());
  EXPECT_EQ(machine.logged, std::vector<std::string>{
                                "keeping the new table C:\\BBS\\QUORV.TMP open: it was taken from "
                                "its name: Path/File access error"});
}

}  // namespace
}  // namespace quorvel
