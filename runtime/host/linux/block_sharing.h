#pragma once
// Sharing blocks between a new file and the file it is copied from, where
// the file system can (xfs with reflink, btrfs): a run of whole blocks
// that the program writes unchanged at the same offset is made the old
// file's blocks (FICLONERANGE) instead of being written again. The new
// file's bytes are the same either way; what changes is what reaches the
// disk, and how long it takes. Where the file system cannot share (ext4,
// tmpfs, FUSE, NFS without it), the first try says so and the bytes are
// written as they would have been.
//
// HostFiles (host_handles.cpp) decides what is shared; these are the host
// calls it makes for that, and the rules that bound it.

#include <cstdint>
#include <optional>

#include "runtime/host/linux/file_facts.h"

namespace quorvel::host::block_sharing {

// The fewest bytes worth the first share of a file: a smaller run is
// written. A short table (a thousand callers) never shares, and its run
// makes no call it would not make anyway. Once a file shares, any run of
// a whole block does (so that only the blocks a change touches are
// written).
inline constexpr std::uint64_t least_shared_first = 64 * 1024;

// A file's blocks are shared at most this far ahead of the writes that
// are the source's bytes at their own offset, in one call, and never
// beyond what the program has read of the source (a share takes the
// source's bytes as they are then, which must be the bytes read): the
// writes that follow then cost no host call of their own but a look at
// the source's times. Bytes written over them meanwhile replace them, and
// those beyond the file's last byte are cut away. (A share of many blocks
// takes about as long as one of a few.)
inline constexpr std::uint64_t shared_ahead = 4 * 1024 * 1024;

// Makes the destination's bytes from offset to offset + length the
// source's blocks at the same offset. Answers 0 or the host error; the
// destination's bytes in the range are then unknown (a part may have been
// shared) and must be written.
int share(int source, int destination, std::uint64_t offset, std::uint64_t length);

// Whether the error says the host cannot share these files at all (the
// file system has no sharing, the files are on different ones, the range
// or the files are not what sharing takes): no second try is made.
bool refused(int error_number);

// Each update that shares blocks leaves the table in a few more pieces
// (extents), and btrfs keeps a replaced block's whole extent while any
// part of it is shared; a file in more pieces than this is written whole
// instead, in one piece again. The bound grows with the file: a piece of
// at least two MiB on average, and 64 pieces beside. A piece stored
// compressed (btrfs) is 128 KiB at most: the file's compressed bytes
// bring that many pieces more with them, and no more, whatever else the
// file holds (a table compressed only from some update on, or with an
// update's small uncompressed write among them).
std::uint64_t most_extents(std::uint64_t file_size, std::uint64_t compressed_bytes = 0);
// The pieces the file's data lies in (FIEMAP), each counted by its own
// flags; nothing when the host cannot tell.
struct Extents {
  std::uint64_t count = 0;
  std::uint64_t compressed_bytes = 0;  // of the pieces stored compressed
  void add(std::uint64_t length, bool compressed) {
    ++count;
    if (compressed) compressed_bytes += length;
  }
  bool too_many(std::uint64_t file_size) const {
    return count > most_extents(file_size, compressed_bytes);
  }
};
// Counting stops once the file is in more pieces than any file of its size
// may be (all of it compressed): the answer is then too many already.
std::optional<Extents> extents(int descriptor, std::uint64_t file_size);

// Whether the file open on the descriptor is, as far as the host shows,
// unchanged since its facts were taken: its size and the times of its
// last change of data and of status. A share is kept only then, so that
// what is shared are the bytes the program read. (Only where those times
// are finer than whole seconds is a file shared from at all; and where
// the kernel does not make a time it was asked for finer than its clock's
// tick, a change in the same tick as the one before the open would not
// show.)
bool unchanged_since(int descriptor, const FileFacts& facts);

// Tests put another share call in the host's place (nullptr: the host's
// own again), to refuse or fail it where they want.
using ShareCall = int (*)(int source, int destination, std::uint64_t offset,
                          std::uint64_t length);
void set_share_call_for_tests(ShareCall call);

}  // namespace quorvel::host::block_sharing
