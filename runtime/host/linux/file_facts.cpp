/*
 * Gathers a file's facts from a single statx call, so that its size, times and identity come from
 * one look, and tells by stat, which follows links, whether a path is a directory.
 */
#include "runtime/host/linux/file_facts.h"

#include <fcntl.h>

#include <cerrno>

namespace quorvel::host {

std::optional<FileFacts> file_facts(int descriptor, const char* path, bool follow_link) {
  struct statx facts {};
  const int flags = *path == '\0' ? AT_EMPTY_PATH : follow_link ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(descriptor, path, flags,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE |
                  STATX_BTIME | STATX_MTIME | STATX_CTIME,
              &facts) != 0)
    return std::nullopt;
  auto nanoseconds = [](const struct statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  FileFacts found;
  found.mode = facts.stx_mode;
  found.owner = facts.stx_uid;
  found.group = facts.stx_gid;
  found.size = facts.stx_size;
  found.version = {facts.stx_size, nanoseconds(facts.stx_mtime), nanoseconds(facts.stx_ctime)};
  // Device 8:1 becomes 0x800000001.
  found.identity.volume = (std::uint64_t{facts.stx_dev_major} << 32) | facts.stx_dev_minor;
  found.identity.file = facts.stx_ino;
  found.block_size = facts.stx_blksize;
  // Not every file system records a birth time; without one, made keeps its default.
  if (facts.stx_mask & STATX_BTIME)
    found.identity.made = static_cast<std::uint64_t>(facts.stx_btime.tv_sec) * 1'000'000'000u +
                          facts.stx_btime.tv_nsec;
  return found;
}

bool is_directory(const std::string& path, int& host_error) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  // These four mean that the path leads nowhere, a plain no. host_error is then left as it was, as
  // on success, so the caller must clear it beforehand.
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != ENAMETOOLONG)
    host_error = errno;
  return false;
}

}  // namespace quorvel::host
