#pragma once
// What the host tells of a file: its type, owner, size, which file it is
// and which version of it, never looked at through a link at the path
// itself unless asked.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/machine.h"

namespace quorvel::host {

// What a file is and which file it is (statx: its birth time tells a file
// from a later one that took its freed number). The path is taken from
// the descriptor (AT_FDCWD, or a directory), or is empty to mean the
// descriptor's file.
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

// Whether the path is a directory. A failure other than the path's not
// leading anywhere (a disk error, a directory the door may not search) is
// the host's to report: it is set in host_error.
bool is_directory(const std::string& path, int& host_error);

}  // namespace quorvel::host
