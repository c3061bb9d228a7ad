// The handles of the Linux host's file services: opening, closing, and the
// read-ahead and write-behind of regular files, with the blocks a new file
// has in common with the file it is copied from shared where the file
// system can (block_sharing.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/dos_names.h"
#include "runtime/host/linux/block_sharing.h"
#include "runtime/host/linux/file_facts.h"
#include "runtime/host/linux/host_files.h"
#include "runtime/host/linux/host_paths.h"
#include "runtime/host/linux/path_strings.h"
#include "runtime/host/linux/permissions.h"
#include "runtime/host/linux/retrying.h"
#include "runtime/host/linux/unfinished_file.h"

namespace quorvel::host {

// ---- opening and closing ------------------------------------------------------

DosReply HostFiles::open_file(std::string_view path, Access access) {
  const bool reading = access == Access::read_only;
  // Never blocks: a FIFO without a writer opens at once and is refused
  // below. O_NONBLOCK changes nothing for a regular file. A file opened for
  // writing is never reached through a link at its own name.
  const int flags = (reading ? O_RDONLY : O_WRONLY | O_NOFOLLOW) | O_NONBLOCK |
                    O_CLOEXEC | O_NOCTTY;
  return looked_up(path, [&](const Resolved& found, bool& gone) {
    if (found.refusal != 0) return refused(found.refusal);
    if (found.host_error != 0) return failed(found.host_error, HostOperation::open);
    // A name the listing does not hold is still asked for, in the form the
    // door makes it: a listing read while another program renamed in the
    // directory can miss an entry (btrfs), and no file is "not found"
    // without the host's own word.
    const std::string name = found.entry ? *found.entry : created_host_name(found.last_name);
    const std::string host_path = joined(found.directory, name);
    const int descriptor = retrying([&] { return ::open(host_path.c_str(), flags); });
    if (descriptor < 0) {
      gone = errno == ENOENT && found.entry;
      return failed_open(errno, HostOperation::open);
    }
    if (!found.entry) listings_.added(found.directory, name);
    return checked_open(descriptor, reading, false);
  });
}

DosReply HostFiles::create_file(std::string_view path) {
  return looked_up(path, [&](const Resolved& found, bool& gone) {
    if (found.refusal != 0) return refused(found.refusal);
    if (found.host_error != 0) return failed(found.host_error, HostOperation::create);
    // An existing file of the name is emptied, as DOS does; a new one is
    // made only where nothing stands, so that a listing out of date never
    // empties a file it did not name.
    const std::string name = found.entry ? *found.entry : created_host_name(found.last_name);
    const std::string host_path = joined(found.directory, name);
    const int flags = (found.entry ? O_TRUNC : O_CREAT | O_EXCL) | O_RDWR | O_NOFOLLOW |
                      O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int descriptor = retrying([&] { return ::open(host_path.c_str(), flags, 0666); });
    if (descriptor < 0) {
      gone = errno == ENOENT || (errno == EEXIST && !found.entry);
      return failed_open(errno, HostOperation::create);
    }
    listings_.added(found.directory, name);
    return checked_open(descriptor, false, true);
  });
}

DosReply HostFiles::create_new_file(std::string_view path, bool removed_by_a_signal) {
  return looked_up(path, [&](const Resolved& found, bool& gone) {
    if (found.refusal != 0) return refused(found.refusal);
    if (found.host_error != 0) return failed(found.host_error, HostOperation::create);
    if (found.entry) {
      // The listing's entry is in the way only while it is there.
      struct stat in_the_way;
      gone = ::lstat(joined(found.directory, *found.entry).c_str(), &in_the_way) != 0 &&
             errno == ENOENT;
      return refused(dos_error::file_exists);
    }
    const std::string name = created_host_name(found.last_name);
    const std::string host_path = joined(found.directory, name);
    // No permission bits until it is finished: nobody can open it meanwhile,
    // and a file of no permissions is never taken for a finished one. It is
    // remembered before it is made, so that no signal comes between.
    if (removed_by_a_signal) unfinished_file::remember(host_path);
    const int descriptor = retrying([&] {
      return ::open(host_path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0);
    });
    if (descriptor < 0) {
      const int error_number = errno;
      if (removed_by_a_signal) unfinished_file::forget();
      if (error_number == EEXIST) return refused(dos_error::file_exists);
      gone = error_number == ENOENT;
      return failed_open(error_number, HostOperation::create);
    }
    listings_.added(found.directory, name);
    DosReply opened = checked_open(descriptor, false, false);
    if (!opened.done()) {
      if (removed_by_a_signal) unfinished_file::forget();
      return opened;
    }
    open_files_[descriptor]->unfinished = true;
    open_files_[descriptor]->unsynced = true;  // its entry and its mode, at least
    return opened;
  });
}

DosReply HostFiles::finish_new_file_like(Handle handle, Handle model) {
  OpenFile* file = open_file_of(handle);
  struct stat found;
  if (!file || !file->unfinished) return DosReply::ok(0);
  // Whole before it looks finished: what is held back is written first.
  if (Cache* behind = cache_of(handle, true)) {
    DosReply held = write_held_to_the_end(handle, *behind);
    if (!held.done() || held.value != 0) return held;
  }
  // The model's as its open found them: a model changed since is a table
  // changed during the run, which the run does not replace.
  const OpenFile* opened = open_file_of(model);
  if (opened && opened->facts_known) {
    found.st_mode = opened->facts.mode;
    found.st_uid = opened->facts.owner;
    found.st_gid = opened->facts.group;
    give_permissions(handle, found, 07777, file->owner());
  } else if (::fstat(model, &found) == 0) {
    give_permissions(handle, found, 07777, file->owner());
  }
  file->unfinished = false;
  return DosReply::ok(0);
}

std::optional<FileIdentity> HostFiles::handle_identity(Handle handle) {
  if (const OpenFile* file = open_file_of(handle); file && file->facts_known)
    return file->facts.identity;
  const std::optional<FileFacts> status = file_facts(handle, "");
  if (!status) return std::nullopt;
  return status->identity;
}

std::optional<FileVersion> HostFiles::handle_version(Handle handle, VersionAt when) {
  const OpenFile* file = open_file_of(handle);
  if (when == VersionAt::open) {
    if (!file) return std::nullopt;
    return file->facts.version;
  }
  const std::optional<FileFacts> status = file_facts(handle, "");
  if (!status) return std::nullopt;
  return status->version;
}

DosReply HostFiles::failed_open(int error_number, HostOperation operation) {
  // With O_NOFOLLOW, ELOOP is a link planted at the name itself (the
  // directories were walked already): a file the run may not open so.
  return failed(error_number == ELOOP ? EACCES : error_number, operation);
}

DosReply HostFiles::checked_open(int descriptor, bool reading, bool create) {
  // One look at what was opened: its type now, and for later its identity
  // and owner, which an open file keeps.
  FileFacts facts;
  bool facts_known = false;
  int type_error = 0;
  if (std::optional<FileFacts> found = file_facts(descriptor, "")) {
    facts = *found;
    facts_known = true;
  } else if (struct stat status; ::fstat(descriptor, &status) == 0) {
    facts.mode = status.st_mode;
    facts.size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    auto nanoseconds = [](const timespec& time) {
      return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    facts.version = {facts.size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
  } else {
    type_error = errno;
  }
  if (type_error == 0 && S_ISDIR(facts.mode))
    type_error = EISDIR;  // DOS opens no directory as a file
  else if (type_error == 0 && !S_ISREG(facts.mode))
    type_error = ENXIO;   // "no such unit"
  if (type_error != 0) {
    ::close(descriptor);
    return failed(type_error, HostOperation::open);
  }
  std::unique_ptr<Cache> cache;
  if (!create) {
    // Allocated at the open and left uninitialised, so that only the bytes
    // used are ever touched; no allocation per block after that.
    cache = std::make_unique<Cache>();
    cache->writing = !reading;
    // Reading, the block need not be larger than the file; writing, it
    // grows from a small one as the file does.

    const auto file_size = static_cast<std::size_t>(facts.size);
    cache->size = reading ? std::min(read_ahead_size_, std::max(file_size + 1, first_block_size()))
                          : first_block_size();
    cache->bytes = std::make_unique_for_overwrite<Byte[]>(cache->size);
  }
  return opened(descriptor, std::move(cache), facts, facts_known);
}

DosReply HostFiles::close_file(Handle handle) {
  // Only what this layer opened is closed: a handle the process came with
  // (a standard handle, whatever its number) stays, the console needs it.
  OpenFile* file = open_file_of(handle);
  if (!file) return DosReply::ok();
  // Closing a file on DOS wrote its data to the disk; here what is still
  // held is written and the file synced before the close, so a written
  // file is whole after a power cut. (The channel layer commits first, so
  // a full disk has been reported by then.)
  DosReply held = DosReply::ok(0);
  if (Cache* cache = cache_of(handle, true)) held = write_held_to_the_end(handle, *cache);
  int sync_error = 0;
  if (!held.done()) {
    sync_error = -1;
  } else if (held.value != 0) {
    sync_error = ENOSPC;
  } else if (file->unsynced && retrying([&] { return ::fsync(handle); }) != 0) {
    sync_error = errno;
  }
  if (file->cache && !file->cache->writing) {
    // A file that is no longer read is no source to share from (its
    // number may be given to another file).
    for (std::optional<OpenFile>& other : open_files_)
      if (other && other->cache && other->cache->share_source == handle) {
        other->cache->share_source = -1;
        other->cache->sharing_off = true;
      }
  }
  // The replacement's files stay open here until it ends (see
  // keep_open_until_replaced): a number that could be given to another
  // file would let that file pass for the table read or the new table.
  const bool kept = file->facts_known &&
                    std::find(keep_open_.begin(), keep_open_.end(), file->facts.identity) !=
                        keep_open_.end();
  if (kept) kept_open_.push_back({handle, file->facts});
  open_files_[handle].reset();
  if (!kept && ::close(handle) != 0 && errno != EINTR && sync_error == 0)
    sync_error = errno;
  if (sync_error == -1) return held;
  if (sync_error != 0) return failed(sync_error, HostOperation::close);
  return DosReply::ok();
}

// ---- reading and writing --------------------------------------------------------

DosReply HostFiles::read_straight(int descriptor, std::span<Byte> buffer) {
  ssize_t count = retrying(
      [&] { return ::read(descriptor, buffer.data(), buffer.size()); });
  if (count < 0) return failed(errno, HostOperation::read);
  return DosReply::ok(static_cast<std::uint32_t>(count));
}

DosReply HostFiles::read_file(Handle handle, std::span<Byte> buffer) {
  Cache* ahead = cache_of(handle, false);
  if (!ahead) return read_straight(handle, buffer);
  if (ahead->next == ahead->end) {
    if (ahead->end != 0 && !sharing_refused_) keep_last_bytes(*ahead);
    if (ahead->grow_to > ahead->size) {
      ahead->bytes = std::make_unique_for_overwrite<Byte[]>(ahead->grow_to);
      ahead->size = ahead->grow_to;
    }
    DosReply fetched = read_straight(handle, {ahead->bytes.get(), ahead->size});
    if (!fetched.done() || fetched.value == 0) {
      ahead->before_size = 0;
      return fetched;
    }
    ahead->from += ahead->end;
    ahead->next = 0;
    ahead->end = fetched.value;
  }
  std::size_t count = std::min(buffer.size(), ahead->end - ahead->next);
  std::memcpy(buffer.data(), ahead->bytes.get() + ahead->next, count);
  ahead->next += count;
  return DosReply::ok(static_cast<std::uint32_t>(count));
}

void HostFiles::keep_last_bytes(Cache& ahead) {
  // Enough for the lines a program copies through a buffer of its own
  // where a block ends.
  constexpr std::size_t kept = 4096;
  if (!ahead.before) ahead.before = std::make_unique_for_overwrite<Byte[]>(kept);
  ahead.before_size = std::min(kept, ahead.end);
  std::memcpy(ahead.before.get(), ahead.bytes.get() + ahead.end - ahead.before_size,
              ahead.before_size);
}

std::span<const Byte> HostFiles::held_ahead(Handle handle) {
  const Cache* ahead = cache_of(handle, false);
  if (!ahead) return {};
  return {ahead->bytes.get() + ahead->next, ahead->end - ahead->next};
}

void HostFiles::take_held(Handle handle, std::size_t count) {
  if (Cache* ahead = cache_of(handle, false))
    ahead->next += std::min(count, ahead->end - ahead->next);
}

DosReply HostFiles::write_straight(int descriptor, std::span<const Byte> bytes) {
  if (OpenFile* file = open_file_of(static_cast<Handle>(descriptor)))
    file->unsynced = true;
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = retrying([&] {
      return ::write(descriptor, bytes.data() + written, bytes.size() - written);
    });
    if (count < 0) {
      DosFailure failure = dos_failure_for(errno, HostOperation::write);
      if (failure.reply.done()) break;  // the disk is full: a short count
      last_extended_error_ = failure.extended_error;
      return failure.reply;
    }
    if (count == 0) break;
    written += static_cast<std::size_t>(count);
  }
  return DosReply::ok(static_cast<std::uint32_t>(written));
}

DosReply HostFiles::cut_at_pointer(Handle handle) {
  // The process's own handles and devices have nothing to cut.
  OpenFile* file = open_file_of(handle);
  struct stat status;
  if (!file) return DosReply::ok(0);
  if (::fstat(handle, &status) != 0) return failed(errno, HostOperation::write);
  if (!S_ISREG(status.st_mode)) return DosReply::ok(0);
  if (Cache* behind = cache_of(handle, true); behind && behind->pointer_behind) {
    if (::lseek(handle, static_cast<off_t>(behind->written_out), SEEK_SET) < 0)
      return failed(errno, HostOperation::write);
    behind->pointer_behind = false;
  }
  off_t at = ::lseek(handle, 0, SEEK_CUR);
  if (at < 0 || retrying([&] { return ::ftruncate(handle, at); }) != 0)
    return failed(errno, HostOperation::write);
  file->unsynced = true;
  return DosReply::ok(0);
}

DosReply HostFiles::write_held(Handle handle, Cache& cache) {
  const std::size_t held = cache.end;
  DosReply written = write_held_and(handle, cache, {});
  if (!written.done()) return written;
  return DosReply::ok(static_cast<std::uint32_t>(held - written.value));  // what did not fit
}

DosReply HostFiles::write_held_to_the_end(Handle handle, Cache& cache) {
  DosReply held = write_held(handle, cache);
  if (!held.done() || held.value != 0 || cache.shared_until <= cache.written_out) return held;
  // Blocks shared ahead of what the program wrote are no part of the file.
  if (retrying([&] { return ::ftruncate(handle, static_cast<off_t>(cache.written_out)); }) != 0)
    return failed(errno, HostOperation::write);
  cache.shared_until = cache.written_out;
  return held;
}

DosReply HostFiles::write_held_then(Handle handle, Cache& cache, std::span<const Byte> bytes) {
  const std::size_t held = cache.end;
  DosReply written = write_held_and(handle, cache, bytes);
  if (!written.done()) return written;
  return DosReply::ok(static_cast<std::uint32_t>(written.value > held ? written.value - held : 0));
}

DosReply HostFiles::write_held_and(Handle handle, Cache& cache, std::span<const Byte> bytes) {
  const std::size_t held = cache.end;
  cache.end = 0;  // written or lost: never written twice
  if (held + bytes.size() == 0 || cache.disk_full) return DosReply::ok(0);
  DosReply written = write_parts(handle, cache, {cache.bytes.get(), held}, bytes);
  if (written.done() && written.value < held + bytes.size()) cache.disk_full = true;
  return written;
}

DosReply HostFiles::write_parts(Handle handle, Cache& cache, std::span<const Byte> first,
                                std::span<const Byte> second) {
  const std::size_t total = first.size() + second.size();
  if (total == 0) return DosReply::ok(0);
  if (OpenFile* file = open_file_of(handle)) file->unsynced = true;
  if (cache.pointer_behind) {
    // A share does not move the file's pointer: it is moved once, here.
    if (::lseek(handle, static_cast<off_t>(cache.written_out), SEEK_SET) < 0)
      return failed(errno, HostOperation::write);
    cache.pointer_behind = false;
  }
  iovec parts[2] = {{const_cast<Byte*>(first.data()), first.size()},
                    {const_cast<Byte*>(second.data()), second.size()}};
  std::size_t written = 0;
  while (written < total) {
    // The parts from where the last call stopped.
    iovec rest[2];
    int count = 0;
    std::size_t skip = written;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<Byte*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    const ssize_t done = retrying([&] { return ::writev(handle, rest, count); });
    if (done < 0) {
      DosFailure failure = dos_failure_for(errno, HostOperation::write);
      if (failure.reply.done()) break;  // the disk is full: a short count
      last_extended_error_ = failure.extended_error;
      return failure.reply;
    }
    if (done == 0) break;
    written += static_cast<std::size_t>(done);
  }
  // The commit syncs the file: what is written is sent to the disk as the
  // copy goes on, so that the sync has little left to wait for. Only a
  // hint: its failure changes nothing.
  constexpr std::uint64_t send_ahead = 8 * 1024 * 1024;
  cache.written_out += written;
  if (cache.written_out - cache.sent_to_disk >= send_ahead) {
    ::sync_file_range(handle, static_cast<off_t>(cache.sent_to_disk),
                      static_cast<off_t>(cache.written_out - cache.sent_to_disk),
                      SYNC_FILE_RANGE_WRITE);
    cache.sent_to_disk = cache.written_out;
  }
  return DosReply::ok(static_cast<std::uint32_t>(written));
}

DosReply HostFiles::write_file(Handle handle, std::span<const Byte> bytes) {
  Cache* behind = cache_of(handle, true);
  if (!behind) return bytes.empty() ? cut_at_pointer(handle)
                                    : write_straight(handle, bytes);
  // A write of no bytes cuts the file at its pointer, behind what is held.
  if (bytes.empty()) {
    DosReply held = write_held(handle, *behind);
    if (!held.done()) return held;
    return cut_at_pointer(handle);
  }
  if (behind->disk_full) return DosReply::ok(0);
  if (const std::optional<SameBytes> same = same_source(handle, *behind, bytes)) {
    // A copy only carries the run on: the share comes with the next write
    // straight from the read-ahead, in one call for both.
    if (!same->from_read_ahead) {
      if (!behind->same_held) {
        behind->same_held = true;
        behind->same_from = behind->written_out + behind->end;
      }
      return hold_or_write(handle, *behind, bytes);
    }
    return write_same(handle, *behind, bytes, same->source);
  }
  behind->same_held = false;
  return hold_or_write(handle, *behind, bytes);
}

DosReply HostFiles::hold_or_write(Handle handle, Cache& behind, std::span<const Byte> bytes) {
  // A write of a first block's size or more is not worth a copy: it goes
  // out at once, after what is held and in the same host call.
  if (bytes.size() >= first_block_size()) return write_held_then(handle, behind, bytes);
  if (behind.end + bytes.size() > write_behind_size_) {
    DosReply held = write_held(handle, behind);
    if (!held.done()) return held;
    if (held.value != 0) return DosReply::ok(0);  // the disk filled: short
    if (bytes.size() > behind.size) return write_held_then(handle, behind, bytes);
  }
  // A first block that fills grows to the full size at once, with what it
  // holds, before anything is written: a small file goes out in one
  // write, and no block between the two sizes is ever touched.
  if (behind.end + bytes.size() > behind.size) {
    const std::size_t larger = write_behind_size_;
    auto grown = std::make_unique_for_overwrite<Byte[]>(larger);
    std::memcpy(grown.get(), behind.bytes.get(), behind.end);
    behind.bytes = std::move(grown);
    behind.size = larger;
  }
  std::memcpy(behind.bytes.get() + behind.end, bytes.data(), bytes.size());
  behind.end += bytes.size();
  return DosReply::ok(static_cast<std::uint32_t>(bytes.size()));
}

// ---- blocks shared with the file copied from ---------------------------------

std::optional<HostFiles::SameBytes> HostFiles::same_source(Handle handle, Cache& behind,
                                                          std::span<const Byte> bytes) {
  if (sharing_refused_ || behind.sharing_off) return std::nullopt;
  const std::uint64_t at = behind.written_out + behind.end;
  const Byte* data = bytes.data();
  auto within = [&](const Cache& ahead) {
    return data >= ahead.bytes.get() && data + bytes.size() <= ahead.bytes.get() + ahead.end;
  };
  if (behind.share_source < 0) {
    // A source is taken only from a write straight out of its read-ahead,
    // of the bytes at the offset they are written at.
    for (std::size_t descriptor = 0; descriptor < open_files_.size(); ++descriptor) {
      const Cache* ahead = cache_of(static_cast<Handle>(descriptor), false);
      if (!ahead || !within(*ahead)) continue;
      if (ahead->from + static_cast<std::uint64_t>(data - ahead->bytes.get()) != at)
        return std::nullopt;
      const OpenFile& reader = *open_files_[descriptor];
      const OpenFile& writer = *open_files_[handle];
      const std::uint32_t block = writer.facts.block_size;
      // A change of the source must show in its times (see write_same): a
      // file system that keeps them in whole seconds would hide one.
      constexpr std::int64_t second = 1'000'000'000;
      const bool fine_times =
          reader.facts.version.modified % second != 0 || reader.facts.version.changed % second != 0;
      if (!reader.facts_known || !writer.facts_known || !fine_times ||
          reader.facts.identity.volume != writer.facts.identity.volume || block < 512 ||
          (block & (block - 1)) != 0) {
        behind.sharing_off = true;
        return std::nullopt;
      }
      behind.share_source = static_cast<int>(descriptor);
      // Bytes held from before (the first bytes of the file, which the
      // program took through its own buffer) may be the source's too.
      behind.same_held = held_is_the_sources(behind, *ahead);
      behind.same_from = behind.written_out;
      return SameBytes{behind.share_source, true};
    }
    return std::nullopt;
  }
  const Cache* ahead = cache_of(static_cast<Handle>(behind.share_source), false);
  if (!ahead) return std::nullopt;
  if (within(*ahead)) {
    if (ahead->from + static_cast<std::uint64_t>(data - ahead->bytes.get()) != at)
      return std::nullopt;
    return SameBytes{behind.share_source, true};
  }
  // A copy the program made (its own buffer, where a block ended).
  if (!the_sources_bytes(*ahead, at, bytes)) return std::nullopt;
  return SameBytes{behind.share_source, false};
}

bool HostFiles::the_sources_bytes(const Cache& ahead, std::uint64_t offset,
                                  std::span<const Byte> bytes) {
  // Compared with what is known of the source at that offset: the block
  // fetched last and the end of the one before.
  if (bytes.empty()) return true;
  const std::uint64_t before_from = ahead.from - ahead.before_size;
  if (offset < before_from) return false;
  if (offset < ahead.from) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), ahead.from - offset));
    if (std::memcmp(bytes.data(), ahead.before.get() + (offset - before_from), count) != 0)
      return false;
    bytes = bytes.subspan(count);
    offset += count;
  }
  if (bytes.empty()) return true;
  if (offset + bytes.size() > ahead.from + ahead.end) return false;
  return std::memcmp(bytes.data(), ahead.bytes.get() + (offset - ahead.from), bytes.size()) == 0;
}

bool HostFiles::held_is_the_sources(const Cache& behind, const Cache& ahead) {
  return the_sources_bytes(ahead, behind.written_out, {behind.bytes.get(), behind.end});
}

bool HostFiles::may_share(Cache& behind, int source) {
  if (behind.extents_looked_at) return !behind.sharing_off;
  behind.extents_looked_at = true;
  const std::uint64_t size = open_files_[static_cast<std::size_t>(source)]->facts.size;
  const std::optional<block_sharing::Extents> pieces = block_sharing::extents(source, size);
  if (pieces && !pieces->too_many(size)) return true;
  behind.sharing_off = true;
  return false;
}

bool HostFiles::shared_as_read(int source, std::uint64_t from, std::uint64_t until,
                               std::span<const Byte> held, std::uint64_t held_from,
                               const Cache& ahead) {
  // The program's bytes: those held from held_from on, then the
  // read-ahead's, from where the held ones end.
  const std::uint64_t held_until = held_from + held.size();
  constexpr std::size_t at_once = 256 * 1024;
  if (!read_back_) read_back_ = std::make_unique_for_overwrite<Byte[]>(at_once);
  for (std::uint64_t at = from; at < until;) {
    const std::uint64_t to = std::min<std::uint64_t>(
        until, at < held_until ? std::min(held_until, at + at_once) : at + at_once);
    const auto count = static_cast<std::size_t>(to - at);
    const ssize_t got = retrying(
        [&] { return ::pread(source, read_back_.get(), count, static_cast<off_t>(at)); });
    if (got != static_cast<ssize_t>(count)) return false;
    const Byte* read = at < held_until ? held.data() + (at - held_from)
                                       : ahead.bytes.get() + (at - ahead.from);
    if (std::memcmp(read_back_.get(), read, count) != 0) return false;
    at = to;
  }
  return true;
}

DosReply HostFiles::write_same(Handle handle, Cache& behind, std::span<const Byte> bytes,
                               int source) {
  const std::uint64_t held_from = behind.written_out;
  const std::uint64_t at = held_from + behind.end;
  if (!behind.same_held) {
    behind.same_held = true;
    behind.same_from = at;
  }
  // The whole blocks of the run of the source's own bytes that is not yet
  // written out.
  const std::uint64_t block = open_files_[handle]->facts.block_size;
  const std::uint64_t run_from = std::max(behind.same_from, held_from);
  const std::uint64_t first = (run_from + block - 1) / block * block;
  const std::uint64_t last = (at + bytes.size()) / block * block;
  const std::uint64_t least = behind.shared_once ? block : block_sharing::least_shared_first;
  // The source's read-ahead, which holds the write's bytes: what it holds
  // is as far as the program has read.
  Cache* read_ahead = cache_of(static_cast<Handle>(source), false);
  if (last < first + least || !read_ahead || !may_share(behind, source))
    return hold_or_write(handle, behind, bytes);
  const Cache& ahead = *read_ahead;

  // What comes before the first whole block is written: what is held,
  // then the write's own bytes.
  const std::size_t held = behind.end;
  const auto held_before = static_cast<std::size_t>(std::min<std::uint64_t>(first - held_from, held));
  const auto bytes_before = static_cast<std::size_t>(first > at ? first - at : 0);
  const std::span<const Byte> held_bytes{behind.bytes.get(), held};
  if (held_before + bytes_before != 0) {
    DosReply wrote = write_parts(handle, behind, held_bytes.first(held_before),
                                 bytes.first(bytes_before));
    if (!wrote.done() || wrote.value < held_before + bytes_before) {
      behind.end = 0;
      if (!wrote.done()) return wrote;
      behind.disk_full = true;
      return DosReply::ok(static_cast<std::uint32_t>(
          wrote.value > held_before ? wrote.value - held_before : 0));
    }
  }
  const OpenFile& reader = *open_files_[static_cast<std::size_t>(source)];
  int error = 0;
  bool as_read = true;
  if (first < behind.shared_from || last > behind.shared_until) {
    // The source's blocks are shared from where those shared before end,
    // as far as the program has read them (up to a piece ahead of its
    // writes), in one call for many writes; the bytes written over them
    // meanwhile and those beyond the program's last byte do not count.
    const bool after_shared = first >= behind.shared_from && first <= behind.shared_until;
    const std::uint64_t start = after_shared ? behind.shared_until : first;
    const std::uint64_t source_blocks = reader.facts.size / block * block;
    const std::uint64_t read_blocks = (ahead.from + ahead.end) / block * block;
    const std::uint64_t end = std::min(
        source_blocks,
        std::max(last, std::min(read_blocks, start + block_sharing::shared_ahead)));
    error = block_sharing::share(source, handle, start, end - start);
    if (error == 0 && !after_shared) behind.shared_from = start;
    // The share takes the source's bytes as they are when it is made, and
    // some changes leave the source's times as they were at the open (a
    // store through a shared mapping into a page dirtied before it, a
    // write under way then): the bytes the program read are compared with
    // the source's as the share left them (just written out, in memory).
    // Any change after the share sets the times again.
    if (error == 0)
      as_read = shared_as_read(source, start, end, held_bytes, held_from, ahead);
    // Even a share that failed may have left blocks (and a length) up to
    // its end: whatever lies beyond the program's last byte is cut away.
    behind.shared_until = std::max(behind.shared_until, end);
    open_files_[handle]->unsynced = true;
  }
  // Kept only where they are the bytes read, and while the source is seen
  // unchanged: then the blocks shared hold the bytes the program read.
  const bool kept =
      error == 0 && as_read && block_sharing::unchanged_since(source, reader.facts);
  if (!kept) {
    // The bytes in hand are written over whatever the try left there, and
    // the file is written as it would have been from here on.
    if (error != 0 && block_sharing::refused(error)) sharing_refused_ = true;
    behind.sharing_off = true;
    const std::size_t wanted = (held - held_before) + (bytes.size() - bytes_before);
    DosReply rest = write_parts(handle, behind, held_bytes.subspan(held_before),
                                bytes.subspan(bytes_before));
    behind.end = 0;
    if (!rest.done()) return rest;
    if (rest.value < wanted) behind.disk_full = true;
    const std::size_t held_rest = held - held_before;
    return DosReply::ok(static_cast<std::uint32_t>(
        bytes_before + (rest.value > held_rest ? rest.value - held_rest : 0)));
  }
  // A share reaches only as far as the source is read: once blocks are
  // shared, the source is read in blocks as large as a share may be, so
  // that a share takes many blocks in one call (4 MiB more of memory,
  // only for a table that is shared from).
  if (!behind.shared_once)
    read_ahead->grow_to = static_cast<std::size_t>(
        std::min<std::uint64_t>(block_sharing::shared_ahead, reader.facts.size));
  behind.shared_once = true;
  behind.written_out = last;
  behind.pointer_behind = true;
  if (behind.sent_to_disk >= first) behind.sent_to_disk = last;
  // What follows the shared blocks is held again, for the next write.
  std::size_t still_held = 0;
  if (last < at) {
    still_held = static_cast<std::size_t>(at - last);
    std::memmove(behind.bytes.get(), behind.bytes.get() + (last - held_from), still_held);
  }
  behind.end = still_held;
  const auto taken = static_cast<std::size_t>(last > at ? last - at : 0);
  if (taken == bytes.size()) return DosReply::ok(static_cast<std::uint32_t>(taken));
  DosReply rest = hold_or_write(handle, behind, bytes.subspan(taken));
  if (!rest.done()) return rest;
  return DosReply::ok(static_cast<std::uint32_t>(taken + rest.value));
}

DosReply HostFiles::commit_file(Handle handle) {
  OpenFile* file = open_file_of(handle);
  if (!file) return DosReply::ok(0);
  if (Cache* behind = cache_of(handle, true)) {
    DosReply held = write_held_to_the_end(handle, *behind);
    if (!held.done() || held.value != 0) return held;
  }
  if (file->unsynced) {
    if (retrying([&] { return ::fsync(handle); }) != 0) {
      // A file system that allocates late can find the disk full only now.
      if (errno == ENOSPC || errno == EDQUOT) return DosReply::ok(1);
      return failed(errno, HostOperation::write);
    }
    file->unsynced = false;
  }
  return DosReply::ok(0);
}

// ---- devices ------------------------------------------------------------------

DosReply HostFiles::device_information(Handle handle, std::optional<bool> terminal) {
  // A file this opened is a regular one: it was looked at then.
  if (open_file_of(handle)) return DosReply::ok(0);
  struct stat status;
  if (::fstat(handle, &status) != 0) return failed(errno, HostOperation::read);
  if (!S_ISCHR(status.st_mode)) return DosReply::ok(0);  // files and pipes
  if (terminal ? *terminal : ::isatty(handle) != 0)
    return DosReply::ok(device_bits::character_device |
                        device_bits::console_input |
                        device_bits::console_output);
  return DosReply::ok(device_bits::character_device);
}

DosReply HostFiles::set_raw_mode(Handle handle) {
  // The host hands device bytes through unchanged already; a terminal is
  // left in the mode it has, so the run does not have to put it back.
  struct stat status;
  if (::fstat(handle, &status) != 0) return failed(errno, HostOperation::read);
  if (!S_ISCHR(status.st_mode)) return refused(1);  // not a device: no function
  return DosReply::ok();
}

}  // namespace quorvel::host
