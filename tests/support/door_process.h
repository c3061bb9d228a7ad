#pragma once
// Runs the real door in a scratch directory, the way a BBS would: its own
// session without a terminal, standard input from /dev/null and standard
// output to a file.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// A scratch directory, removed again with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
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
};

struct DoorOptions {
  std::vector<std::string> arguments;
  std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
  // Run as an unprivileged user (nobody), so that permissions hold even
  // when the tests run as root.
  bool unprivileged = false;
};

DoorRun run_door(const std::filesystem::path& directory, const DoorOptions& options);

// A DOOR.SYS with the three lines the door uses and fillers elsewhere.
std::string drop_file(const std::string& name, const std::string& calls,
                      const std::string& messages, int lines = 52,
                      const std::string& line_end = "\r\n");

}  // namespace quorvel::testing
