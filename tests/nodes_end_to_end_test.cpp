// Several BBS nodes running the real door at once on one ratio table: runs
// take turns, so no run loses or mixes another's update.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/door_process.h"
#include "tests/support/system_call_stop.h"

namespace quorvel {
namespace {

using testing::DoorOptions;
using testing::DoorRun;
using testing::drop_file;
using testing::run_door;
using testing::ScratchDirectory;

std::string fit(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// The record of a caller whose drop file gives no messages.
std::string record_without_messages(const std::string& name, const std::string& calls) {
  return fit(name, 22) + " 0      0      0      " + fit(calls, 6);
}

// A table of other callers, none of whom is a node caller below.
std::vector<std::string> other_callers(int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n)
    lines.push_back(record_without_messages("Other Caller " + std::to_string(n),
                                            std::to_string(n)));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) (bytes += line) += "\r\n";
  return bytes;
}

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool has_report(const DoorRun& run) { return run.output.find(" in module QUORV14 ") != std::string::npos; }

// Waits, within a generous bound, until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool is_stopped(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

// Rounds of the node test; `make stress` asks for many more.
int stress_rounds() {
  const char* rounds = std::getenv("QUORVEL_STRESS_ROUNDS");
  return rounds ? std::max(1, std::atoi(rounds)) : 4;
}

// Eight nodes start the door at the same moment, each for its own caller,
// round after round, on a table of thousands of other callers. Every run
// ends 0, every other caller's line stays in its place, and each node
// caller's latest record stands exactly once.
TEST(Nodes, EightRunsAtOnceLoseNothing) {
  constexpr int nodes = 8;
  const std::vector<std::string> others = other_callers(3000);
  ScratchDirectory dir;
  dir.write("quorv.dat", joined(others));
  const int rounds = stress_rounds();
  for (int round = 1; round <= rounds; ++round) {
    std::set<std::string> latest;
    std::vector<testing::StartedDoor> started;
    for (int node = 1; node <= nodes; ++node) {
      const std::string name = "Node " + std::to_string(node) + " Caller";
      const std::string calls = std::to_string(round * 10 + node);
      dir.write("node" + std::to_string(node) + ".sys", drop_file(name, calls, ""));
      latest.insert(record_without_messages(name, calls));
    }
    for (int node = 1; node <= nodes; ++node) {
      DoorOptions options;
      options.arguments = {"node" + std::to_string(node) + ".sys"};
      started.push_back(testing::start_door(dir.path(), options, "-node" + std::to_string(node)));
    }
    for (const testing::StartedDoor& door : started) {
      DoorRun run = testing::wait_for_door(door);
      ASSERT_EQ(run.status, 0) << "round " << round << "\n" << run.output;
      ASSERT_FALSE(has_report(run)) << run.output;
    }
    ASSERT_TRUE(dir.exists("quorv.dat")) << "round " << round;
    const std::vector<std::string> table = lines_of(dir.read("quorv.dat"));
    ASSERT_EQ(table.size(), others.size() + nodes) << "round " << round;
    ASSERT_TRUE(std::equal(others.begin(), others.end(), table.begin())) << "round " << round;
    EXPECT_EQ(std::set<std::string>(table.begin() + others.size(), table.end()), latest)
        << "round " << round;
    EXPECT_FALSE(dir.exists("quorv.tmp")) << "round " << round;
  }
}

// A run killed while it puts its new table in place, by its tracer at the
// rename: with the door's own commands, the delete and the rename are one
// step, so the old table stands whole, and the next run removes what was
// left beside it and makes its own update. With an interpreter of the
// host's that is killed between its delete and its rename, the new table
// is left in quorv.tmp alone; the next run puts it in place and ends 0 with
// the whole table and its own record.
TEST(Nodes, ARunKilledAtItsRenameCostsTheNextRunNothing) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> others = other_callers(3000);
  const std::string first = record_without_messages("First Caller", "11");
  const std::string second = record_without_messages("Second Caller", "22");
  for (bool own_commands : {true, false}) {
    SCOPED_TRACE(own_commands ? "the door's own commands" : "an interpreter of the host's");
    ScratchDirectory dir;
    dir.write("quorv.dat", joined(others));
    dir.write("quorv.lck", "");  // made by an earlier run (its link is not the rename's)
    dir.write("first.sys", drop_file("First Caller", "11", ""));
    dir.write("second.sys", drop_file("Second Caller", "22", ""));
    dir.write("interpreter",
              "#!/bin/sh\ncase \"$2\" in\n  del*) rm quorv.dat ;;\n  ren*) mv quorv.tmp quorv.dat ;;\nesac\n");
    std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);

    DoorOptions killed;
    killed.launcher = {strace, "-f", "-qq", "-o", "/dev/null",
                       "-e", "inject=renameat2,renameat,rename,link,linkat:signal=KILL"};
    killed.arguments = {"first.sys"};
    if (!own_commands)
      killed.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
    DoorRun run = run_door(dir.path(), killed);
    // (With the host's interpreter its mv is killed, and then the door at
    // its own rename, as it puts the new table in place itself.)
    ASSERT_EQ(run.status, 1000 + SIGKILL) << run.output;
    if (own_commands) {
      ASSERT_EQ(dir.read("quorv.dat"), joined(others));
    } else {
      ASSERT_FALSE(dir.exists("quorv.dat"));
      ASSERT_EQ(dir.read("quorv.tmp"), joined(others) + first + "\r\n");
    }

    DoorOptions next;
    next.arguments = {"second.sys"};
    DoorRun finished = run_door(dir.path(), next);
    EXPECT_EQ(finished.status, 0) << finished.output;
    EXPECT_FALSE(has_report(finished)) << finished.output;
    EXPECT_EQ(dir.read("quorv.dat"),
              joined(others) + (own_commands ? "" : first + "\r\n") + second + "\r\n");
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// A run stopped while it holds the turn, between its delete and its rename
// (its interpreter stops it there), makes another run give up: that run
// ends with "Permission denied" and leaves the files as they are. Let go,
// the stopped run finishes its update. A program its interpreter left
// running holds the turn too (it inherited the lock file, so that the turn
// lasts as long as anything started for the commands may still change the
// table): a later run gives up while it runs, and gets the turn once it
// has ended.
TEST(Nodes, ARunStoppedHoldingTheTurnMakesAnotherGiveUp) {
  ScratchDirectory dir;
  const std::string lord = record_without_messages("Lord Of The Late Night", "1000");
  dir.write("quorv.dat", lord + "\r\n");
  dir.write("first.sys", drop_file("First Caller", "11", ""));
  dir.write("second.sys", drop_file("Second Caller", "22", ""));
  dir.write("third.sys", drop_file("Third Caller", "33", ""));
  dir.write("interpreter",
            "#!/bin/sh\n"
            "case \"$2\" in\n"
            "'del quorv.dat') rm quorv.dat\n"
            "  sleep 60 </dev/null >/dev/null 2>&1 & echo $! > lingering.pid\n"
            "  kill -STOP $PPID ;;\n"
            "'ren quorv.tmp quorv.dat') mv quorv.tmp quorv.dat ;;\n"
            "esac\n");
  std::filesystem::permissions(dir / "interpreter", std::filesystem::perms::owner_all);
  const std::string first_table =
      lord + "\r\n" + record_without_messages("First Caller", "11") + "\r\n";

  DoorOptions holding;
  holding.arguments = {"first.sys"};
  holding.environment.push_back("COMSPEC=" + (dir / "interpreter").string());
  testing::StartedDoor first = testing::start_door(dir.path(), holding, "-first");
  // Whatever fails below, the stopped run does not outlive the test.
  std::shared_ptr<void> end_first(nullptr, [&first](void*) {
    if (first.pid <= 0) return;
    ::kill(first.pid, SIGKILL);
    ::waitpid(first.pid, nullptr, 0);
  });
  ASSERT_TRUE(eventually([&] { return is_stopped(first.pid); }));
  ASSERT_FALSE(dir.exists("quorv.dat"));

  DoorOptions brief;
  brief.program = testing::brief_wait_door;
  brief.arguments = {"second.sys"};
  DoorRun second = run_door(dir.path(), brief);
  EXPECT_EQ(second.status, 70) << second.output;
  EXPECT_NE(second.output.find("\r\nPermission denied in module QUORV14  at address "),
            std::string::npos)
      << second.output;
  EXPECT_FALSE(dir.exists("quorv.dat"));
  EXPECT_EQ(dir.read("quorv.tmp"), first_table);

  ::kill(first.pid, SIGCONT);
  DoorRun first_run = testing::wait_for_door(first);
  first.pid = -1;
  EXPECT_EQ(first_run.status, 0) << first_run.output;
  EXPECT_EQ(dir.read("quorv.dat"), first_table);
  EXPECT_FALSE(dir.exists("quorv.tmp"));

  const int lingering = std::atoi(dir.read("lingering.pid").c_str());
  ASSERT_GT(lingering, 0);
  EXPECT_EQ(::kill(lingering, 0), 0) << "the interpreter's program is still running";
  brief.arguments = {"third.sys"};
  DoorRun waited = run_door(dir.path(), brief);
  EXPECT_EQ(waited.status, 70) << waited.output;
  EXPECT_EQ(dir.read("quorv.dat"), first_table);
  ::kill(lingering, SIGKILL);
  // Ended once gone or a zombie (whose descriptors are closed).
  ASSERT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(lingering) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  }));
  DoorRun third = run_door(dir.path(), brief);
  EXPECT_EQ(third.status, 0) << third.output;
  EXPECT_EQ(dir.read("quorv.dat"),
            first_table + record_without_messages("Third Caller", "33") + "\r\n");
}

// The lock file belongs to the directory's users. One this run may not
// write is no turn: the run ends before it opens the table.
TEST(Nodes, ALockFileThatMayNotBeWrittenEndsTheRunBeforeTheTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the lock file to another user";
  ScratchDirectory dir;
  const std::string table = record_without_messages("Lord Of The Late Night", "1000") + "\r\n";
  dir.write("quorv.dat", table);
  dir.write("quorv.lck", "");
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  ::chmod((dir / "quorv.lck").c_str(), 0444);
  ::chmod((dir / "quorv.dat").c_str(), 0666);
  ::chmod(dir.path().c_str(), 01777);
  DoorOptions options;
  options.unprivileged = true;
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_NE(run.output.find("\r\nPath/File access error in module QUORV14  at address "),
            std::string::npos)
      << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), table);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}


// ---- another program at the lock file ---------------------------------------

namespace fs = std::filesystem;

// What another program does to quorv.lck, again and again while the nodes
// run: each leaves the name to the next run's lock file afterwards.
struct LockAttack {
  const char* what;
  void (*once)(const fs::path& dir);
};

void remove_lock_file(const fs::path& dir) { ::unlink((dir / "quorv.lck").c_str()); }

const LockAttack lock_attacks[] = {
    {"removed", remove_lock_file},
    {"renamed away",
     [](const fs::path& dir) {
       std::rename((dir / "quorv.lck").c_str(), (dir.parent_path() / "moved.lck").c_str());
     }},
    {"replaced by a new file",
     [](const fs::path& dir) {
       std::FILE* made = std::fopen((dir.parent_path() / "new.lck").c_str(), "we");
       if (made) std::fclose(made);
       std::rename((dir.parent_path() / "new.lck").c_str(), (dir / "quorv.lck").c_str());
     }},
    {"a directory for a moment",
     [](const fs::path& dir) {
       remove_lock_file(dir);
       if (::mkdir((dir / "quorv.lck").c_str(), 0755) != 0) return;
       std::this_thread::sleep_for(std::chrono::milliseconds(1));
       ::rmdir((dir / "quorv.lck").c_str());
     }},
    {"a FIFO for a moment",
     [](const fs::path& dir) {
       remove_lock_file(dir);
       if (::mkfifo((dir / "quorv.lck").c_str(), 0666) != 0) return;
       std::this_thread::sleep_for(std::chrono::milliseconds(1));
       remove_lock_file(dir);
     }},
    {"a symbolic link for a moment",
     [](const fs::path& dir) {
       remove_lock_file(dir);
       if (::symlink("../elsewhere.lck", (dir / "quorv.lck").c_str()) != 0) return;
       std::this_thread::sleep_for(std::chrono::milliseconds(1));
       remove_lock_file(dir);
     }},
};

// The table as it stands. (A file system in user space, bindfs, can fail
// an open of a name another program renames a file over at that moment:
// the open is tried again.)
std::string table_now(const ScratchDirectory& scratch) {
  for (int tries = 0;; ++tries) {
    std::ifstream in(scratch / "door/quorv.dat", std::ios::binary);
    if (in || tries == 100) return {std::istreambuf_iterator<char>(in), {}};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The node callers' lines of a table, by name.
std::map<std::string, std::vector<std::string>> node_lines(const std::string& table) {
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& line : lines_of(table))
    if (line.starts_with("Node ")) found[line.substr(0, 22)].push_back(line);
  return found;
}

// Eight nodes update one table round after round on a slow disk (each
// sync held 3 ms), while another program takes the lock file away or puts
// something else at its name, again and again. Every run that ends 0 has
// its caller's record stay until that caller's next run; no run ends with
// "File not found" (the table stands throughout); every other caller's
// line stays; a run that fails ends with a numbered error: 70 (its turn
// lost or not had) or 75 (no lock file to be had at the name).
TEST(Nodes, ALockFileTakenAwayOrReplacedCostsNoFinishedUpdate) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  // Eight threads starting traced doors while another changes the lock
  // file: under the emulator a child forked so has hung in the emulator
  // itself, before it ran the door.
  if (testing::under_emulator()) GTEST_SKIP() << "the emulator cannot fork traced doors from threads";
  constexpr int nodes = 8;
  const int runs = 5 * stress_rounds() / 4 + 1;
  const std::vector<std::string> others = other_callers(200);
  for (const LockAttack& attack : lock_attacks) {
    SCOPED_TRACE(std::string("the lock file ") + attack.what);
    ScratchDirectory scratch;
    const fs::path dir = scratch / "door";
    fs::create_directory(dir);
    scratch.write("door/quorv.dat", joined(others));

    std::atomic<bool> attacking{true};
    std::atomic<long> attacks{0};
    std::thread attacker([&] {
      while (attacking) {
        attack.once(dir);
        ++attacks;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });

    std::mutex reported;
    std::vector<std::string> failures;
    std::map<int, int> statuses;
    auto node = [&](int number) {
      const std::string name = fit("Node " + std::to_string(number) + " Caller", 22);
      std::optional<std::string> finished;  // the record of the latest run that ended 0
      std::set<std::string> possible;       // what the table may hold for the caller now
      auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(reported);
        failures.push_back("node " + std::to_string(number) + ": " + what);
      };
      for (int run = 1; run <= runs; ++run) {
        const std::string calls = std::to_string(run * 10 + number);
        const std::string drop = "node" + std::to_string(number) + ".sys";
        scratch.write("door/" + drop, drop_file(name, calls, ""));
        DoorOptions options;
        options.program = testing::brief_wait_door;
        options.arguments = {drop};
        options.launcher = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                            "-e", "inject=fsync:delay_enter=3000"};
        const DoorRun done =
            testing::wait_for_door(testing::start_door(dir, options, "-" + drop));
        {
          std::lock_guard<std::mutex> hold(reported);
          ++statuses[done.status];
        }
        if (done.status == 53)
          fail("run " + std::to_string(run) + " ended 53 while the table stood\n" + done.output);
        const std::string record = record_without_messages(name, calls);
        // A run that fails may still have put its own table in place (it
        // says so with 75), never another's.
        if (done.status == 0) {
          finished = record;
          possible = {record};
        } else {
          possible.insert(record);
          if (done.status != 70 && done.status != 75)
            fail("run " + std::to_string(run) + " ended " + std::to_string(done.status) + "\n" +
                 done.output);
        }
        // Before this caller's next run, the table holds its latest
        // finished record (or that of a failed run that put its table in
        // place since), once.
        const std::vector<std::string> held = node_lines(table_now(scratch))[name];
        if (finished && (held.size() != 1 || !possible.contains(held[0])))
          fail("after run " + std::to_string(run) + " (status " + std::to_string(done.status) +
               ") the table holds " + std::to_string(held.size()) + " line(s) of the caller" +
               (held.empty() ? std::string() : ", \"" + held[0] + "\"") + ", not \"" +
               *finished + "\"");
      }
    };
    std::vector<std::thread> running;
    for (int number = 1; number <= nodes; ++number) running.emplace_back(node, number);
    for (std::thread& done : running) done.join();
    attacking = false;
    attacker.join();

    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    const std::vector<std::string> table = lines_of(table_now(scratch));
    ASSERT_GE(table.size(), others.size());
    EXPECT_TRUE(std::equal(others.begin(), others.end(), table.begin()));
    EXPECT_EQ(statuses.count(53), 0u);
    EXPECT_GT(statuses[0], 0) << "no run got through";
    std::string counts;
    // Appended piece by piece: GCC 12 at -O3 sees an overlap in a chain of +.
    for (const auto& [status, count] : statuses)
      ((((counts += ' ') += std::to_string(count)) += " x ") += std::to_string(status)) += ';';
    std::printf("the lock file %s %ld times: runs ended%s\n", attack.what, attacks.load(),
                counts.c_str());
  }
}

// A run held at its last sync before the commands while the lock file is
// removed and another run comes and finishes its update: once let go, the
// first run has lost its turn, and replaces nothing. The other run's
// record stays; the first run ends 70, and its new table is gone.
TEST(Nodes, ARunThatLostItsTurnPutsNothingInPlace) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  for (bool own_commands : {true, false}) {
    SCOPED_TRACE(own_commands ? "the door's own commands" : "an interpreter of the host's");
    ScratchDirectory scratch;
    const fs::path dir = scratch / "door";
    fs::create_directory(dir);
    const std::string lord = record_without_messages("Lord Of The Late Night", "1000");
    scratch.write("door/quorv.dat", lord + "\r\n");
    scratch.write("door/first.sys", drop_file("First Caller", "11", ""));
    scratch.write("door/second.sys", drop_file("Second Caller", "22", ""));
    scratch.write("interpreter",
                  "#!/bin/sh\ncase \"$2\" in\n  del*) rm quorv.dat ;;\n  ren*) mv quorv.tmp quorv.dat ;;\nesac\n");
    fs::permissions(scratch / "interpreter", fs::perms::owner_all);
    DoorOptions held;
    held.arguments = {"first.sys"};
    if (!own_commands) held.environment.push_back("COMSPEC=" + (scratch / "interpreter").string());
    testing::TracedRun at_last_sync;
    at_last_sync.stop_at = testing::nth_call("fsync", 1, ".");
    DoorRun second;
    testing::StoppedRun first;
    try {
      first = testing::run_door_traced(dir, held, at_last_sync, [&](const testing::StoppedCall&) {
        ASSERT_TRUE(fs::exists(dir / "quorv.tmp"));
        remove_lock_file(dir);
        DoorOptions other;
        other.program = testing::brief_wait_door;
        other.arguments = {"second.sys"};
        second = testing::wait_for_door(testing::start_door(dir, other, "-second"));
      });
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    ASSERT_TRUE(first.stop) << first.run.output;
    const std::string second_table =
        lord + "\r\n" + record_without_messages("Second Caller", "22") + "\r\n";
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(first.run.status, 70) << first.run.output;
    EXPECT_NE(first.run.output.find("\r\nPermission denied in module QUORV14  at address "),
              std::string::npos)
        << first.run.output;
    EXPECT_EQ(scratch.read("door/quorv.dat"), second_table);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "quorv.tmp")));
    EXPECT_TRUE(fs::is_regular_file(dir / "quorv.lck"));
  }
}

}  // namespace
}  // namespace quorvel
