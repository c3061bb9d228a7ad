// The files the table's replacement keeps open until it ends (so that no
// other file can be given their numbers), found by identity, and compared
// byte for byte.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/host/linux/host_files.h"
#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

// Remembers which two files, by identity, are to stay open during a replacement, and closes the
// descriptors held for them once it ends. LinuxMachine calls keep_open_until_replaced as a
// replacement begins and stop_keeping_open as it ends. Between the two, descriptor_of can still
// find a held file after its own open entry is gone.
void HostFiles::keep_open_until_replaced(FileIdentity first, FileIdentity second) {
  keep_open_ = {first, second};
}

void HostFiles::stop_keeping_open() {
  keep_open_.clear();
  for (const KeptOpen& kept : kept_open_) ::close(kept.descriptor);
  kept_open_.clear();
}

int HostFiles::descriptor_of(const FileIdentity& identity, const FileFacts** facts) const {
  for (std::size_t descriptor = 0; descriptor < open_files_.size(); ++descriptor) {
    const std::optional<OpenFile>& file = open_files_[descriptor];
    if (file && file->facts_known && file->facts.identity == identity) {
      // Points into the table's own entry, so it must not be used once that entry is closed or
      // cleared.
      if (facts) *facts = &file->facts;
      return static_cast<int>(descriptor);
    }
  }
  for (const KeptOpen& kept : kept_open_)
    if (kept.facts.identity == identity) {
      if (facts) *facts = &kept.facts;
      return kept.descriptor;
    }
  if (facts) *facts = nullptr;
  return -1;
}

std::optional<Likeness> HostFiles::compare_files(Handle model, Handle other) {
  constexpr std::size_t block = 64 * 1024;
  std::unique_ptr<Byte[]> ours(new Byte[block]);
  std::unique_ptr<Byte[]> theirs(new Byte[block]);
  auto read_at = [](int descriptor, Byte* into, std::size_t count, off_t offset) {
    std::size_t got = 0;
    // pread may return less than asked; reading on makes a short count mean end of file, which the
    // length checks below rely on.
    while (got < count) {
      const ssize_t part =
          retrying([&] { return ::pread(descriptor, into + got, count - got, offset + off_t(got)); });
      if (part < 0) return ssize_t{-1};
      if (part == 0) break;
      got += static_cast<std::size_t>(part);
    }
    return static_cast<ssize_t>(got);
  };
  for (off_t offset = 0;; offset += off_t(block)) {
    const ssize_t a = read_at(model, ours.get(), block, offset);
    const ssize_t b = read_at(other, theirs.get(), block, offset);
    if (a < 0 || b < 0) return std::nullopt;
    // With a = 100 and b = 40, 40 equal bytes give shorter_part; with a = 40 and b = 100,
    // different.
    if (std::memcmp(ours.get(), theirs.get(), static_cast<std::size_t>(std::min(a, b))) != 0 ||
        b > a)
      return Likeness::different;
    if (b < a) return Likeness::shorter_part;
    // Two equal files of exactly 65536 bytes need a second round, where both counts are 0.
    if (a < static_cast<ssize_t>(block)) return Likeness::same;
  }
}

}  // namespace quorvel::host
