#pragma once
// Inside the Linux host's file services: the walk from a full DOS path to
// the host entry it names, with the directory listings it keeps, and the
// small host helpers the other parts share.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/machine.h"

namespace quorvel::host {

// The one place an interrupted host call is tried again. Not used for
// close: Linux has released the descriptor even when close is interrupted,
// and a second close could hit a descriptor opened in the meantime.
template <class Call>
auto retrying(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

std::string joined(const std::string& directory, std::string_view name);
std::vector<std::string> host_components(std::string_view path);
std::optional<std::string> working_directory();

// Whether the path is a directory. A failure other than the path's not
// leading anywhere (a disk error, a directory the door may not search) is
// the host's to report: it is set in host_error.
bool is_directory(const std::string& path, int& host_error);

// A directory change (a delete, a rename, a created entry) survives a
// power cut only once the directory itself is synced, as DOS wrote its
// directory sector at once. A file system that cannot sync a directory
// (EINVAL) has nothing more to give. Answers 0 or the host error: EACCES
// for a directory the user may change but not read (only a directory
// opened for reading can be synced; see HostFiles for what is done then).
// The working directory (".") is synced through its own descriptor, here.
class WorkingDescriptor;
int sync_directory(const std::string& directory, WorkingDescriptor* here = nullptr);

// Only regular files are the door's files. A FIFO, a socket or a device
// would block the run or never end (/dev/zero): it is no unit DOS knows.
// Directories are told apart by the caller.
bool is_device(const struct stat& status);

// What a file is and which file it is, never looked at through a link at
// the path itself (statx: its birth time tells a file from a later one
// that took its freed number). The path is taken from the descriptor
// (AT_FDCWD, or a directory), or is empty to mean the descriptor's file.
struct FileFacts {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::uint64_t size = 0;
  FileIdentity identity;
  // Its size and its data's and status's latest changes (nanoseconds),
  // and the block size its file system allocates in: a file copied from
  // must be seen unchanged to share its blocks (block_sharing.h).
  FileVersion version;
  std::uint32_t block_size = 0;
};
// (With follow_link, a link at the path is looked through.)
std::optional<FileFacts> file_facts(int descriptor, const char* path, bool follow_link = false);

// Gives the file open on the descriptor the owner and group of the model
// as far as the process may (only a privileged run may give a file away;
// any run may give it one of its own groups), then the model's mode
// within the bits. The file's own owner and group are read unless given.
void give_permissions(int descriptor, const struct stat& model, mode_t bits,
                      std::optional<std::pair<uid_t, gid_t>> owned_by = std::nullopt);

// A DOS path walked down to the host entry it names.
struct Resolved {
  std::uint16_t refusal = 0;  // a DOS refusal of the walk itself
  int host_error = 0;         // a host failure met on the way
  std::string directory;      // the host directory of the last component
  std::string last_name;      // the last component as DOS names it
  std::optional<std::string> entry;  // the host entry it names, if any
  // A listing the walk went by was kept from before this lookup.
  bool by_kept_listing = false;
};

// The directory listings a run keeps. A lookup lists a directory only
// when no listing of it is kept; what a listing tells is then used as the
// host entry's own name, and every host call on that name sees what
// stands there now (a file removed, replaced or renamed by another
// program). So a listing is used only as far as it cannot cost a table:
//   - it is read again once the directory's turn is taken, so that what
//     any other run did before is seen before anything is changed;
//   - the run's own changes (a file made, removed, renamed) are written
//     into it;
//   - a name it holds that a host call finds gone shows it out of date:
//     the listings are read again and the call tried once more (the
//     entry may have been renamed to another letter case).
// Another program's new entry beside a listed one (a second letter case)
// is seen at the next turn: meanwhile the run works on the names it
// found, never on the new one.
class RunListings {
 public:
  // The names of a directory (each ended by a NUL), or null.
  const std::string* find(const std::string& directory) const;
  // Keeps a listing; a crowded directory is not kept (the run's memory
  // stays small) and is listed again at each lookup.
  void keep(const std::string& directory, std::string names);
  void forget_all() { listings_.clear(); }
  // The paths of names in the working directory itself, walked before:
  // the name (null for a path not kept). The working directory is always
  // itself, so these never change in a run.
  const std::string* in_working_directory(std::string_view path) const;
  void keep_in_working_directory(std::string_view path, std::string_view name);
  // The run's own changes to a directory's entries.
  void added(const std::string& directory, std::string_view name);
  void removed(const std::string& directory, std::string_view name);

 private:
  struct Listing {
    std::string directory;
    std::string names;
  };
  std::vector<Listing> listings_;
  std::vector<std::pair<std::string, std::string>> working_paths_;
};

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

 private:
  int descriptor_ = -1;
  bool read_ = false;  // listed once: its position is no longer the start
};

// What resolve asks of the host: the listings the run keeps, and the
// working directory, known once (null when it cannot be known).
struct LookupPlace {
  const WorkingDirectory* working;
  RunListings& listings;
  WorkingDescriptor& here;
};

// Walks a full DOS path down to its host entry, from the working
// directory for the part the path shares with it, else from the host's
// root. Only the directories of the path are looked at, and with
// directory_only the last one is not listed: only its directory is wanted.
Resolved resolve(std::string_view path, LookupPlace& place, bool directory_only = false);

// The names in the directory open on the descriptor, from its position
// on, each ended by a NUL; nothing when it cannot be listed (errno tells
// why). A listing cut short by a disk error is no listing.
std::optional<std::string> list_directory(int descriptor);

}  // namespace quorvel::host
