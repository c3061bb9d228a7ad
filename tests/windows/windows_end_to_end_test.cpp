// The Windows door, run as a BBS on Windows runs it, on what only the
// Windows host has: the system's own command interpreter, drive letters,
// read-only files, devices in every directory and the turn through a file
// lock.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "door/banner.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::DoorOptions;
using testing::DoorRun;
using testing::drop_file;
using testing::run_door;
using testing::ScratchDirectory;

const std::string lord = "Lord Of The Late Night 0      333.33 3      1000  ";
const std::string test_caller = "TEST CALLER            16     6.25   40     250   ";

std::string banner() {
  std::string bytes;
  for (std::string_view line : banner_lines) (bytes += line) += "\r\n";
  return bytes;
}

std::string record_without_messages(const std::string& name, const std::string& calls) {
  std::string record = name;
  record.resize(22, ' ');
  std::string count = calls;
  count.resize(6, ' ');
  return record + " 0      0      0      " + count;
}

// The interpreter this Windows names in its own environment.
std::string system_interpreter() {
  char path[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableA("ComSpec", path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : "";
}

// Windows keeps a variable's name as it was set ("ComSpec"); the door
// finds it all the same, and starts what it names.
TEST(WindowsEndToEnd, TheInterpreterComSpecNamesCarriesOutTheCommands) {
  const std::string interpreter = system_interpreter();
  ASSERT_FALSE(interpreter.empty());
  const std::string updated = lord + "\r\n" + test_caller + "\r\n";
  struct Case { std::string entry; int status; std::string table, temporary; };
  const Case cases[] = {
      {"ComSpec=" + interpreter, 0, updated, ""},
      // The new table is no table while the old one stands: it goes.
      {"ComSpec=C:\\NOWHERE\\CMD.EXE", 5, lord + "\r\n", ""},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    dir.write("quorv.dat", lord + "\r\n");
    DoorOptions options;
    options.environment.push_back(c.entry);
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, c.status) << c.entry << "\n" << run.output;
    EXPECT_TRUE(run.output.starts_with(banner())) << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), c.table) << c.entry;
    EXPECT_EQ(dir.read("quorv.tmp"), c.temporary) << c.entry;
  }
}

TEST(WindowsEndToEnd, TheDropFileIsReachedOnAnotherDrive) {
  // The examples are on the build machine's drive, the table on C:.
  const fs::path drop = fs::path(QUORVEL_EXAMPLES) / "crlf" / "DOOR.SYS";
  ASSERT_TRUE(fs::exists(drop)) << drop.string();
  ASSERT_NE(fs::absolute(drop).root_name(), fs::temp_directory_path().root_name());
  ScratchDirectory dir;
  dir.write("quorv.dat", lord + "\r\n");
  DoorOptions options;
  options.arguments = {fs::absolute(drop).string()};
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n" + test_caller + "\r\n");
}

// A read-only table cannot be deleted: it stays, the new table goes, and
// the run says so. NUL is a device in every directory: it is no drop file.
TEST(WindowsEndToEnd, RefusalsLeaveTheTableAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool read_only_table;
    int status;
    std::string temporary;  // what quorv.tmp holds after the run ("" none)
  };
  const Case cases[] = {
      {"read-only table", {}, true, 75, ""},
      {"NUL as the drop file", {"NUL"}, false, 68, ""},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    dir.write("quorv.dat", lord + "\r\n");
    if (c.read_only_table)
      ::SetFileAttributesW((dir / "quorv.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    DoorOptions options;
    options.arguments = c.arguments;
    DoorRun run = run_door(dir.path(), options);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n") << c.what;
    EXPECT_EQ(dir.exists("quorv.tmp"), !c.temporary.empty()) << c.what;
    EXPECT_EQ(dir.read("quorv.tmp"), c.temporary) << c.what;
    ::SetFileAttributesW((dir / "quorv.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Without standard handles (a service's start) the door has nowhere to
// write its banner, and still writes exactly the new table.
TEST(WindowsEndToEnd, WithoutStandardHandlesTheNewTableIsExactlyTheTable) {
  ScratchDirectory dir;
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", lord + "\r\n");
  DoorOptions options;
  options.standard_handles_closed = true;
  DoorRun run = run_door(dir.path(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n" + test_caller + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

TEST(WindowsEndToEnd, RunsAtOnceTakeTurnsAndLoseNothing) {
  constexpr int nodes = 6;
  ScratchDirectory dir;
  dir.write("quorv.dat", lord + "\r\n");
  std::set<std::string> records;
  std::vector<testing::StartedDoor> started;
  for (int node = 1; node <= nodes; ++node) {
    const std::string name = "Node " + std::to_string(node) + " Caller";
    dir.write("node" + std::to_string(node) + ".sys", drop_file(name, std::to_string(node), ""));
    records.insert(record_without_messages(name, std::to_string(node)));
  }
  for (int node = 1; node <= nodes; ++node) {
    DoorOptions options;
    options.arguments = {"node" + std::to_string(node) + ".sys"};
    started.push_back(testing::start_door(dir.path(), options, "-node" + std::to_string(node)));
  }
  for (const testing::StartedDoor& door : started) {
    DoorRun run = testing::wait_for_door(door);
    EXPECT_EQ(run.status, 0) << run.output;
  }
  const std::string table = dir.read("quorv.dat");
  ASSERT_TRUE(table.starts_with(lord + "\r\n")) << table;
  std::set<std::string> found;
  for (std::size_t at = lord.size() + 2; at < table.size(); at += 52)
    found.insert(table.substr(at, 50));
  EXPECT_EQ(found, records) << table;
  EXPECT_EQ(table.size(), (lord.size() + 2) * (nodes + 1)) << table;
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

// Another run holding the turn (here the test, through the same lock) makes
// the door give up after its wait with Permission denied, table untouched.
TEST(WindowsEndToEnd, ATurnHeldElsewhereMakesTheDoorGiveUp) {
  ScratchDirectory dir;
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", lord + "\r\n");
  HANDLE lock = ::CreateFileW((dir / "quorv.lck").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_TRUE(::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
  DoorOptions options;
  options.program = testing::brief_wait_door;
  DoorRun run = run_door(dir.path(), options);
  ::CloseHandle(lock);
  EXPECT_EQ(run.status, 70) << run.output;
  EXPECT_NE(run.output.find("\r\nPermission denied in module QUORV14  at address "),
            std::string::npos)
      << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), lord + "\r\n");
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

}  // namespace
}  // namespace quorvel
