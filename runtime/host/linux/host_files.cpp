// The Linux host's file services: the state they keep, and how a failure
// becomes their answer.

#include "runtime/host/linux/host_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>


namespace quorvel::host {

// Keeps open files in a table indexed by descriptor, so a handle is also the index of its entry.
// opened fills an entry, and open_file_of and cache_of find it again. Host errors go through
// failed and plain refusals through refused, both recording the extended error.
HostFiles::HostFiles(std::size_t read_ahead_size, std::size_t write_behind_size)
    : read_ahead_size_(std::max<std::size_t>(read_ahead_size, 1)),
      write_behind_size_(std::max<std::size_t>(write_behind_size, 1)) {}

HostFiles::~HostFiles() {
  // Empty entries are skipped, so descriptors not recorded here stay open.
  for (std::size_t descriptor = 0; descriptor < open_files_.size(); ++descriptor)
    if (open_files_[descriptor]) ::close(static_cast<int>(descriptor));
  for (const KeptOpen& kept : kept_open_) ::close(kept.descriptor);
  if (turn_descriptor_ >= 0) ::close(turn_descriptor_);
}

DosReply HostFiles::failed(int error_number, HostOperation operation) {
  DosFailure failure = dos_failure_for(error_number, operation);
  last_extended_error_ = failure.extended_error;
  return failure.reply;
}

DosReply HostFiles::refused(std::uint16_t code) {
  last_extended_error_ = code;  // for 2 to 6 the extended error is the code
  return DosReply::refusal(code);
}

DosReply HostFiles::opened(int descriptor, std::unique_ptr<Cache> cache,
                           const FileFacts& facts, bool facts_known) {
  // A number beyond Handle's range could not be handed out, so the descriptor is closed rather
  // than leaked.
  if (descriptor > std::numeric_limits<Handle>::max()) {
    ::close(descriptor);
    return refused(dos_error::no_free_handle);
  }
  const auto index = static_cast<std::size_t>(descriptor);
  // Descriptor 7 grows a table of 5 to 8, leaving 5 and 6 empty. Growth may move entries, so no
  // OpenFile pointer may be kept across it.
  if (open_files_.size() <= index) open_files_.resize(index + 1);
  OpenFile file;
  file.cache = std::move(cache);
  file.facts = facts;
  file.facts_known = facts_known;
  open_files_[index] = std::move(file);
  return DosReply::ok(static_cast<std::uint32_t>(descriptor));
}

HostFiles::OpenFile* HostFiles::open_file_of(Handle handle) {
  if (handle >= open_files_.size() || !open_files_[handle]) return nullptr;
  return &*open_files_[handle];
}

HostFiles::Cache* HostFiles::cache_of(Handle handle, bool writing) {
  OpenFile* file = open_file_of(handle);
  Cache* cache = file ? file->cache.get() : nullptr;
  // A cache of the other direction counts as none.
  return cache && cache->writing == writing ? cache : nullptr;
}

}  // namespace quorvel::host
