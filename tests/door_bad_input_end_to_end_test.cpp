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

// A drop-file path that names a FIFO, a socket or a device would have the
// door wait for a writer or read for ever; it is refused at once.
TEST(DoorBadInput, ADropFileThatIsNoFileIsRefusedAtOnce) {
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  ASSERT_EQ(::mkfifo((dir / "fifo.sys").c_str(), 0644), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir / "socket.sys").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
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

// A link planted at quorv.tmp in a shared door directory could send the
// table's bytes into any file the door may write. The door refuses it.
TEST(DoorBadInput, ALinkAtTheTemporaryFileIsRefused) {
  ScratchDirectory dir;
  dir.write("quorv.dat", table);
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  dir.write("victim", "keep me\r\n");
  for (const char* target : {"victim", "created-by-link"}) {
    fs::remove(dir / "quorv.tmp");
    fs::create_symlink(dir / target, dir / "quorv.tmp");
    DoorRun run = run_door(dir.path(), {});
    EXPECT_EQ(run.status, 75) << target << "\n" << run.output;
    EXPECT_EQ(report_line(run.output), "Path/File access error") << target;
    EXPECT_EQ(dir.read("quorv.dat"), table) << target;
    EXPECT_TRUE(fs::is_symlink(dir / "quorv.tmp")) << target;
  }
  EXPECT_EQ(dir.read("victim"), "keep me\r\n");
  EXPECT_FALSE(dir.exists("created-by-link"));
}

}  // namespace
}  // namespace quorvel
