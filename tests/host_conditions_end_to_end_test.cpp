// The real door under the conditions a BBS node puts it in: signals while
// the table is replaced, standard handles closed by a daemon.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/log_listener.h"
#include "tests/support/system_call_stop.h"

namespace quorvel {
namespace {

using testing::DoorOptions;
using testing::DoorRun;
using testing::drop_file;
using testing::LogListener;
using testing::run_door;
using testing::ScratchDirectory;

const std::string lord = "Lord Of The Late Night 0      333.33 3      1000  \r\n";
const std::string test_caller_new = "TEST CALLER            16     6.25   40     250   \r\n";

void lay_out_one_caller_table(const ScratchDirectory& dir) {
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", lord);
}

// An interpreter that carries out the two commands and sends the door a
// signal right after the delete, when the table is only in quorv.tmp.
void write_signalling_interpreter(const ScratchDirectory& dir, const std::string& signal) {
  dir.write("interpreter",
            "#!/bin/sh\n"
            "case \"$2\" in\n"
            "  del*) rm quorv.dat; kill -s " + signal + " $PPID ;;\n"
            "  ren*) mv quorv.tmp quorv.dat ;;\n"
            "esac\n");
  std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
}

TEST(HostConditionsEndToEnd, ASignalBetweenTheDeleteAndTheRenameTakesEffectAfterTheRename) {
  struct Case {
    const char* signal;
    int status;  // 1000 + the signal: the door ended by it
  };
  const Case cases[] = {
      {"HUP", 1000 + SIGHUP},
      {"TERM", 1000 + SIGTERM},
      {"QUIT", 1000 + SIGQUIT},
      {"INT", 0},  // Ctrl-C does not stop the door's steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    write_signalling_interpreter(dir, c.signal);
    DoorOptions options;
    options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// With the door's own interpreter, signals sent at moments spread over the
// whole run: whenever the door ends, quorv.dat holds the old table or the
// new one, whole, and a door that a signal ended leaves no part of its new
// table behind.
TEST(HostConditionsEndToEnd, ASignalAtAnyMomentLeavesTheTableWhole) {
  ScratchDirectory dir;
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  std::string old_table = lord;
  for (int n = 0; n < 2000; ++n) old_table += "a line of another program's  " + std::to_string(n) + "\r\n";
  const std::string new_table = old_table + test_caller_new;
  for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
    for (int delay_us = 0; delay_us <= 6000; delay_us += 200) {
      dir.write("quorv.dat", old_table);
      std::filesystem::remove(dir / "quorv.tmp");
      testing::StartedDoor door = testing::start_door(dir.path(), {});
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(door.pid, signal);
      testing::wait_for_door(door);
      ASSERT_TRUE(dir.exists("quorv.dat")) << "signal " << signal << " after " << delay_us << " us";
      const std::string table = dir.read("quorv.dat");
      ASSERT_TRUE(table == old_table || table == new_table)
          << "signal " << signal << " after " << delay_us << " us";
      EXPECT_FALSE(dir.exists("quorv.tmp")) << "signal " << signal << " after " << delay_us << " us";
    }
  }
}

// The drop file and the tables would get handles 0, 1 and 2, and the new
// table would be taken for standard error: never cut, never closed.
TEST(HostConditionsEndToEnd, WithTheStandardHandlesClosedTheNewTableIsExactlyTheTable) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  // What an earlier failed run left behind, longer than the new table.
  dir.write("quorv.tmp", lord + test_caller_new + "left over from a failed run\r\n");
  DoorOptions options;
  options.standard_handles_closed = true;
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

// Home directories are often of mode 0711: they may be entered, not listed.
TEST(HostConditionsEndToEnd, ADropFileBehindADirectoryThatCannotBeListedIsRead) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  const std::filesystem::path home = dir / "home";
  for (const char* node : {"node1", "Node2"}) {
    std::filesystem::create_directories(home / node);
    dir.write("home/" + std::string(node) + "/DOOR.SYS", drop_file("Night Owl", "12", "0"));
    ::chmod((home / node).c_str(), 0755);
  }
  ::chmod(home.c_str(), 0311);  // not even its owner may list it
  ::chmod(dir.path().c_str(), 01777);
  ::chmod((dir / "quorv.dat").c_str(), 0666);
  if (::geteuid() == 0 && ::chown((dir / "quorv.dat").c_str(), 65534, 65534) != 0) FAIL();
  DoorOptions options;
  options.unprivileged = true;
  struct Case {
    const char* what;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"a directory named in lower case", (home / "node1" / "door.sys").string(), 0},
      // Found only where its directory can be listed.
      {"a directory named in mixed case", (home / "Node2" / "door.sys").string(), 76},
  };
  for (const Case& c : cases) {
    options.arguments = {c.path};
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
  }
  ::chmod(home.c_str(), 0755);
  EXPECT_EQ(dir.read("quorv.dat"), lord + "Night Owl              0      0      0      12    \r\n");
}

TEST(HostConditionsEndToEnd, TheNewTableKeepsTheOldTablesModeAndOwner) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  const std::filesystem::path table = dir / "quorv.dat";
  ::chmod(table.c_str(), 0664);
  const bool root = ::geteuid() == 0;
  // A table of the BBS's user, replaced by a run as root.
  if (root && ::chown(table.c_str(), 65534, 65534) != 0) FAIL() << "chown";
  const mode_t mask = ::umask(022);
  DoorRun run = run_door(dir.path(), {});
  ::umask(mask);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
  struct stat status;
  ASSERT_EQ(::stat(table.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
  }
}

TEST(HostConditionsEndToEnd, AFailedRunLeavesOneLineInTheSystemLog) {
  ScratchDirectory dir;
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  LogListener log(dir / "log");
  DoorOptions options;
  options.environment.push_back(log.variable());
  DoorRun failed = run_door(dir.path(), options);
  EXPECT_EQ(failed.status, 53);
  std::vector<std::string> messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  // Facility user, severity error; the time stamp; the ident and process.
  const std::regex form("<11>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} quorv14\\[[0-9]+\\]: (.*)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(messages[0], parts, form)) << messages[0];
  EXPECT_EQ(parts[1].str(), "opening the ratio table " + (dir / "quorv.dat").string() +
                                ": File not found");

  dir.write("quorv.dat", lord);
  DoorRun normal = run_door(dir.path(), options);
  EXPECT_EQ(normal.status, 0);
  EXPECT_TRUE(log.messages().empty());

  // A drop file that is not there is named as the BBS wrote it.
  std::filesystem::create_directories(dir / "Node1");
  options.arguments = {"Node1/DOOR.SYS"};
  DoorRun missing = run_door(dir.path(), options);
  EXPECT_EQ(missing.status, 53);
  messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(std::regex_match(messages[0], parts, form)) << messages[0];
  EXPECT_EQ(parts[1].str(), "reading the drop file " + (dir / "Node1" / "DOOR.SYS").string() +
                                ": File not found");
}

// What the BBS names for the drop file is logged as it was written, but
// no control byte of it: a line end in it forges no line of its own.
TEST(HostConditionsEndToEnd, AControlByteOfTheDropFilesNameForgesNoLogLine) {
  ScratchDirectory dir;
  dir.write("quorv.dat", lord);
  LogListener log(dir / "log");
  DoorOptions options;
  options.environment.push_back(log.variable());
  options.arguments = {"a\n<11>Jan  1 00:00:00 quorv14[1]: \x1b[31mforged"};
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 64);
  const std::vector<std::string> messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].substr(messages[0].find("]: ") + 3),
            "reading the drop file A?<11>JAN  1 00:00:00 QUORV14[1]: ?[31MFORGED: Bad file name");
  EXPECT_EQ(dir.read("quorv.dat"), lord);
}

// The new table is made with no permissions and given the table's only
// once it is whole: while it is written, no other user can read a table
// the sysop keeps private. (The run is held at the call that gives them.)
TEST(HostConditionsEndToEnd, TheNewTableCannotBeReadByOthersWhileItIsWritten) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  ::chmod((dir / "quorv.dat").c_str(), 0600);
  DoorOptions options;
  options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod,fchown",
                      "-e", "inject=fchmod,fchown:delay_enter=400000"};
  testing::StartedDoor door = testing::start_door(dir.path(), options);
  struct stat seen {};
  bool looked = false;
  for (int tries = 0; tries < 300 && !looked; ++tries) {
    ::usleep(2000);
    looked = ::stat((dir / "quorv.tmp").c_str(), &seen) == 0 && seen.st_size > 0;
  }
  DoorRun run = testing::wait_for_door(door);
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(looked) << "quorv.tmp was never seen";
  EXPECT_EQ(seen.st_mode & 0777, 0u);
  struct stat table {};
  ASSERT_EQ(::stat((dir / "quorv.dat").c_str(), &table), 0);
  EXPECT_EQ(table.st_mode & 0777, 0600u);
}

// A sync of the directory that fails, before the delete or after the
// rename, ends the run with the write fault's error, whatever the
// interpreter printed: before the delete the old table stays; after the
// rename the new table is in place but the run does not say it is safe.
// (strace injects the failure at the second and third sync.)
TEST(HostConditionsEndToEnd, AFailedSyncOfTheDirectoryIsAnError) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  struct Case { int sync; std::string table; };
  const Case cases[] = {{2, lord}, {3, lord + test_caller_new}};
  for (const Case& c : cases) {
    SCOPED_TRACE("sync " + std::to_string(c.sync));
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    DoorOptions options;
    options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                        "-e", "inject=fsync:error=EIO:when=" + std::to_string(c.sync)};
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 25) << run.output;
    EXPECT_NE(run.output.find("\r\nDevice fault in module QUORV14  at address "), std::string::npos)
        << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), c.table);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// The order that keeps the table whole through a power cut on any file
// system: quorv.tmp synced, then its directory, before the table is
// deleted or replaced, and the directory again after the rename; with the
// door's own commands and with an interpreter of the host's.
TEST(HostConditionsEndToEnd, TheNewTableAndItsNameAreOnTheDiskBeforeTheOldTableGoes) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  for (bool own_commands : {true, false}) {
    SCOPED_TRACE(own_commands ? "the door's own commands" : "an interpreter of the host's");
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    dir.write("interpreter",
              "#!/bin/sh\ncase \"$2\" in\n  del*) rm quorv.dat ;;\n  ren*) mv quorv.tmp quorv.dat ;;\nesac\n");
    std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
    DoorOptions options;
    options.launcher = {strace, "-f", "-qq", "-y", "-o", (dir / "trace").string(),
                        "-e", "trace=fsync,unlink,unlinkat,rename,renameat,renameat2"};
    if (!own_commands) options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    DoorRun run = run_door(dir.path(), options);
    ASSERT_EQ(run.status, 0) << run.output;
    // What each call did, in order: the temporary file's sync, a
    // directory's sync, a change to the table.
    std::string order;
    std::istringstream trace(dir.read("trace"));
    for (std::string line; std::getline(trace, line);) {
      if (line.find("fsync(") != std::string::npos)
        order += line.find("quorv.tmp>") != std::string::npos ? 'f' : 'd';
      else if (line.find("quorv.dat") != std::string::npos)
        order += 'c';
    }
    EXPECT_EQ(order.substr(0, 2), "fd") << order;
    EXPECT_EQ(order.find('c'), 2u) << order;
    EXPECT_EQ(order.back(), 'd') << order;
    EXPECT_EQ(std::count(order.begin(), order.end(), 'd'), 2) << order;
  }
}

// A signal while another interpreter carries out the commands (here one
// that does nothing) is held off until the run has looked at the files
// and cleaned up: the run then ends by it, the old table standing and the
// new table waiting at quorv.tmp (the interpreter may yet carry the
// commands out).
TEST(HostConditionsEndToEnd, ASignalWhileTheCommandsRunTakesEffectAfterTheCleanup) {
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  dir.write("interpreter", "#!/bin/sh\necho started >> commands.log\nsleep 0.3\n");
  std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
  DoorOptions options;
  options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
  testing::StartedDoor door = testing::start_door(dir.path(), options);
  for (int tries = 0; tries < 500 && !dir.exists("commands.log"); ++tries) ::usleep(2000);
  ::kill(door.pid, SIGTERM);
  DoorRun run = testing::wait_for_door(door);
  EXPECT_EQ(run.status, 1000 + SIGTERM) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord);
  EXPECT_EQ(dir.read("quorv.tmp"), lord + test_caller_new);
}

// A sysop's editor that puts its own table in place while a run copies
// the old one (it takes no turn): the run does not put its update over the
// sysop's table, and ends with 75; the next run updates the sysop's table.
// (The run is held at its first sync for the edit.)
TEST(HostConditionsEndToEnd, ATableEditedDuringTheRunIsNotOverwritten) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  DoorOptions options;
  options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                      "-e", "inject=fsync:delay_enter=400000:when=1"};
  testing::StartedDoor door = testing::start_door(dir.path(), options);
  for (int tries = 0; tries < 500 && !dir.exists("quorv.tmp"); ++tries) ::usleep(2000);
  ::usleep(100000);
  const std::string edited = "A line the sysop added\r\n" + lord;
  dir.write("edit.tmp", edited);
  std::filesystem::rename(dir / "edit.tmp", dir / "quorv.dat");
  DoorRun run = testing::wait_for_door(door);
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), edited);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
  DoorRun next = run_door(dir.path(), {});
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(dir.read("quorv.dat"), edited + test_caller_new);
}

// A directory that takes other files but refuses the lock file (a policy
// that names the door's files) is no directory where nothing can change:
// the run does not go on without its turn. (strace refuses the lock
// file's open.)
TEST(HostConditionsEndToEnd, ALockFileThatCannotBeMadeWhereOtherFilesCanEndsTheRun) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  DoorOptions options;
  options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-P", "./quorv.lck",
                      "-e", "trace=openat", "-e", "inject=openat:error=EACCES"};
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}


// ---- the rare paths ---------------------------------------------------------

namespace fs = std::filesystem;

struct FileSeen {
  std::string bytes;
  ino_t inode = 0;
};

std::optional<FileSeen> seen(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return FileSeen{{std::istreambuf_iterator<char>(in), {}}, status.st_ino};
}

// Another program writes into the table where it stands while the run
// copies it (a line appended with >>, an editor that writes in place):
// the run replaces nothing, ends 75, and says so in the log; the change is
// kept, and no new table is left. (The run is held at its new table's
// sync for the change.)
TEST(HostConditionsEndToEnd, ATableChangedInPlaceDuringTheCopyIsKept) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  const std::string appended_line = "Night Owl              0      0      0      12    \r\n";
  struct Case {
    const char* what;
    bool own_commands;
    std::string changed;
  };
  std::string rewritten = lord;
  rewritten.replace(0, 4, "LORD");
  const Case cases[] = {
      {"a line appended, the door's own commands", true, lord + appended_line},
      {"a line appended, another interpreter", false, lord + appended_line},
      {"rewritten in place, the door's own commands", true, rewritten},
      {"rewritten in place, another interpreter", false, rewritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    // Last changed an hour ago, as a table is between calls: where the
    // file system keeps whole seconds, a change within the second of the
    // last one could not be seen.
    const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "quorv.dat").c_str(), an_hour_ago, 0), 0);
    const ino_t table_inode = seen(dir / "quorv.dat")->inode;
    LogListener log(dir / "log");
    write_signalling_interpreter(dir, "CONT");  // (a signal the door ignores)
    DoorOptions options;
    options.environment.push_back(log.variable());
    if (!c.own_commands) options.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    testing::TracedRun traced;
    traced.stop_at = testing::nth_call("fsync", 1, "quorv.tmp");
    testing::StoppedRun run;
    try {
      run = testing::run_door_traced(dir.path(), options, traced, [&](const testing::StoppedCall&) {
        // As >> and an editor writing in place do: the same file.
        std::FILE* table = std::fopen((dir / "quorv.dat").c_str(), c.changed.size() > lord.size()
                                                                     ? "ab" : "r+b");
        ASSERT_NE(table, nullptr);
        const std::string bytes = c.changed.size() > lord.size()
                                      ? c.changed.substr(lord.size())
                                      : c.changed;
        std::fwrite(bytes.data(), 1, bytes.size(), table);
        std::fclose(table);
      });
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    ASSERT_TRUE(run.stop);
    EXPECT_EQ(run.run.status, 75) << run.run.output;
    const std::optional<FileSeen> table = seen(dir / "quorv.dat");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->bytes, c.changed);
    EXPECT_EQ(table->inode, table_inode);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "quorv.tmp")));
    std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(": looking at the ratio table " + (dir / "quorv.dat").string() +
                               " before replacing it: another program changed it in place "
                               "during the run, and it is kept: Path/File access error"),
              std::string::npos)
        << messages[0];
  }
}

// "File not found" is also the door's status for a file that is there but
// could not be opened for want of a free file handle: the log line names
// that cause, so that the sysop does not take the table for gone. With
// each limit the run meets it at another open (the drop file, the table,
// the new table kept open), and the line goes once a handle is free again
// (the lock file's, or else the working directory's).
TEST(HostConditionsEndToEnd, AFileNotFoundForWantOfAHandleSaysSoInTheLog) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run-time needs file handles of its own in the door";
#endif
  const std::string prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "prlimit is not installed";
  struct Case {
    const char* limit;
    const char* step;  // the file the open was for, as the log line names it
    const char* file;
  };
  const Case cases[] = {
      {"--nofile=4", "reading the drop file ", "DOOR.SYS"},
      {"--nofile=5", "opening the ratio table ", "quorv.dat"},
      {"--nofile=7", "keeping the new table ", "quorv.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    dir.write("quorv.lck", "");  // made by an earlier run
    LogListener log(dir / "log");
    DoorOptions options;
    options.environment.push_back(log.variable());
    // Only the standard handles are passed on (the tests' own may be open),
    // so that each limit leaves the door the same handles.
    options.launcher = {"/bin/sh", "-c",
                        "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; exec \"$@\"",
                        "sh", prlimit, c.limit, "--"};
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 53) << run.output;
    EXPECT_NE(run.output.find("\r\nFile not found in module QUORV14  at address "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), lord);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
    EXPECT_EQ(dir.read("quorv.lck"), "");
    std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(std::string("]: ") + c.step + (dir / c.file).string()),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find(": File not found (no free file handle: the open-file limit was "
                               "reached; the file may well be there)"),
              std::string::npos)
        << messages[0];
  }
}

// A quota refused when the new table is synced is a full disk: 61, the old
// table kept, no new table left.
TEST(HostConditionsEndToEnd, AQuotaRefusedAtTheNewTablesSyncIsADiskFull) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  for (const char* error : {"EDQUOT", "ENOSPC"}) {
    SCOPED_TRACE(error);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    DoorOptions options;
    options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                        "-e", std::string("inject=fsync:error=") + error + ":when=1"};
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, 61) << run.output;
    EXPECT_NE(run.output.find("\r\nDisk full in module QUORV14  at address "), std::string::npos)
        << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), lord);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// A directory its user may change but not list (mode 0300) cannot be
// opened for its sync: the run syncs its whole file system instead,
// through the lock file it holds there, once before the delete and once
// after the rename, and brings the table up to date. (As another user when
// the tests run as root, whom the mode binds.)
TEST(HostConditionsEndToEnd, ADirectoryThatCannotBeListedIsSyncedThroughItsFileSystem) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  DoorOptions options;
  options.launcher = {strace, "-f", "-qq", "-o", (dir / "trace").string(),
                      "-e", "trace=fsync,syncfs"};
  if (::geteuid() == 0) {
    options.unprivileged = true;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (::chown(entry.path().c_str(), 65534, 65534) != 0) FAIL() << "chown";
    if (::chown(dir.path().c_str(), 65534, 65534) != 0) FAIL() << "chown";
    ::chmod((dir / "trace").c_str(), 0666);
  }
  std::ofstream(dir / "trace").close();
  ::chmod((dir / "trace").c_str(), 0666);
  ::chmod(dir.path().c_str(), 0300);
  DoorRun run = run_door(dir.path(), options);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
  const std::string trace = dir.read("trace");
  std::size_t syncs = 0;
  for (std::size_t at = trace.find("syncfs("); at != std::string::npos;
       at = trace.find("syncfs(", at + 1))
    ++syncs;
  EXPECT_EQ(syncs, 2u) << trace;
}

// Another program at the names right around the door's own one step (the
// exchange; where the file system has none, the rename that replaces):
// what it put anywhere is kept, and never moved into the table's place;
// the table read is never removed unless the new table stands in its
// place; a write into the table read is kept; the run ends 75 and the log
// names the cause. What the exchange moved is judged by what then stands
// under the run's own name: the table read (what came to quorv.dat is
// undone where it is not the new table) or another file (nothing undone:
// the new table stays in place, that file is kept under the run's own
// name, which the log names).
// The exchange is made from a name of the run's own (its new table, linked
// from the file it holds open), and the run is held just before it, or at
// the call after it, for the other program.
TEST(HostConditionsEndToEnd, WhatAnotherProgramDoesAroundTheExchangeIsKept) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  ScratchDirectory probe;
  probe.write("a", "");
  probe.write("b", "");
  const bool exchanges = ::renameat2(AT_FDCWD, (probe / "a").c_str(), AT_FDCWD,
                                     (probe / "b").c_str(), RENAME_EXCHANGE) == 0;
  const std::string other_table = "Written By Another Pro 0      0      0      1     \r\n";
  const std::string other_bytes = "another program's file, no table\r\n";
  const std::string appended_line = "Night Owl              0      0      0      12    \r\n";
  // (A table removed and written anew may get the number of the one
  // removed, on a file system that keeps no birth times, ext4 with 128-byte
  // inodes: the run holds the table read open, so that it cannot.)
  enum class Put {
    other_table_at_dat,
    table_written_anew,
    other_file_at_tmp,
    link_at_tmp,
    other_file_at_own_name,
    line_appended
  };
  // What stands at quorv.dat after the run.
  enum class Table { planted, new_table, read_table };
  enum class When { before, after, before_the_looks };
  struct Case {
    const char* what;
    bool no_exchange;  // renameat2 refused with EINVAL, as bindfs and NFS answer
    Put put;
    When when;
    const char* logged;  // what the log line says
    Table table;
    bool aside;  // the planted file is kept under the run's own name, named in the log
    int link_refused = 0;  // the link of the run's own name refused (no /proc: ENOENT)
  };
  const char* const kept_aside =
      "what the exchange moved from the table's name was not the table read";
  const char* const swapped_back = "another file came under the run's own name";
  const char* const changed = "another program changed it in place as it was being replaced";
  const char* const at_tmp = "another file came to the new table's name meanwhile, and is kept";
  const Case cases[] = {
      // (A file at quorv.dat just before the exchange, moved by it under the
      // run's own name, cannot be told from one put under that name right
      // after the exchange: the new table stays, that file is kept aside.)
      {"a table put at quorv.dat just before the exchange", false, Put::other_table_at_dat,
       When::before, kept_aside, Table::new_table, true},
      {"the table removed and written anew just before the exchange", false,
       Put::table_written_anew, When::before, kept_aside, Table::new_table, true},
      {"a table put at quorv.dat just after the exchange", false, Put::other_table_at_dat,
       When::after, swapped_back, Table::read_table, true},
      {"a file renamed over the run's own name just before the exchange", false,
       Put::other_file_at_own_name, When::before, swapped_back, Table::read_table, true},
      {"a file renamed over the run's own name just after the exchange", false,
       Put::other_file_at_own_name, When::after, kept_aside, Table::new_table, true},
      {"a file renamed over quorv.tmp just before the exchange", false, Put::other_file_at_tmp,
       When::before, at_tmp, Table::new_table, false},
      // Without a link of its own (no /proc, or no room for the link) the
      // exchange is made from quorv.tmp, which is then the run's own name.
      {"no link of its own: a file renamed over quorv.tmp just before the exchange", false,
       Put::other_file_at_tmp, When::before, swapped_back, Table::read_table, false, ENOENT},
      {"no room for the link: a file renamed over quorv.tmp just after the exchange", false,
       Put::other_file_at_tmp, When::after, kept_aside, Table::new_table, false, ENOSPC},
      {"a line appended to the table just before the exchange", false, Put::line_appended,
       When::before, changed, Table::read_table, false},
      {"a line appended by a writer that held the table open, just after the exchange", false,
       Put::line_appended, When::after, changed, Table::read_table, false},
      {"no exchange: a file renamed over quorv.tmp before the rename", true,
       Put::other_file_at_tmp, When::before, at_tmp, Table::new_table, false},
      {"no exchange: a link to a private file at quorv.tmp before the rename", true,
       Put::link_at_tmp, When::before, at_tmp, Table::new_table, false},
      // (Put there in the instant between the last look and the rename,
      // which replaces at once, it is lost: the one window left without an
      // exchange. Before the looks, at the link of the run's own name:)
      {"no exchange: a table put at quorv.dat before the last looks", true,
       Put::other_table_at_dat, When::before_the_looks,
       "another file was put in the table's place as it was replaced, and is kept",
       Table::planted, false},
      {"no exchange: a line appended before the last looks", true, Put::line_appended,
       When::before_the_looks, changed, Table::read_table, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.no_exchange && !exchanges) continue;  // this file system makes none
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "quorv.dat").c_str(), an_hour_ago, 0), 0);
    const ino_t table_inode = seen(dir / "quorv.dat")->inode;
    dir.write("private", "the sysop's private notes\r\n");
    ::chmod((dir / "private").c_str(), 0600);
    LogListener log(dir / "log");
    DoorOptions options;
    options.environment.push_back(log.variable());
    testing::TracedRun traced;
    if (c.no_exchange) traced.refused = {{"renameat2", EINVAL}};
    if (c.link_refused != 0) traced.refused = {{"linkat", c.link_refused}};
    // The one step: renameat2 from the run's own name (or, without an
    // exchange, the rename that replaces); with When::after, the call
    // after it.
    auto seen_step = std::make_shared<bool>(false);
    traced.stop_at = [&c, seen_step](const testing::StoppedCall& call) {
      if (*seen_step) return true;
      const std::string name = c.when == When::before_the_looks ? "linkat"
                               : c.no_exchange                  ? "rename"
                                                                : "renameat2";
      // (The link names the run's own file by its descriptor; the step is
      // the first of its kind, from whatever name it is made.)
      const bool step =
          call.name == name &&
          (name == "linkat" || call.file.find(".quorv-new") != std::string::npos ||
           call.file.find("quorv.tmp") != std::string::npos);
      if (step && c.when == When::before_the_looks) return true;
      if (step && c.when == When::after) *seen_step = true;
      return step && c.when == When::before;
    };
    std::optional<FileSeen> planted;
    testing::StoppedRun run;
    try {
      run = testing::run_door_traced(dir.path(), options, traced, [&](const testing::StoppedCall&) {
        switch (c.put) {
          case Put::other_table_at_dat:
            dir.write("prepared", other_table);
            fs::rename(dir / "prepared", dir / "quorv.dat");
            planted = seen(dir / "quorv.dat");
            break;
          case Put::table_written_anew:
            fs::remove(dir / "quorv.dat");
            dir.write("quorv.dat", other_table);
            planted = seen(dir / "quorv.dat");
            break;
          case Put::other_file_at_tmp:
            dir.write("prepared", other_bytes);
            fs::rename(dir / "prepared", dir / "quorv.tmp");
            planted = seen(dir / "quorv.tmp");
            break;
          case Put::other_file_at_own_name:
            for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
              if (entry.path().filename().string().starts_with(".quorv-new")) {
                dir.write("prepared", other_bytes);
                fs::rename(dir / "prepared", entry.path());
                planted = seen(entry.path());
              }
            break;
          case Put::link_at_tmp:
            fs::remove(dir / "quorv.tmp");
            fs::create_symlink(dir / "private", dir / "quorv.tmp");
            planted = FileSeen{"", fs::symlink_status(dir / "quorv.tmp").type() ==
                                           fs::file_type::symlink
                                       ? seen(dir / "quorv.tmp")->inode
                                       : 0};
            break;
          case Put::line_appended: {
            // The table read, wherever it stands by then (after the
            // exchange, under the run's own name), as a writer that holds
            // it open writes into it.
            for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
              struct stat status {};
              if (::lstat(entry.path().c_str(), &status) == 0 && status.st_ino == table_inode) {
                std::FILE* table = std::fopen(entry.path().c_str(), "ab");
                ASSERT_NE(table, nullptr);
                std::fwrite(appended_line.data(), 1, appended_line.size(), table);
                std::fclose(table);
              }
            }
            break;
          }
        }
      });
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    ASSERT_TRUE(run.stop) << run.run.output;
    EXPECT_EQ(run.run.status, 75) << run.run.output;
    const std::optional<FileSeen> table = seen(dir / "quorv.dat");
    const std::optional<FileSeen> left = seen(dir / "quorv.tmp");
    ASSERT_TRUE(table);
    switch (c.table) {
      case Table::planted:
        EXPECT_EQ(table->bytes, other_table);
        EXPECT_EQ(table->inode, planted->inode);
        break;
      case Table::new_table:
        EXPECT_EQ(table->bytes, lord + test_caller_new);
        break;
      case Table::read_table:
        EXPECT_EQ(table->bytes, c.put == Put::line_appended ? lord + appended_line : lord);
        EXPECT_EQ(table->inode, table_inode);
        break;
    }
    switch (c.put) {
      case Put::other_file_at_tmp:
        ASSERT_TRUE(left);
        EXPECT_EQ(left->bytes, other_bytes);
        EXPECT_EQ(left->inode, planted->inode);
        break;
      case Put::link_at_tmp:
        EXPECT_EQ(fs::symlink_status(dir / "quorv.dat").type(), fs::file_type::regular);
        EXPECT_EQ(fs::symlink_status(dir / "quorv.tmp").type(), fs::file_type::symlink);
        break;
      default:
        EXPECT_FALSE(left) << left->bytes;
        break;
    }
    EXPECT_EQ(dir.read("private"), "the sysop's private notes\r\n");
    // A name of the run's own is left only where it holds the planted file.
    std::vector<fs::path> own_names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with(".quorv-new"))
        own_names.push_back(entry.path());
    ASSERT_EQ(own_names.size(), c.aside ? 1u : 0u);
    if (c.aside) {
      const std::optional<FileSeen> aside = seen(own_names[0]);
      ASSERT_TRUE(aside && planted);
      EXPECT_EQ(aside->inode, planted->inode);
      EXPECT_EQ(aside->bytes, c.put == Put::other_file_at_own_name ? other_bytes : other_table);
    }
    std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.logged), std::string::npos) << messages[0];
    if (c.aside) {
      EXPECT_NE(messages[0].find(own_names[0].filename().string()), std::string::npos)
          << messages[0];
    }
  }
}

// The door's own step that cannot be finished after its exchange: the undo
// (a line appended to the table read right after the exchange) or the
// removal of the old table from the run's own name refused by the disk.
// Never a success: a numbered error, and the log names the name of the
// run's own that holds the table read, which is left there whole.
TEST(HostConditionsEndToEnd, AStepRefusedAfterTheExchangeIsAnErrorThatNamesWhatIsLeft) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  ScratchDirectory probe;
  probe.write("a", "");
  probe.write("b", "");
  if (::renameat2(AT_FDCWD, (probe / "a").c_str(), AT_FDCWD, (probe / "b").c_str(),
                  RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "this file system makes no exchange";
  const std::string appended_line = "Night Owl              0      0      0      12    \r\n";
  struct Case {
    const char* what;
    const char* refused;  // the call after the exchange that the disk refuses
    int error;
    int status;
    const char* logged;
  };
  const Case cases[] = {
      {"the undo refused with EIO", "renameat2", EIO, 25,
       "its undo was refused; the table read (with any change another program made to it) is "
       "left under "},
      {"the undo refused for want of room", "renameat2", ENOSPC, 61,
       "its undo was refused; the table read (with any change another program made to it) is "
       "left under "},
      {"the old table's removal refused with EIO", "unlink", EIO, 25,
       "the removal was refused; the old table is left under that name"},
      {"the old table's removal refused on a disk made read-only", "unlink", EROFS, 70,
       "the removal was refused; the old table is left under that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "quorv.dat").c_str(), an_hour_ago, 0), 0);
    const ino_t table_inode = seen(dir / "quorv.dat")->inode;
    const bool appends = std::string_view(c.refused) == "renameat2";
    LogListener log(dir / "log");
    DoorOptions options;
    options.environment.push_back(log.variable());
    testing::TracedRun traced;
    // The first renameat2 from the run's own name is the exchange; the
    // table read is written to at the call after it, where the undo is
    // what follows.
    auto exchanged = std::make_shared<int>(0);
    traced.refuse = [&, exchanged](const testing::StoppedCall& call) {
      const bool own = call.file.find(".quorv-new") != std::string::npos;
      if (*exchanged == 1 && appends) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
          if (struct stat status {};
              ::lstat(entry.path().c_str(), &status) == 0 && status.st_ino == table_inode)
            if (std::FILE* read = std::fopen(entry.path().c_str(), "ab")) {
              std::fwrite(appended_line.data(), 1, appended_line.size(), read);
              std::fclose(read);
            }
        *exchanged = 2;
      }
      if (call.name == "renameat2" && own && *exchanged == 0) {
        *exchanged = 1;
        return 0;
      }
      return call.name == c.refused && own && *exchanged != 0 ? c.error : 0;
    };
    testing::StoppedRun run;
    try {
      run = testing::run_door_traced(dir.path(), options, traced, {});
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    EXPECT_EQ(run.run.status, c.status) << run.run.output;
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
    std::vector<fs::path> own_names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with(".quorv-new"))
        own_names.push_back(entry.path());
    ASSERT_EQ(own_names.size(), 1u);
    const std::optional<FileSeen> aside = seen(own_names[0]);
    EXPECT_EQ(aside->inode, table_inode);
    EXPECT_EQ(aside->bytes, appends ? lord + appended_line : lord);
    std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.logged), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(own_names[0].filename().string()), std::string::npos)
        << messages[0];
  }
}

// A call of the door's own step that the disk refuses is said as what
// failed, with the error a failure of that kind has elsewhere: a link of
// the run's own name that finds no room falls back to the exchange from
// quorv.tmp (which needs no new entry), and the run ends well; a refused
// exchange, a directory sync without room and the new table's own sync
// each end with their error, the old table standing (or, after the
// rename, the new one in place).
TEST(HostConditionsEndToEnd, ARefusedCallOfTheReplacementIsSaidAsWhatFailed) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  struct Case {
    const char* what;
    const char* call;
    const char* file;  // the file the call names, as the tracer shows it ("" any)
    int nth;           // which such call (from 1)
    int error;
    int status;
    bool new_table_in_place;
    const char* logged;  // nothing logged when empty
  };
  const Case cases[] = {
      {"the link of the run's own name, no room", "linkat", "", 1, ENOSPC, 0, true, ""},
      {"the link of the run's own name, a quota", "linkat", "", 1, EDQUOT, 0, true, ""},
      {"the exchange, an input/output error", "renameat2", "", 1, EIO, 25, false,
       "the host refused to change the names, and the table is kept: Device fault"},
      {"the exchange, across devices", "renameat2", "", 1, EXDEV, 75, false,
       "the host refused to change the names, and the table is kept: Path/File access error"},
      {"the directory's sync before the exchange, no room", "fsync", ".", 1, ENOSPC, 61, false,
       "Disk full"},
      {"the directory's sync after the exchange, a quota", "fsync", ".", 2, EDQUOT, 61, true,
       "Disk full"},
      {"the new table's own sync", "fsync", "quorv.tmp", 1, EIO, 25, false,
       "writing the new table "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    LogListener log(dir / "log");
    DoorOptions options;
    options.environment.push_back(log.variable());
    testing::TracedRun traced;
    auto seen = std::make_shared<int>(0);
    traced.refuse = [&c, seen](const testing::StoppedCall& call) {
      if (call.name != c.call || (*c.file && call.file != c.file)) return 0;
      return ++*seen == c.nth ? c.error : 0;
    };
    testing::StoppedRun run;
    try {
      run = testing::run_door_traced(dir.path(), options, traced, {});
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    EXPECT_EQ(run.run.status, c.status) << run.run.output;
    EXPECT_EQ(dir.read("quorv.dat"), c.new_table_in_place ? lord + test_caller_new : lord);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quorv-new")) << entry.path();
    std::vector<std::string> messages = log.messages();
    if (!*c.logged) {
      EXPECT_TRUE(messages.empty()) << messages[0];
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.logged), std::string::npos) << messages[0];
  }
}

// A table that comes to the name while the run renames a table in waiting
// there (left by a run killed between another interpreter's delete and
// rename) is not replaced: the run updates the table that came, and the
// one that waited goes, as a quorv.tmp beside a table always does. So also
// where the file system has no rename that refuses to replace: the tracer
// answers that rename with EINVAL, as bindfs does, and the run is held at
// its other way to rename.
TEST(HostConditionsEndToEnd, ATableThatComesDuringTheRenameOfATableInWaitingIsKept) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  for (bool no_replace_refused : {false, true}) {
    // The rename, or where it is refused the call after its refusal.
    auto renaming_the_table_in_waiting = [=](const testing::StoppedCall& call) {
      return ((call.name == "renameat2" && !no_replace_refused) || call.name == "link" ||
              call.name == "linkat" || call.name == "rename" || call.name == "renameat") &&
             call.file.find("quorv.tmp") != std::string::npos;
    };
    SCOPED_TRACE(no_replace_refused ? "the no-replace rename refused" : "the no-replace rename");
    ScratchDirectory dir;
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    dir.write("quorv.tmp", lord);
    ::chmod((dir / "quorv.tmp").c_str(), 0644);
    const std::string sysop_table = "Written By The Sysop   0      0      0      1     \r\n";
    testing::TracedRun traced;
    if (no_replace_refused) traced.refused = {{"renameat2", EINVAL}};
    traced.stop_at = renaming_the_table_in_waiting;
    testing::StoppedRun run;
    try {
      run = testing::run_door_traced(dir.path(), {}, traced, [&](const testing::StoppedCall&) {
        dir.write("sysop.tmp", sysop_table);
        fs::rename(dir / "sysop.tmp", dir / "quorv.dat");
      });
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    ASSERT_TRUE(run.stop) << run.run.output;
    EXPECT_EQ(run.run.status, 0) << run.run.output;
    EXPECT_EQ(dir.read("quorv.dat"), sysop_table + test_caller_new);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// A file system in user space (bindfs) answers "no such file" to an open
// of a name another program renames a file over at that moment: a name
// the run's listing holds is looked up and opened once more before the
// table counts as missing. (strace answers the table's first open so.)
TEST(HostConditionsEndToEnd, ATablesOpenThatMeetsAFleetingNotFoundIsAskedAgain) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  lay_out_one_caller_table(dir);
  DoorOptions options;
  options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-P", "./quorv.dat",
                      "-e", "trace=openat", "-e", "inject=openat:error=ENOENT:when=1"};
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
}

// A run of the door on a terminal of its own, up to its key prompt.
class RunAtItsPrompt {
 public:
  RunAtItsPrompt(const ScratchDirectory& dir, std::vector<std::string> words,
                 std::vector<std::string> environment) {
    // A sanitizer build's leak check cannot run while the door is traced,
    // and would end a run that ends by itself with a status of its own.
    if (!words.empty()) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const std::string& word : testing::door_command()) words.push_back(word);
    environment.push_back("TERM=dumb");  // plain lines: the door asks the terminal nothing
    std::vector<char*> argv, envp;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string directory = dir.path().string();
    child_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (child_ == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(120);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(122);
    }
  }
  ~RunAtItsPrompt() {
    if (child_ > 0 && !ended_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
  }
  // Reads what the door shows until the key prompt; false when it ends or
  // does not come within the time.
  bool at_the_prompt() {
    for (int tries = 0; tries < 1000 && shown_.find("Hit any key") == std::string::npos; ++tries) {
      pollfd ready{terminal_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      char bytes[1024];
      const ssize_t got = ::read(terminal_, bytes, sizeof bytes);
      if (got <= 0) return false;
      shown_.append(bytes, static_cast<std::size_t>(got));
    }
    return shown_.find("Hit any key") != std::string::npos;
  }
  // Sends the signal and waits for the door's end: its exit status, or
  // 1000 + the signal that ended it.
  int ended_by(int signal) {
    ::usleep(400'000);  // the prompt's pause, then its wait
    // The door, also where a tracer started it (its one child).
    pid_t door = child_;
    std::ifstream children("/proc/" + std::to_string(child_) + "/task/" +
                           std::to_string(child_) + "/children");
    if (pid_t traced = 0; children >> traced) door = traced;
    ::kill(door, signal);
    int status = 0;
    for (int tries = 0; tries < 500 && ::waitpid(child_, &status, WNOHANG) == 0; ++tries)
      ::usleep(10'000);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  const std::string& shown() const { return shown_; }

 private:
  pid_t child_ = -1;
  int terminal_ = -1;
  bool ended_ = false;
  std::string shown_;
};

// A signal that ends the door at its key prompt, after the run let its
// turn go, removes nothing that stands at quorv.tmp then: another node's
// new table may be there. So after an error whose clean-up found another
// program's file in the place of its unfinished new table, and after the
// run put its new table in place itself (its interpreter lost both).
TEST(HostConditionsEndToEnd, ASignalAtTheKeyPromptRemovesNothingOfAnotherRun) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const std::string others_file = "another node's new table, being written\r\n";
  // An error in the copy (a line too long), while the run is held at its
  // new table's sync another program puts its own file at quorv.tmp.
  {
    SCOPED_TRACE("after an error");
    ScratchDirectory dir;
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    const std::string table = lord + std::string(40'000, 'x') + "\r\n";
    dir.write("quorv.dat", table);
    RunAtItsPrompt run(dir,
                       {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                        "inject=fsync:delay_enter=1500000:when=1"},
                       {"PATH=/usr/bin:/bin"});
    for (int tries = 0; tries < 500 && !dir.exists("quorv.tmp"); ++tries) ::usleep(2000);
    ::usleep(500'000);
    dir.write("prepared", others_file);
    fs::rename(dir / "prepared", dir / "quorv.tmp");
    ASSERT_TRUE(run.at_the_prompt()) << run.shown();
    EXPECT_NE(run.shown().find("Illegal function call"), std::string::npos) << run.shown();
    // A hang-up at the prompt ends the wait: the door ends with its status.
    EXPECT_EQ(run.ended_by(SIGHUP), 5);
    EXPECT_EQ(dir.read("quorv.dat"), table);
    EXPECT_TRUE(dir.exists("quorv.tmp") && dir.read("quorv.tmp") == others_file);
  }
  // The run's interpreter deleted both tables: it writes its new table
  // again and puts it in place, and ends 75; at its prompt another node's
  // run has begun its own new table.
  {
    SCOPED_TRACE("after the table was put back");
    ScratchDirectory dir;
    lay_out_one_caller_table(dir);
    dir.write("interpreter", "#!/bin/sh\ncase \"$2\" in\n  del*) rm quorv.dat quorv.tmp ;;\nesac\n");
    fs::permissions(dir / "interpreter", fs::perms::owner_all);
    RunAtItsPrompt run(dir, {},
                       {"PATH=/usr/bin:/bin", "COMSPEC=" + (dir / "interpreter").string()});
    ASSERT_TRUE(run.at_the_prompt()) << run.shown();
    EXPECT_NE(run.shown().find("Path/File access error"), std::string::npos) << run.shown();
    dir.write("quorv.tmp", others_file);
    EXPECT_EQ(run.ended_by(SIGTERM), 1000 + SIGTERM);
    EXPECT_EQ(dir.read("quorv.dat"), lord + test_caller_new);
    EXPECT_TRUE(dir.exists("quorv.tmp") && dir.read("quorv.tmp") == others_file);
  }
}

}  // namespace
}  // namespace quorvel
