#pragma once
// Runs the real door in a scratch directory, the way a BBS would: its own
// session without a terminal, standard input from /dev/null and standard
// output to a file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// How a scratch directory is named. A DOS name (eight characters) keeps
// the whole path in DOS names where the temporary directory's are (/tmp):
// the door then lists no directory above its own, and makes the same
// system calls whatever else the temporary directory holds at the time.
enum class ScratchName { long_name, dos_name };

// A scratch directory, removed again with everything in it.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(ScratchName name = ScratchName::long_name);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

struct DoorRun {
  int status = -1;     // the exit status
  std::string output;  // what reached standard output
  long peak_memory_kib = 0;  // the run's largest resident size
};

struct DoorOptions {
  std::vector<std::string> arguments;
  std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
  // Run as an unprivileged user (nobody), so that permissions hold even
  // when the tests run as root.
  bool unprivileged = false;
  // The door to run: the door itself, or brief_wait_door, which gives up on
  // a busy table after 1.5 s instead of 30 s.
  std::string program = QUORV14_BINARY;
  // Words put before the door's own (a tracer that starts it).
  std::vector<std::string> launcher;
  // Start the door with standard input, output and error closed, as some
  // daemons do.
  bool standard_handles_closed = false;
  // A file-size limit for the run (0: none), which the door meets as a full
  // disk.
  std::size_t file_size_limit = 0;
  // The door is traced from its start by the thread that starts it
  // (PTRACE_TRACEME), and stops at its exec for that tracer (Linux only).
  bool traced = false;
};

inline const std::string brief_wait_door = QUORV14_BRIEF_WAIT_BINARY;

// A door started and not yet waited for; several may run at once.
struct StartedDoor {
  int pid = -1;
  std::filesystem::path output_file;
  std::shared_ptr<void> keep_alive;  // what the run needs until it ends
};

// The words that start the door at this path: first the runner prefix that
// the environment variable QUORVEL_DOOR_RUNNER holds, split at spaces (the
// emulator of a cross build, such as "/usr/bin/qemu-aarch64"; its first
// word an absolute path), then the path.
std::vector<std::string> door_command(const std::string& door = QUORV14_BINARY);

// Whether the tests run under a cross build's emulator. qemu-user runs the
// child of posix_spawn as a plain fork, so the child's failure to start a
// program never reaches the parent: a program that cannot be started looks
// started there, though not on the machine itself.
bool under_emulator();

DoorRun run_door(const std::filesystem::path& directory, const DoorOptions& options);
// Starts the door and returns at once; wait_for_door ends it.
StartedDoor start_door(const std::filesystem::path& directory, const DoorOptions& options,
                       const std::string& output_name = "");
DoorRun wait_for_door(const StartedDoor& door);
// The run of a started door whose end was already waited for (by a tracer),
// from the status the wait gave.
DoorRun ended_door(const StartedDoor& door, int wait_status, long peak_memory_kib = 0);

// A DOOR.SYS with the three lines the door uses and fillers elsewhere.
std::string drop_file(const std::string& name, const std::string& calls,
                      const std::string& messages, int lines = 52,
                      const std::string& line_end = "\r\n");

}  // namespace quorvel::testing
