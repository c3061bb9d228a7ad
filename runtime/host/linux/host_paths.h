#pragma once
// Inside the Linux host's file services: the walk from a full DOS path to
// the host entry it names, with the directory listings it keeps, and the
// small host helpers the other parts share.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/host/linux/host_files.h"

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
int sync_directory(const std::string& directory);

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
  std::uint64_t size = 0;
  FileIdentity identity;
};
// (With follow_link, a link at the path is looked through.)
std::optional<FileFacts> file_facts(int descriptor, const char* path, bool follow_link = false);

// Gives the file open on the descriptor the owner and group of the model
// as far as the process may (only a privileged run may give a file away;
// any run may give it one of its own groups), then the model's mode
// within the bits.
void give_permissions(int descriptor, const struct stat& model, mode_t bits);

// The listings one host call uses. Within the call a directory is listed
// once (a rename or a copy of permissions looks up two names in it).
// Across calls a listing is kept only for a directory on a local file
// system that had stood unchanged for the quiet age when it was read, and
// used again only while its status is still the same: any change to its entries after it was
// read gives it a later change time than the one kept, even on a file
// system whose clock is coarse (times of whole seconds), since the kept
// time lies further back than that clock's step.
struct CallListings {
  std::vector<KeptListing>& kept;
  std::chrono::nanoseconds quiet_age;
  std::vector<std::pair<std::string, std::string>> this_call;
};

// A DOS path walked down to the host entry it names.
struct Resolved {
  std::uint16_t refusal = 0;  // a DOS refusal of the walk itself
  int host_error = 0;         // a host failure met on the way
  std::string directory;      // the host directory of the last component
  std::string last_name;      // the last component as DOS names it
  std::optional<std::string> entry;  // the host entry it names, if any
};

// The process's working directory, taken once: a run never changes it.
// Paths under it are reached from it (host paths beginning with "."), so
// that it is always itself, whatever its name and its parents become.
struct WorkingDirectory {
  std::string host_path;                // as the host names it
  std::vector<std::string> components;  // its host names from the root
  static std::optional<WorkingDirectory> taken();
  // A host directory as resolve makes it, named as the sysop knows it.
  std::string shown(const std::string& directory) const;
};

// Walks a full DOS path down to its host entry, from the working
// directory (null when it cannot be known) for the part the path shares
// with it, else from the host's root.
Resolved resolve(std::string_view path, const WorkingDirectory* working,
                 CallListings& listings);

}  // namespace quorvel::host
