#pragma once
// The process's working directory, which a run never changes: as the host
// and as DOS name it, and its own descriptor.

#include <optional>
#include <string>
#include <vector>

namespace quorvel::host {

// The process's working directory, taken once: a run never changes it.
// Paths under it are reached from it (host paths beginning with "."), so
// that it is always itself, whatever its name and its parents become.
struct WorkingDirectory {
  std::string host_path;                // as the host names it
  std::vector<std::string> components;  // its host names from the root
  std::string dos_path;  // in DOS form, without drive and first backslash
  static std::optional<WorkingDirectory> taken();
  // A host directory as resolve makes it, named as the sysop knows it.
  std::string shown(const std::string& directory) const;
};

// The working directory's own descriptor, opened at its first use and
// kept for the run: the directory is listed and synced through it.
class WorkingDescriptor {
 public:
  WorkingDescriptor() = default;
  ~WorkingDescriptor();
  WorkingDescriptor(const WorkingDescriptor&) = delete;
  WorkingDescriptor& operator=(const WorkingDescriptor&) = delete;
  // The descriptor, or -1 with errno (a directory that may not be read).
  int get();
  // The names in the working directory, as list_directory gives them.
  std::optional<std::string> list();
  // Closed (opened again at the next use): a handle for the run's last
  // words, where no other is free.
  void release();

 private:
  int descriptor_ = -1;
  bool read_ = false;  // listed once: its position is no longer the start
};

}  // namespace quorvel::host
