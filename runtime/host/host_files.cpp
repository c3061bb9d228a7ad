#include "runtime/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/host/dos_names.h"

namespace quorvel::host {

namespace {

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

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::vector<std::string> host_components(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    if (slash != 0) components.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// Whether the path is a directory. A failure other than the path's not
// leading anywhere (a disk error, a directory the door may not search) is
// the host's to report: it is set in host_error.
bool is_directory(const std::string& path, int& host_error) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != ENAMETOOLONG)
    host_error = errno;
  return false;
}

// A directory change (a delete, a rename, a created entry) survives a
// power cut only once the directory itself is synced, as DOS wrote its
// directory sector at once. A file system that cannot sync a directory
// (EINVAL), and a directory the user may change but not read (only a
// directory opened for reading can be synced), have nothing more to give.
// Answers 0 or the host error.
int sync_directory(const std::string& directory) {
  int descriptor = retrying([&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (descriptor < 0) return errno == EACCES ? 0 : errno;
  int result = retrying([&] { return ::fsync(descriptor); });
  int sync_error = result == 0 || errno == EINVAL ? 0 : errno;
  ::close(descriptor);
  return sync_error;
}

// Only regular files are the door's files. A FIFO, a socket or a device
// would block the run or never end (/dev/zero): it is no unit DOS knows.
// Directories are told apart by the caller.
bool is_device(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool same_dos_name(std::string_view host_name, const std::string& key) {
  return has_comparison_key(host_name, key);
}

std::string upper_case(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return result;
}

// A host name is a DOS name's own when it is that name in some letter case,
// or a name DOS could hold itself that compares equal. Other names of the
// same DOS form ("quorv.dat~", "quorv.dat.bak", "Temporary Node 2") only
// look alike: their DOS form loses part of the name.
bool is_own_name(std::string_view host_name, std::string_view dos_name,
                 const std::string& key) {
  if (!same_dos_name(host_name, key)) return false;
  const std::string upper = upper_case(host_name);
  return upper == upper_case(dos_name) || upper == dos_form(host_name);
}

// What a DOS name finds in a host directory.
struct Lookup {
  std::optional<std::string> entry;
  bool own = false;        // the entry is one of the name's own names
  bool ambiguous = false;  // two entries could be meant: neither is taken
};

// The host entry a DOS name stands for in a directory. A file is only ever
// reached by its own name, so that a look-alike (a backup beside the ratio
// table) is never read, emptied or in the way of a rename in its place; a
// directory may also be reached by a look-alike. Only directories count for
// a directory's name. Where two entries could be meant (quorv.dat beside
// QUORV.DAT, or two long directory names of one DOS form) the lookup
// refuses rather than guess. Sets host_error when the directory cannot be
// listed.
// In a directory that may be entered but not listed (mode 0711), the name
// can only be tried: as it is written, in upper and in lower case. Two of
// them that are different entries are refused as above.
Lookup find_unlisted_entry(const std::string& directory, std::string_view dos_name,
                           bool is_file, int& host_error) {
  std::string lower(dos_name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  Lookup found;
  std::optional<std::pair<dev_t, ino_t>> found_identity;
  for (const std::string& name : {std::string(dos_name), upper_case(dos_name), lower}) {
    struct stat status;
    if (::stat(joined(directory, name).c_str(), &status) != 0) {
      if (errno == EACCES) host_error = errno;
      if (host_error != 0) return {};
      continue;
    }
    if (!is_file && !S_ISDIR(status.st_mode)) continue;
    const std::pair identity{status.st_dev, status.st_ino};
    if (found_identity && *found_identity != identity) {
      // A fresh result: moving out the reset one makes GCC 12 at -O3 warn of
      // an uninitialised entry.
      Lookup ambiguous;
      ambiguous.ambiguous = true;
      return ambiguous;
    }
    if (!found_identity) {
      found_identity = identity;
      found.entry = name;
      found.own = true;
    }
  }
  return found;
}

// Whether the file system keeps a directory's times as the kernel's own
// local file systems do: set at each change of its entries, from the
// clock. A network or user-space file system may keep them otherwise (or
// from another machine's clock), so its listings are not kept.
bool keeps_directory_times(int descriptor) {
  struct statfs system;
  if (::fstatfs(descriptor, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The names in a directory, each ended by a NUL, and the directory's
// status taken before they were read (and whether its file system keeps
// its times); nothing when it cannot be listed (errno tells why). A
// listing cut short by a disk error is no listing: readdir tells the end
// from an error only by errno.
std::optional<std::string> list_directory(const std::string& directory, struct stat& status,
                                          bool& keeps_times) {
  DIR* listing = nullptr;
  do {
    listing = ::opendir(directory.c_str());
  } while (listing == nullptr && errno == EINTR);
  if (listing == nullptr) return std::nullopt;
  std::string names;
  int error_number = ::fstat(::dirfd(listing), &status) == 0 ? 0 : errno;
  keeps_times = error_number == 0 && keeps_directory_times(::dirfd(listing));
  while (error_number == 0) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error_number = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") (names += name) += '\0';
  }
  ::closedir(listing);
  if (error_number != 0) {
    errno = error_number;
    return std::nullopt;
  }
  return names;
}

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

bool same_status(const struct stat& a, const struct stat& b) {
  auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_nlink == b.st_nlink && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

std::chrono::nanoseconds since_epoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// What a DOS name finds among the names of a directory's listing.
Lookup find_in_listing(const std::string& directory, const std::string& names,
                       std::string_view dos_name, bool is_file, int& host_error) {
  const std::string key = comparison_key(dos_name);
  std::vector<std::string_view> own, look_alikes;
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\0', at);
    std::string_view name(names.data() + at, end - at);
    at = end + 1;
    if (!same_dos_name(name, key)) continue;
    if (!is_file && !is_directory(joined(directory, name), host_error)) {
      if (host_error != 0) return {};
      continue;
    }
    (is_own_name(name, dos_name, key) ? own : look_alikes).push_back(name);
  }
  Lookup found;
  if (own.size() == 1) {
    found.entry = std::string(own.front());
    found.own = true;
  } else if (own.size() > 1) {
    found.ambiguous = true;
  } else if (!is_file && look_alikes.size() == 1) {
    found.entry = std::string(look_alikes.front());
  } else if (!is_file && look_alikes.size() > 1) {
    found.ambiguous = true;
  }
  return found;
}

Lookup find_entry(const std::string& directory, std::string_view dos_name, bool is_file,
                  CallListings& listings, int& host_error) {
  for (const auto& [listed, names] : listings.this_call)
    if (listed == directory) return find_in_listing(directory, names, dos_name, is_file, host_error);
  for (auto kept = listings.kept.begin(); kept != listings.kept.end(); ++kept) {
    if (kept->directory != directory) continue;
    struct stat now;
    if (::stat(directory.c_str(), &now) == 0 && same_status(now, kept->status))
      return find_in_listing(directory, kept->names, dos_name, is_file, host_error);
    listings.kept.erase(kept);
    break;
  }
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);  // before the directory's status
  struct stat status;
  bool keeps_times = false;
  std::optional<std::string> names = list_directory(directory, status, keeps_times);
  if (!names) {
    if (errno == EACCES) return find_unlisted_entry(directory, dos_name, is_file, host_error);
    host_error = errno;
    return {};
  }
  Lookup found = find_in_listing(directory, *names, dos_name, is_file, host_error);
  // A crowded directory is listed again in each call rather than held: the
  // run's memory stays small.
  constexpr std::size_t largest_kept = 64 * 1024;
  constexpr std::size_t most_kept = 4;
  const auto quiet_since = since_epoch(clock) - listings.quiet_age;
  if (keeps_times && since_epoch(status.st_ctim) <= quiet_since &&
      since_epoch(status.st_mtim) <= quiet_since && names->size() <= largest_kept) {
    if (listings.kept.size() == most_kept) listings.kept.erase(listings.kept.begin());
    listings.kept.push_back(KeptListing{directory, status, std::move(*names)});
  } else {
    listings.this_call.emplace_back(directory, std::move(*names));
  }
  return found;
}

// A DOS path walked down from the host's root.
struct Resolved {
  std::uint16_t refusal = 0;  // a DOS refusal of the walk itself
  int host_error = 0;         // a host failure met on the way
  std::string directory;      // the host directory of the last component
  std::string last_name;      // the last component as DOS names it
  std::optional<std::string> entry;  // the host entry it names, if any
};

Resolved resolve(std::string_view path, CallListings& listings) {
  Resolved result;
  std::optional<DosPath> parts = split_dos_path(path);
  if (!parts || parts->drive != 'C' || parts->components.empty() ||
      parts->components.back().empty()) {
    result.refusal = dos_error::path_not_found;
    return result;
  }
  // A doubled separator, as in "$DIR/" + "/door.sys", names no directory.
  std::vector<std::string> components;
  for (std::string& component : parts->components)
    if (!component.empty()) components.push_back(std::move(component));

  // The working directory and its ancestors are taken as they are, so the
  // program's files land where it runs; only a directory of the name's own
  // beside one that merely looks alike goes before it.
  std::optional<std::string> working_path = working_directory();
  if (!working_path) {
    result.host_error = errno;
    return result;
  }
  std::vector<std::string> working = host_components(*working_path);
  bool on_working_path = true;

  std::string directory = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool is_last = i + 1 == components.size();
    const std::string key = comparison_key(component);
    on_working_path = on_working_path && !is_last && i < working.size() &&
                      same_dos_name(working[i], key);
    std::optional<std::string> entry;
    if (on_working_path && is_own_name(working[i], component, key)) {
      entry = working[i];
    } else {
      Lookup found = find_entry(directory, component, is_last, listings, result.host_error);
      if (result.host_error != 0) return result;
      if (on_working_path && !found.own) {
        entry = working[i];
      } else if (found.ambiguous) {
        // An ambiguous file is refused like one DOS may not open; an
        // ambiguous directory is no path at all.
        result.refusal = is_last ? dos_error::access_denied : dos_error::path_not_found;
        return result;
      } else {
        entry = found.entry;
        on_working_path = false;
      }
    }
    if (is_last) {
      result.directory = directory;
      result.last_name = component;
      result.entry = entry;
      return result;
    }
    if (!entry || !is_directory(joined(directory, *entry), result.host_error)) {
      if (result.host_error != 0) return result;
      result.refusal = dos_error::path_not_found;
      return result;
    }
    directory = joined(directory, *entry);
  }
  return result;  // not reached: the last component returns above
}

}  // namespace

DosFailure dos_failure_for(int error_number, HostOperation operation) {
  auto refusal = [](std::uint16_t code, std::uint16_t extended) {
    return DosFailure{DosReply::refusal(code), extended};
  };
  auto critical = [](std::uint8_t code) {
    // DOS's extended error for a critical error is 13h above its code.
    return DosFailure{DosReply::critical_error(code),
                      static_cast<std::uint16_t>(0x13 + code)};
  };
  bool changes_the_disk = operation != HostOperation::open &&
                          operation != HostOperation::read;
  switch (error_number) {
    case ENOENT:
      // A create needs no file, only its directory.
      return operation == HostOperation::create
                 ? refusal(dos_error::path_not_found, 0x03)
                 : refusal(dos_error::file_not_found, 0x02);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return refusal(dos_error::path_not_found, 0x03);
    case EACCES:
    case EPERM:
    case EISDIR:
      return refusal(dos_error::access_denied, 0x05);
    case ETXTBSY:
    case EBUSY:
      return refusal(dos_error::access_denied,
                     extended_error::sharing_violation);
    case EMFILE:
    case ENFILE:
      return refusal(dos_error::no_free_handle, 0x04);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (operation == HostOperation::write) return {DosReply::ok(0), 0};
      if (operation == HostOperation::create ||
          operation == HostOperation::rename)
        return refusal(dos_error::access_denied,
                       extended_error::no_directory_entry);
      return refusal(dos_error::access_denied, 0x05);
    case EROFS:
      return critical(critical_error::write_protected);
    case EIO:
      return critical(changes_the_disk ? critical_error::write_fault
                                       : critical_error::read_fault);
    case ENXIO:
    case ENODEV:
      return critical(critical_error::unknown_unit);
    case EBADF:
      return refusal(dos_error::invalid_handle, 0x06);
    default:
      return refusal(dos_error::access_denied, 0x05);
  }
}

HostFiles::HostFiles(std::size_t read_ahead_size, std::size_t write_behind_size)
    : read_ahead_size_(std::max<std::size_t>(read_ahead_size, 1)),
      write_behind_size_(std::max<std::size_t>(write_behind_size, 1)) {}

HostFiles::~HostFiles() {
  for (std::size_t descriptor = 0; descriptor < open_files_.size(); ++descriptor)
    if (open_files_[descriptor]) ::close(static_cast<int>(descriptor));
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

DosReply HostFiles::opened(int descriptor, std::unique_ptr<Cache> cache) {
  if (descriptor > std::numeric_limits<Handle>::max()) {
    ::close(descriptor);
    return refused(dos_error::no_free_handle);
  }
  const auto index = static_cast<std::size_t>(descriptor);
  if (open_files_.size() <= index) open_files_.resize(index + 1);
  open_files_[index] = OpenFile{std::move(cache)};
  return DosReply::ok(static_cast<std::uint32_t>(descriptor));
}

HostFiles::OpenFile* HostFiles::open_file_of(Handle handle) {
  if (handle >= open_files_.size() || !open_files_[handle]) return nullptr;
  return &*open_files_[handle];
}

HostFiles::Cache* HostFiles::cache_of(Handle handle, bool writing) {
  OpenFile* file = open_file_of(handle);
  Cache* cache = file ? file->cache.get() : nullptr;
  return cache && cache->writing == writing ? cache : nullptr;
}

// ---- opening and closing ------------------------------------------------------

DosReply HostFiles::open_file(std::string_view path, Access access) {
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved found = resolve(path, listings);
  if (found.refusal != 0) return refused(found.refusal);
  if (found.host_error != 0) return failed(found.host_error, HostOperation::open);
  if (!found.entry) return refused(dos_error::file_not_found);
  std::string host_path = joined(found.directory, *found.entry);
  bool reading = access == Access::read_only;
  // Never blocks: a FIFO without a writer opens at once and is refused
  // below. O_NONBLOCK changes nothing for a regular file. A file opened for
  // writing is never reached through a link at its own name.
  int flags = (reading ? O_RDONLY : O_WRONLY | O_NOFOLLOW) | O_NONBLOCK |
              O_CLOEXEC | O_NOCTTY;
  int descriptor = retrying([&] { return ::open(host_path.c_str(), flags); });
  if (descriptor < 0) return failed_open(errno, HostOperation::open);
  return checked_open(descriptor, reading, false);
}

DosReply HostFiles::create_file(std::string_view path) {
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved found = resolve(path, listings);
  if (found.refusal != 0) return refused(found.refusal);
  if (found.host_error != 0)
    return failed(found.host_error, HostOperation::create);
  // An existing file of the name is emptied, as DOS does.
  std::string host_path = joined(
      found.directory, found.entry ? *found.entry
                                   : created_host_name(found.last_name));
  int descriptor = retrying([&] {
    return ::open(host_path.c_str(),
                  O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK |
                      O_CLOEXEC | O_NOCTTY,
                  0666);
  });
  if (descriptor < 0) return failed_open(errno, HostOperation::create);
  return checked_open(descriptor, false, true);
}

DosReply HostFiles::failed_open(int error_number, HostOperation operation) {
  // With O_NOFOLLOW, ELOOP is a link planted at the name itself (the
  // directories were walked already): DOS would call that access denied.
  if (error_number == ELOOP) return refused(dos_error::access_denied);
  return failed(error_number, operation);
}

DosReply HostFiles::checked_open(int descriptor, bool reading, bool create) {
  struct stat status;
  int type_error = 0;
  if (::fstat(descriptor, &status) != 0)
    type_error = errno;
  else if (S_ISDIR(status.st_mode))
    type_error = EISDIR;  // DOS opens no directory as a file
  else if (is_device(status))
    type_error = ENXIO;   // "no such unit"
  if (type_error != 0) {
    ::close(descriptor);
    return failed(type_error, HostOperation::open);
  }
  std::unique_ptr<Cache> cache;
  if (S_ISREG(status.st_mode) && !create) {
    // Allocated at the open and left uninitialised, so that only the bytes
    // used are ever touched; no allocation per block after that.
    cache = std::make_unique<Cache>();
    cache->writing = !reading;
    // Reading, the block need not be larger than the file; writing, it
    // grows from a small one as the file does.
    constexpr std::size_t small_block = 16 * 1024;
    const auto file_size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    cache->size = reading ? std::min(read_ahead_size_, std::max(file_size + 1, small_block))
                          : std::min(write_behind_size_, small_block);
    cache->bytes = std::make_unique_for_overwrite<Byte[]>(cache->size);
  }
  return opened(descriptor, std::move(cache));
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
  if (Cache* cache = cache_of(handle, true)) held = write_held(handle, *cache);
  int sync_error = 0;
  if (!held.done()) {
    sync_error = -1;
  } else if (held.value != 0) {
    sync_error = ENOSPC;
  } else if (file->unsynced && retrying([&] { return ::fsync(handle); }) != 0) {
    sync_error = errno;
  }
  open_files_[handle].reset();
  if (::close(handle) != 0 && errno != EINTR && sync_error == 0)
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
    DosReply fetched = read_straight(handle, {ahead->bytes.get(), ahead->size});
    if (!fetched.done() || fetched.value == 0) return fetched;
    ahead->next = 0;
    ahead->end = fetched.value;
  }
  std::size_t count = std::min(buffer.size(), ahead->end - ahead->next);
  std::memcpy(buffer.data(), ahead->bytes.get() + ahead->next, count);
  ahead->next += count;
  return DosReply::ok(static_cast<std::uint32_t>(count));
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
  off_t at = ::lseek(handle, 0, SEEK_CUR);
  if (at < 0 || retrying([&] { return ::ftruncate(handle, at); }) != 0)
    return failed(errno, HostOperation::write);
  file->unsynced = true;
  return DosReply::ok(0);
}

DosReply HostFiles::write_held(Handle handle, Cache& cache) {
  if (cache.end == 0) return DosReply::ok(0);
  const std::size_t held = cache.end;
  cache.end = 0;  // written or lost: never written twice
  if (cache.disk_full) return DosReply::ok(static_cast<std::uint32_t>(held));
  DosReply written = write_straight(handle, {cache.bytes.get(), held});
  if (!written.done()) return written;
  if (written.value < held) cache.disk_full = true;
  // The commit syncs the file: what is written is sent to the disk as the
  // copy goes on, so that the sync has little left to wait for. Only a
  // hint: its failure changes nothing.
  constexpr std::uint64_t send_ahead = 8 * 1024 * 1024;
  cache.written_out += written.value;
  if (cache.written_out - cache.sent_to_disk >= send_ahead) {
    ::sync_file_range(handle, static_cast<off_t>(cache.sent_to_disk),
                      static_cast<off_t>(cache.written_out - cache.sent_to_disk),
                      SYNC_FILE_RANGE_WRITE);
    cache.sent_to_disk = cache.written_out;
  }
  return DosReply::ok(static_cast<std::uint32_t>(held - written.value));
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
  if (behind->end + bytes.size() > behind->size) {
    DosReply held = write_held(handle, *behind);
    if (!held.done()) return held;
    if (held.value != 0) return DosReply::ok(0);  // the disk filled: short
    if (behind->size < write_behind_size_) {
      behind->size = std::min(behind->size * 2, write_behind_size_);
      behind->bytes = std::make_unique_for_overwrite<Byte[]>(behind->size);
    }
  }
  if (behind->disk_full) return DosReply::ok(0);
  if (bytes.size() > behind->size) return write_straight(handle, bytes);
  std::memcpy(behind->bytes.get() + behind->end, bytes.data(), bytes.size());
  behind->end += bytes.size();
  return DosReply::ok(static_cast<std::uint32_t>(bytes.size()));
}

DosReply HostFiles::commit_file(Handle handle) {
  OpenFile* file = open_file_of(handle);
  if (!file) return DosReply::ok(0);
  if (Cache* behind = cache_of(handle, true)) {
    DosReply held = write_held(handle, *behind);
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

DosReply HostFiles::device_information(Handle handle) {
  struct stat status;
  if (::fstat(handle, &status) != 0) return failed(errno, HostOperation::read);
  if (!S_ISCHR(status.st_mode)) return DosReply::ok(0);  // files and pipes
  if (::isatty(handle))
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

// ---- directories ----------------------------------------------------------------

std::optional<std::string> HostFiles::current_directory(char drive) {
  if (drive != 'C') return std::nullopt;
  std::optional<std::string> working = working_directory();
  if (!working) return std::nullopt;
  std::string directory;
  for (const std::string& component : host_components(*working)) {
    if (!directory.empty()) directory += '\\';
    directory += dos_form(component);
  }
  return directory;
}

int HostFiles::sync_working_directory() { return sync_directory("."); }

DosReply HostFiles::delete_file(std::string_view path) {
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved found = resolve(path, listings);
  if (found.refusal != 0) return refused(found.refusal);
  if (found.host_error != 0)
    return failed(found.host_error, HostOperation::remove);
  if (!found.entry) return refused(dos_error::file_not_found);
  std::string host_path = joined(found.directory, *found.entry);
  struct stat status;
  // A directory is no file, and a file nobody may write is DOS's read-only
  // file: neither is deleted.
  constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
  if (::lstat(host_path.c_str(), &status) == 0 &&
      (S_ISDIR(status.st_mode) ||
       (S_ISREG(status.st_mode) && (status.st_mode & write_bits) == 0)))
    return refused(dos_error::access_denied);
  if (retrying([&] { return ::unlink(host_path.c_str()); }) != 0)
    return failed(errno, HostOperation::remove);
  if (int error_number = sync_directory(found.directory))
    return failed(error_number, HostOperation::remove);
  return DosReply::ok();
}

std::string HostFiles::host_path(std::string_view path) {
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved found = resolve(path, listings);
  if (found.refusal == 0 && found.host_error == 0)
    return joined(found.directory,
                  found.entry ? *found.entry : created_host_name(found.last_name));
  std::string plain;
  if (std::optional<DosPath> parts = split_dos_path(path))
    for (const std::string& component : parts->components)
      if (!component.empty()) (plain += '/') += created_host_name(component);
  return plain.empty() ? std::string(path) : plain;
}

void HostFiles::copy_permissions(std::string_view from, std::string_view to) {
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved source = resolve(from, listings), target = resolve(to, listings);
  if (!source.entry || !target.entry) return;
  struct stat found;
  if (::stat(joined(source.directory, *source.entry).c_str(), &found) != 0) return;
  int descriptor = retrying([&] {
    return ::open(joined(target.directory, *target.entry).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
  if (descriptor < 0) return;
  struct stat now;
  if (::fstat(descriptor, &now) == 0 && S_ISREG(now.st_mode)) {
    // Owner and group first: a change of owner clears the set-id bits. Only
    // a privileged run may give the file away; any run may give it one of
    // its own groups.
    if (now.st_uid != found.st_uid || now.st_gid != found.st_gid) {
      // (void) does not quiet glibc's unused-result warning; an if does.
      if (::fchown(descriptor, found.st_uid, found.st_gid) != 0 &&
          ::fchown(descriptor, static_cast<uid_t>(-1), found.st_gid) != 0) {
        // Neither: the file keeps this run's own owner and group.
      }
    }
    (void)::fchmod(descriptor, found.st_mode & 07777);
  }
  ::close(descriptor);
}

DosReply HostFiles::rename_file(std::string_view old_path,
                                std::string_view new_path) {
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved from = resolve(old_path, listings);
  if (from.refusal != 0) return refused(from.refusal);
  if (from.host_error != 0) return failed(from.host_error, HostOperation::rename);
  if (!from.entry) return refused(dos_error::file_not_found);
  Resolved to = resolve(new_path, listings);
  if (to.refusal != 0) return refused(to.refusal);
  if (to.host_error != 0) return failed(to.host_error, HostOperation::rename);
  // Never replaces: an entry of the new name is in the way.
  if (to.entry) return refused(dos_error::access_denied);

  std::string source = joined(from.directory, *from.entry);
  std::string target = joined(to.directory, created_host_name(to.last_name));
  auto synced = [&]() {
    int error_number = sync_directory(to.directory);
    if (error_number == 0 && from.directory != to.directory)
      error_number = sync_directory(from.directory);
    return error_number == 0 ? DosReply::ok()
                             : failed(error_number, HostOperation::rename);
  };
  int result = retrying([&] {
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                       RENAME_NOREPLACE);
  });
  if (result == 0) return synced();
  if (errno != EINVAL && errno != ENOSYS)
    return failed(errno, HostOperation::rename);
  // A file system without the no-replace rename: link and unlink do the
  // same for a file, and link never replaces either.
  if (retrying([&] { return ::link(source.c_str(), target.c_str()); }) != 0)
    return failed(errno, HostOperation::rename);
  if (retrying([&] { return ::unlink(source.c_str()); }) != 0) {
    int unlink_error = errno;
    ::unlink(target.c_str());
    return failed(unlink_error, HostOperation::rename);
  }
  return synced();
}

// ---- the directory's turn --------------------------------------------------------

DosReply HostFiles::take_turn(std::string_view path) {
  if (turn_descriptor_ >= 0) return DosReply::ok();
  CallListings listings{kept_listings_, quiet_age_, {}};
  Resolved found = resolve(path, listings);
  if (found.refusal != 0) return refused(found.refusal);
  if (found.host_error != 0) return failed(found.host_error, HostOperation::open);
  TurnOutcome turn = take_turn_on(
      joined(found.directory,
             found.entry ? *found.entry : created_host_name(found.last_name)),
      turn_wait_);
  // Another run may have changed the directory while this one waited.
  kept_listings_.clear();
  if (!turn.reply.done()) last_extended_error_ = turn.extended_error;
  turn_descriptor_ = turn.descriptor;
  return turn.reply;
}

}  // namespace quorvel::host
