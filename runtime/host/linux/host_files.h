#pragma once
// The Linux host's DOS file services. The host has one drive, C:, whose
// root is the host's root directory and whose current directory is the
// process's working directory in DOS form. DOS paths reach host entries
// through their DOS forms (dos_names.h); host failures come back as the
// DOS refusals and critical errors they stand for.
//
// Handles are the host's file descriptors; those it did not open are the
// process's own (its standard handles), which it never closes or cuts.
// Only regular files are opened: FIFOs, sockets and devices are refused
// as a unit DOS does not know. As a disk cache would, a file open for
// reading is fetched ahead in large blocks, and one open for writing has
// its writes held back and written in large blocks. A commit writes out
// what is held and syncs the file, and so does the close of a file written
// since; the directory is synced after a delete or a rename; so each is on
// the disk when the call returns, as on DOS. A full disk met by held
// writes is reported as a short write by that call or the next, or by the
// commit.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/host/linux/directory_listing.h"
#include "runtime/host/linux/directory_turn.h"
#include "runtime/host/linux/dos_failures.h"
#include "runtime/host/linux/file_facts.h"
#include "runtime/host/linux/host_paths.h"
#include "runtime/host/linux/working_directory.h"
#include "runtime/machine.h"

namespace quorvel::host {

class HostFiles {
 public:
  // Large enough that a big table costs few host calls, small enough that
  // the two blocks of a copy keep the door's memory small.
  static constexpr std::size_t default_block_size = 128 * 1024;

  HostFiles() : HostFiles(default_block_size) {}
  explicit HostFiles(std::size_t read_ahead_size,
                     std::size_t write_behind_size = default_block_size);
  // Closes what the program left open (the channel layer closes its files
  // itself; this only keeps descriptors from leaking out of a test).
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  DosReply open_file(std::string_view path, Access access);
  DosReply create_file(std::string_view path);
  // Created with O_EXCL and O_NOFOLLOW, and with no permission bits at all
  // until finish_new_file_like; and, when asked, removed by a signal that
  // ends the door until unfinished_file::forget (unfinished_file.h).
  DosReply create_new_file(std::string_view path, bool removed_by_a_signal);
  DosReply finish_new_file_like(Handle handle, Handle model);
  std::optional<FileIdentity> handle_identity(Handle handle);
  // At the open: what the open's one look found (see checked_open).
  std::optional<FileVersion> handle_version(Handle handle, VersionAt when);
  std::optional<EntryStatus> entry_status(std::string_view path);
  DosReply close_file(Handle handle);
  DosReply read_file(Handle handle, std::span<Byte> buffer);
  // What the read-ahead holds of a file open for reading (Machine::held_ahead).
  std::span<const Byte> held_ahead(Handle handle);
  void take_held(Handle handle, std::size_t count);
  DosReply write_file(Handle handle, std::span<const Byte> bytes);
  DosReply commit_file(Handle handle);
  // terminal: whether the handle is a terminal, where the caller knows.
  DosReply device_information(Handle handle, std::optional<bool> terminal = std::nullopt);
  DosReply set_raw_mode(Handle handle);
  std::uint16_t extended_error() { return last_extended_error_; }
  void reset_disk() {}  // writes go straight to the host: nothing is held
  char current_drive() { return 'C'; }
  std::optional<std::string> current_directory(char drive);
  DosReply delete_file(std::string_view path);
  // Never replaces. Where the file system has no rename that refuses to
  // replace (RENAME_NOREPLACE answers EINVAL), a link to the new name and
  // an unlink of the old do the same; only where it has no links either
  // is the new name looked at first and a plain rename done.
  DosReply rename_file(std::string_view old_path, std::string_view new_path);
  DosReply remove_entry(std::string_view path, std::optional<FileIdentity> only);
  // Answers done, or the failure of the sync as a write fault.
  DosReply sync_directory(std::string_view path);
  // An exchange of the two names (RENAME_EXCHANGE), checked and then the
  // old table unlinked; where the file system cannot exchange, the new
  // file, open here, is linked under a name of its own and renamed from
  // there over the table. A table_version given is the table's as the run
  // read it, looked at before and after (see replace_file's definition);
  // why, given, is told why a refusal was made.
  DosReply replace_file(std::string_view new_path, std::string_view table_path,
                        FileIdentity new_file, FileIdentity table_file,
                        std::optional<FileVersion> table_version = std::nullopt,
                        ReplaceRefusal* why = nullptr, LeftAside* left_aside = nullptr);
  // Machine::compare_files, with positioned reads.
  std::optional<Likeness> compare_files(Handle model, Handle other);
  // From here until stop_keeping_open, a file of either identity is not
  // closed when its handle is (it stays open here, out of the program's
  // reach), so that its number cannot go to another file.
  void keep_open_until_replaced(FileIdentity first, FileIdentity second);
  void stop_keeping_open();
  // The host path a DOS path stands for: the host's names of the entries
  // that exist, and the rest named as the door would create them.
  std::string host_path(std::string_view path);
  // The directory's turn on the lock file at the path (directory_turn.h),
  // held until let_go_turn or until this is destroyed.
  DosReply take_turn(std::string_view path, std::string_view permissions_from);
  // Whether the lock file locked still stands at its path (Machine).
  DosReply confirm_turn();
  // Also forgets the new file a signal would remove (unfinished_file.h):
  // once the turn is let go, another run may make a file of that name.
  void let_go_turn();
  void set_turn_wait(std::chrono::milliseconds wait) { turn_wait_ = wait; }
  // The lock file's descriptor while the turn is held, else -1: a program
  // started for the commands inherits it, so that the turn lasts as long
  // as it runs.
  int turn_descriptor() const { return turn_descriptor_; }
  // Another program may have changed any directory: the listings kept are
  // read again at their next use.
  void forget_listings() { listings_.forget_all(); }
  // The working directory's own handle is closed (opened again should it
  // be needed): at the run's end, a handle for its log line.
  void release_working_directory() { here_.release(); }

 private:
  // A regular file's bytes held in the host: fetched ahead of the program
  // (reading) or held back to be written in one block (writing). A small
  // file gets a small block: a short run touches little memory.
  struct Cache {
    bool writing = false;
    std::unique_ptr<Byte[]> bytes;
    std::size_t size = 0;
    std::size_t next = 0;  // reading: the next byte to hand out
    std::size_t end = 0;   // reading: bytes fetched; writing: bytes held
    bool disk_full = false;  // writing: nothing more reaches the disk
    // Writing: the file's bytes before this offset are on their way to the
    // disk already (see write_held), or shared.
    std::uint64_t written_out = 0;
    std::uint64_t sent_to_disk = 0;
    // Reading: the file's offset of the first byte fetched, and the last
    // bytes of the block fetched before (a copy), so that a write of them
    // can still be seen to be the file's own at the same offset.
    std::uint64_t from = 0;
    std::unique_ptr<Byte[]> before;
    std::size_t before_size = 0;
    // Reading: a file whose blocks are shared is fetched in blocks of this
    // size from the next fetch on (see write_same).
    std::size_t grow_to = 0;
    // Writing: the file read whose blocks this one may share
    // (block_sharing.h), once a write was seen to be its bytes at their
    // own offset; and from which offset on the bytes held and written
    // since are all the source's own (while same_held).
    int share_source = -1;
    bool sharing_off = false;
    bool extents_looked_at = false;
    bool shared_once = false;
    bool same_held = false;
    std::uint64_t same_from = 0;
    // The file's blocks from .. until hold the source's, shared ahead of
    // the writes that are its bytes (see write_same).
    std::uint64_t shared_from = 0;
    std::uint64_t shared_until = 0;
    // The file's pointer has not been moved past a share yet.
    bool pointer_behind = false;
  };
  struct OpenFile {
    std::unique_ptr<Cache> cache;  // for a regular file
    // What the open found: the type and identity of an open file never
    // change, and its owner only by a change of owner, which the door makes
    // itself. Without facts_known only the type is known (the host gave
    // no statx).
    FileFacts facts;
    bool facts_known = false;
    std::optional<std::pair<uid_t, gid_t>> owner() const {
      if (!facts_known) return std::nullopt;
      return std::pair{facts.owner, facts.group};
    }
    bool unsynced = false;  // written since its open or its latest commit
    bool unfinished = false;  // made by create_new_file, not yet finished
  };

  DosReply failed(int error_number, HostOperation operation);
  DosReply refused(std::uint16_t code);
  DosReply failed_open(int error_number, HostOperation operation);
  // Refuses what is no regular file; otherwise records the descriptor, with
  // a cache unless it is a create's (whose handle the door only closes).
  DosReply checked_open(int descriptor, bool reading, bool create);
  DosReply opened(int descriptor, std::unique_ptr<Cache> cache, const FileFacts& facts,
                  bool facts_known);
  // The entry of a descriptor this opened, or null.
  OpenFile* open_file_of(Handle handle);
  Cache* cache_of(Handle handle, bool writing);
  // The block a file's cache starts with: a short run touches little memory.
  std::size_t first_block_size() const {
    return std::min<std::size_t>(write_behind_size_, 16 * 1024);
  }
  DosReply read_straight(int descriptor, std::span<Byte> buffer);
  // Done: the count written, fewer than asked when the disk is full.
  DosReply write_straight(int descriptor, std::span<const Byte> bytes);
  DosReply cut_at_pointer(Handle handle);
  // Syncs a host directory (host_paths.h), or where it cannot be opened
  // for that, its whole file system. Answers 0 or the host error.
  int sync_host_directory(const std::string& directory);
  // Writes what the cache holds. Done: the count that did not fit.
  DosReply write_held(Handle handle, Cache& cache);
  // Writes what the cache holds, the file's last bytes: blocks shared ahead
  // of them are cut away. Done: the count that did not fit.
  DosReply write_held_to_the_end(Handle handle, Cache& cache);
  // Writes what the cache holds and then the bytes, in one host call.
  // Done: the count of the bytes written (0 when what was held did not
  // all fit), fewer than given when the disk filled.
  DosReply write_held_then(Handle handle, Cache& cache, std::span<const Byte> bytes);
  // Both: done with the count written of all, held bytes first.
  DosReply write_held_and(Handle handle, Cache& cache, std::span<const Byte> bytes);
  // Writes the two parts in one host call, at the file's offset after what
  // was written before; what is held is left as it is. Done: the count
  // written of both, fewer when the disk filled.
  DosReply write_parts(Handle handle, Cache& cache, std::span<const Byte> first,
                       std::span<const Byte> second);
  // A write of bytes that are not shared: held back or written.
  DosReply hold_or_write(Handle handle, Cache& cache, std::span<const Byte> bytes);
  // The file read whose bytes at the same offset the bytes to be written
  // are, where their blocks may be shared; and whether they are its
  // read-ahead's own bytes (not a copy).
  struct SameBytes {
    int source = -1;
    bool from_read_ahead = false;
  };
  std::optional<SameBytes> same_source(Handle handle, Cache& cache, std::span<const Byte> bytes);
  // Writes bytes that are the source's own at their offset: the whole
  // blocks of a long enough run of such bytes are shared, the rest is held
  // or written as any other write.
  DosReply write_same(Handle handle, Cache& cache, std::span<const Byte> bytes, int source);
  // Whether the bytes are the source's at the offset, as far as its
  // read-ahead still shows it; and the same for what the cache holds.
  static bool the_sources_bytes(const Cache& ahead, std::uint64_t offset,
                                std::span<const Byte> bytes);
  static bool held_is_the_sources(const Cache& behind, const Cache& ahead);
  // Whether the source's bytes from .. until, as a share just took them,
  // are those the program read: the ones held (from held_from on), then
  // the read-ahead's.
  bool shared_as_read(int source, std::uint64_t from, std::uint64_t until,
                      std::span<const Byte> held, std::uint64_t held_from, const Cache& ahead);
  // Whether sharing the file's blocks is worth a try (its extents, once).
  bool may_share(Cache& cache, int source);
  // A fetch is about to replace what the read-ahead holds: its last bytes
  // are kept for same_source.
  void keep_last_bytes(Cache& ahead);

  std::size_t read_ahead_size_;
  std::size_t write_behind_size_;
  // By descriptor: an entry for every one this opened.
  std::vector<std::optional<OpenFile>> open_files_;
  std::uint16_t last_extended_error_ = 0;
  // The host refused to share blocks once: it is not asked again in the run.
  bool sharing_refused_ = false;
  // The descriptor of an open file of the identity (one the program holds
  // or one kept open for the replacement), with what its open found; -1
  // and null when there is none.
  int descriptor_of(const FileIdentity& identity, const FileFacts** facts = nullptr) const;
  // Links the file open on the descriptor under a new name of its own in
  // the directory (one nobody else can know beforehand), made only where
  // nothing stands; answers the host name made, or nothing with errno.
  std::optional<std::string> link_under_own_name(int descriptor, const std::string& directory);
  // Where a share's source is read back (shared_as_read), once there is one.
  std::unique_ptr<Byte[]> read_back_;
  std::chrono::milliseconds turn_wait_ = default_turn_wait;
  // See keep_open_until_replaced.
  struct KeptOpen {
    int descriptor;
    FileFacts facts;
  };
  std::vector<FileIdentity> keep_open_;
  std::vector<KeptOpen> kept_open_;
  int turn_descriptor_ = -1;  // the lock file, while the turn is held
  std::string turn_path_;     // its host path, and which file it is
  FileIdentity turn_identity_;
  // Taken at the first lookup; nothing when the host cannot give it.
  const WorkingDirectory* working();
  std::unique_ptr<WorkingDirectory> working_;
  bool working_taken_ = false;
  RunListings listings_;
  WorkingDescriptor here_;
  LookupPlace place() { return {working(), listings_, here_}; }
  // The one way a host call that found gone an entry a kept listing named
  // is made again (RunListings): the call is given try_again (Resolved)
  // -> bool, which reads the listings again when the entry was found by one
  // kept from before, and then answers nothing to be made once more; it is
  // made at most twice. Its answer is an optional of what it answers.
  template <class Call>
  auto with_listings_read_again(Call call);
  // The same for a call on one path: the path is resolved for each try,
  // and the call, given what was found, sets gone when the host found the
  // entry gone.
  template <class Call>
  auto looked_up(std::string_view path, Call call, bool directory_only = false);
};

template <class Call>
auto HostFiles::with_listings_read_again(Call call) {
  for (int tries = 0;; ++tries) {
    auto try_again = [&](const Resolved& found) {
      if (tries > 0 || !found.by_kept_listing) return false;
      listings_.forget_all();
      return true;
    };
    if (auto answer = call(try_again)) return *std::move(answer);
  }
}

template <class Call>
auto HostFiles::looked_up(std::string_view path, Call call, bool directory_only) {
  using Answer = decltype(call(std::declval<const Resolved&>(), std::declval<bool&>()));
  LookupPlace here = place();
  return with_listings_read_again([&](auto try_again) -> std::optional<Answer> {
    const Resolved found = resolve(path, here, directory_only);
    bool gone = false;
    Answer answer = call(found, gone);
    if (gone && try_again(found)) return std::nullopt;
    return answer;
  });
}

}  // namespace quorvel::host
