#include "runtime/host/linux/block_sharing.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "runtime/host/linux/retrying.h"

namespace quorvel::host::block_sharing {

namespace {

int host_share(int source, int destination, std::uint64_t offset, std::uint64_t length) {
  file_clone_range range{};
  range.src_fd = source;
  range.src_offset = offset;
  range.src_length = length;
  range.dest_offset = offset;
  // Tried again when a signal came first: the range is shared whole or
  // the call is refused.
  const int answer = retrying([&] { return ::ioctl(destination, FICLONERANGE, &range); });
  return answer == 0 ? 0 : errno;
}

ShareCall share_call = host_share;

}  // namespace

int share(int source, int destination, std::uint64_t offset, std::uint64_t length) {
  return share_call(source, destination, offset, length);
}

bool refused(int error_number) {
  switch (error_number) {
    case EOPNOTSUPP:  // the file system cannot share (ext4, tmpfs), or not these files
    case EXDEV:       // not one file system, or not one mount of it
    case EINVAL:      // not files it shares (btrfs: one copied on write, one not)
    case ENOTTY:      // no such call there at all (FUSE)
    case ENOSYS:
    case EBADF:
    case EPERM:       // an immutable or append-only file
    case ETXTBSY:     // a swap file
    case EISDIR:
      return true;
    default:
      return false;
  }
}

std::uint64_t most_extents(std::uint64_t file_size, std::uint64_t compressed_bytes) {
  constexpr std::uint64_t largest_compressed = 128 * 1024;
  return 64 + file_size / (2 * 1024 * 1024) + compressed_bytes / largest_compressed;
}

std::optional<Extents> extents(int descriptor, std::uint64_t file_size) {
  // A batch of pieces at a time, from where the last batch ended: a file
  // in no more pieces than a batch holds is told in one call.
  constexpr unsigned batch = 128;
  alignas(fiemap) Byte room[sizeof(fiemap) + batch * sizeof(fiemap_extent)];
  auto* map = reinterpret_cast<fiemap*>(room);
  const std::uint64_t most_of_any = most_extents(file_size, file_size);
  Extents found;
  std::uint64_t from = 0;
  for (;;) {
    std::memset(room, 0, sizeof room);
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_extent_count = batch;
    if (retrying([&] { return ::ioctl(descriptor, FS_IOC_FIEMAP, map); }) != 0)
      return std::nullopt;
    if (map->fm_mapped_extents == 0) return found;
    const std::uint64_t batch_from = from;
    for (unsigned n = 0; n < map->fm_mapped_extents; ++n) {
      const fiemap_extent& piece = map->fm_extents[n];
      found.add(piece.fe_length, (piece.fe_flags & FIEMAP_EXTENT_ENCODED) != 0);
      if (piece.fe_flags & FIEMAP_EXTENT_LAST) return found;
      from = piece.fe_logical + piece.fe_length;
    }
    if (found.count > most_of_any || from <= batch_from) return found;
  }
}

bool unchanged_since(int descriptor, const FileFacts& facts) {
  const std::optional<FileFacts> now = file_facts(descriptor, "");
  return now && now->version == facts.version;
}

void set_share_call_for_tests(ShareCall call) { share_call = call ? call : host_share; }

}  // namespace quorvel::host::block_sharing
