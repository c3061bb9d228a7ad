// The real door on inputs a BBS or a careless sysop may hand it: each run
// ends with a numbered error or the right table, never a hang, and the
// table is never lost.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <regex>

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

const std::string table = "Lord Of The Late Night 0      333.33 3      1000  \r\n";
// What follows the name field in the record of 250 calls and 40 messages.
const std::string figures = " 16     6.25   40     250   ";

std::string name_field(std::string name) {
  name.resize(22, ' ');
  return name;
}

std::string report_line(const std::string& output) {
  static const std::regex report("\r\n([^\r\n]*) in module QUORV14  at address "
                                 "[0-9A-F]{4}:[0-9A-F]{4}\r\n$");
  std::smatch found;
  return std::regex_search(output, found, report) ? found[1].str() : "(no report)";
}

DoorRun run_with_drop_file(const ScratchDirectory& dir, const std::string& path) {
  DoorOptions options;
  options.arguments = {path};
  return run_door(dir.path(), options);
}

// A line longer than the longest text (32,766 bytes) ends the run with
// "Illegal function call" wherever it stands in the table: at its start,
// inside the host's read-ahead, across the edge of one, or as the
// caller's; one of exactly 32,766 bytes is copied as it is.
TEST(DoorBadInput, ATableLineTooLongIsRefusedWhereverItStands) {
  struct Case { const char* what; std::size_t before; std::size_t length; int status; };
  const Case cases[] = {
      {"first", 0, 40000, 5},
      {"after 600 bytes", 600, 40000, 5},
      {"across the 128 KiB edge", 128 * 1024 - 1000, 40000, 5},
      {"of exactly 32,767 bytes", 600, 32767, 5},
      {"of exactly 32,766 bytes", 600, 32766, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    std::string lines;
    while (lines.size() < c.before) lines += "a line of free text, 32 bytes\r\n";
    lines.resize(c.before);
    if (c.before >= 2) lines.replace(c.before - 2, 2, "\r\n");
    const std::string long_line(c.length, 'x');
    const std::string old_table = lines + long_line + "\r\n" + table;
    dir.write("quorv.dat", old_table);
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    DoorRun run = run_door(dir.path(), {});
    EXPECT_EQ(run.status, c.status) << report_line(run.output);
    EXPECT_EQ(dir.read("quorv.dat"), c.status == 0 ? old_table + name_field("TEST CALLER") +
                                                           figures + "\r\n"
                                                     : old_table);
    EXPECT_FALSE(dir.exists("quorv.tmp"));
  }
}

// No drop file keeps a run reading: only its first 150 lines are read,
// and a line may take at most a mebibyte, the NULs that are dropped
// included. (Sparse files of a tebibyte take no room on the disk.)
TEST(DoorBadInput, NoDropFileKeepsTheRunReading) {
  struct Case { const char* what; std::string head; int status; };
  const Case cases[] = {
      {"150 lines, then a tebibyte", drop_file("TEST CALLER", "250", "40", 150), 0},
      {"a tebibyte of NULs", "", 5},
      {"a name line of NULs", drop_file("TEST CALLER", "250", "40", 9), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.write("quorv.dat", table);
    dir.write("huge.sys", c.head);
    fs::resize_file(dir / "huge.sys", std::uintmax_t{1} << 40);
    DoorRun run = run_with_drop_file(dir, "huge.sys");
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(dir.read("quorv.dat"),
              c.status == 0 ? table + name_field("TEST CALLER") + figures + "\r\n" : table);
    if (c.status != 0) {
      EXPECT_EQ(report_line(run.output), "Illegal function call");
    }
  }
}

// A drop-file path that names a FIFO, a socket or a device would have the
// door wait for a writer or read for ever; it is refused at once.
TEST(DoorBadInput, ADropFileThatIsNoFileIsRefusedAtOnce) {
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  ASSERT_EQ(::mkfifo((dir / "fifo.sys").c_str(), 0644), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Bound by its name in the directory: a socket's path holds at most 107
  // bytes, and a scratch directory on a mounted image can be longer.
  std::strncpy(address.sun_path, "socket.sys", sizeof address.sun_path - 1);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const int bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  fs::current_path(previous);
  ASSERT_EQ(bound, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  fs::create_directories(dir / "door.dir");
  struct Case {
    std::string path;
    int status;
    const char* report;
  };
  const Case cases[] = {
      {"fifo.sys", 68, "Device unavailable"},
      {"socket.sys", 68, "Device unavailable"},
      {"/dev/zero", 68, "Device unavailable"},
      {"/dev/urandom", 68, "Device unavailable"},
      {"/dev/tty", 68, "Device unavailable"},
      {"door.dir", 75, "Path/File access error"},
  };
  for (const Case& c : cases) {
    DoorRun run = run_with_drop_file(dir, c.path);
    EXPECT_EQ(run.status, c.status) << c.path << "\n" << run.output;
    EXPECT_EQ(report_line(run.output), c.report) << c.path;
    EXPECT_EQ(dir.read("quorv.dat"), table) << c.path;
    EXPECT_FALSE(dir.exists("quorv.tmp")) << c.path;
  }
  ::close(listener);
}

// Drop files that no BBS writes. Each run ends with a numbered error and
// the table untouched, or with the right table; a drop file of any size
// is read to its end in the memory a small one takes.
TEST(DoorBadInput, DropFilesOfAnyShapeEndCleanly) {
  std::mt19937 random(11);
  std::string noise(64 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  std::string filler;
  while (filler.size() < 10 * 1024 * 1024) filler += "filler line of a drop file far too long\r\n";
  const std::string odd_name = "\x01" "Caf\xE9\t\x1B[31m\x7F\x80\xFF and more bytes";
  struct Case {
    const char* what;
    std::string drop_file;
    int status;  // -1: any numbered error, or 0 with the record appended
    std::string table_after;
  };
  const Case cases[] = {
      {"binary noise", noise, -1, ""},
      {"10 MB", drop_file("TEST CALLER", "250", "40") + filler, 0,
       table + name_field("TEST CALLER") + figures + "\r\n"},
      {"a line of 40,000 bytes", drop_file("TEST CALLER", "250", "40", 20) +
       std::string(40000, 'x') + "\r\n", 5, table},
      {"control bytes and bytes from 0x80 up in the name", drop_file(odd_name, "250", "40"),
       0, table + name_field(odd_name) + figures + "\r\n"},
  };
  ScratchDirectory small;
  small.write("quorv.dat", table);
  small.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  const long small_run_memory = run_door(small.path(), {}).peak_memory_kib;
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("quorv.dat", table);
    dir.write("DOOR.SYS", c.drop_file);
    DoorRun run = run_door(dir.path(), {});
    const std::string after = dir.read("quorv.dat");
    if (c.status == -1 && run.status == 0) {
      // Whatever name the noise gave, its record was appended.
      EXPECT_EQ(after.substr(0, table.size()), table) << c.what;
      EXPECT_EQ(after.size(), table.size() + 52) << c.what;
    } else if (c.status == -1) {
      EXPECT_NE(report_line(run.output), "(no report)") << c.what << "\n" << run.output;
      EXPECT_EQ(after, table) << c.what;
    } else {
      EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
      EXPECT_EQ(after, c.table_after) << c.what;
    }
    EXPECT_FALSE(dir.exists("quorv.tmp")) << c.what;
    EXPECT_LT(run.peak_memory_kib - small_run_memory, 4 * 1024) << c.what;
  }
}

// A table line over the longest a line can be read ends the run before
// anything is replaced; a table of short lines far larger than any memory
// is copied (that case runs under make check-faults, which has the disk).
TEST(DoorBadInput, ATableLineTooLongToReadLeavesTheTable) {
  ScratchDirectory dir;
  const std::string long_line_table = table + std::string(40000, 'y') + "\r\n" + table;
  dir.write("quorv.dat", long_line_table);
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  DoorRun run = run_door(dir.path(), {});
  EXPECT_EQ(run.status, 5) << run.output;
  EXPECT_EQ(report_line(run.output), "Illegal function call");
  EXPECT_EQ(dir.read("quorv.dat"), long_line_table);
  EXPECT_FALSE(dir.exists("quorv.tmp"));
}

// A door directory that its user may write and enter but not list cannot
// be synced; the commands still do their work without a word, as before.
TEST(DoorBadInput, ADoorDirectoryThatCannotBeListedIsUpdatedWithoutComplaint) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  ::chmod((dir / "quorv.dat").c_str(), 0666);
  ::chmod(dir.path().c_str(), 0733);
  DoorOptions options;
  options.unprivileged = true;
  options.arguments = {(dir / "DOOR.SYS").string()};
  DoorRun run = run_door(dir.path(), options);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("error writing"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Access denied"), std::string::npos) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), table + name_field("TEST CALLER") + figures + "\r\n");
}

// A link planted at quorv.tmp in a shared door directory could send the
// table's bytes into any file the door may write. The door removes the
// link itself and makes its new table a new file.
TEST(DoorBadInput, ALinkAtTheTemporaryFileIsRemovedNeverFollowed) {
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  dir.write("victim", "keep me\r\n");
  for (const char* target : {"victim", "created-by-link"}) {
    fs::remove(dir / "quorv.tmp");
    fs::create_symlink(dir / target, dir / "quorv.tmp");
    dir.write("quorv.dat", table);
    DoorRun run = run_door(dir.path(), {});
    EXPECT_EQ(run.status, 0) << target << "\n" << run.output;
    EXPECT_EQ(dir.read("quorv.dat"), table + name_field("TEST CALLER") + figures + "\r\n")
        << target;
    EXPECT_FALSE(fs::is_symlink(dir / "quorv.tmp") || dir.exists("quorv.tmp")) << target;
  }
  EXPECT_EQ(dir.read("victim"), "keep me\r\n");
  EXPECT_FALSE(dir.exists("created-by-link"));
}

}  // namespace
}  // namespace quorvel
