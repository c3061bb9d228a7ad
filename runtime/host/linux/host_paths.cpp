#include "runtime/host/linux/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/dos_names.h"

namespace quorvel::host {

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

bool is_directory(const std::string& path, int& host_error) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != ENAMETOOLONG)
    host_error = errno;
  return false;
}

int sync_directory(const std::string& directory, WorkingDescriptor* here) {
  const bool working = here && directory == ".";
  const int descriptor = working ? here->get() : retrying([&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (descriptor < 0) return errno;
  int result = retrying([&] { return ::fsync(descriptor); });
  int sync_error = result == 0 || errno == EINVAL ? 0 : errno;
  if (!working) ::close(descriptor);
  return sync_error;
}

bool is_device(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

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
  found.identity.volume = (std::uint64_t{facts.stx_dev_major} << 32) | facts.stx_dev_minor;
  found.identity.file = facts.stx_ino;
  found.block_size = facts.stx_blksize;
  if (facts.stx_mask & STATX_BTIME)
    found.identity.made = static_cast<std::uint64_t>(facts.stx_btime.tv_sec) * 1'000'000'000u +
                          facts.stx_btime.tv_nsec;
  return found;
}

void give_permissions(int descriptor, const struct stat& model, mode_t bits,
                      std::optional<std::pair<uid_t, gid_t>> owned_by) {
  if (!owned_by) {
    struct stat now;
    if (::fstat(descriptor, &now) != 0) return;
    owned_by.emplace(now.st_uid, now.st_gid);
  }
  // Owner and group first: a change of owner clears the set-id bits.
  bool group_given = owned_by->second == model.st_gid;
  if (owned_by->first != model.st_uid || !group_given) {
    group_given = ::fchown(descriptor, model.st_uid, model.st_gid) == 0 ||
                  ::fchown(descriptor, static_cast<uid_t>(-1), model.st_gid) == 0;
  }
  // The model's group bits are for the model's group: a file that keeps
  // another group (this run's own) gives that group nothing.
  mode_t mode = model.st_mode & bits;
  if (!group_given) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
  (void)::fchmod(descriptor, mode);
}

namespace {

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

// Lists the directory as resolve names it: the working directory through
// its own descriptor, any other opened for the listing.
std::optional<std::string> list_anew(const std::string& directory, LookupPlace& place) {
  if (directory == ".") return place.here.list();
  const int descriptor = retrying([&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  });
  if (descriptor < 0) return std::nullopt;
  std::optional<std::string> names = list_directory(descriptor);
  const int error_number = errno;
  ::close(descriptor);
  errno = error_number;
  return names;
}

Lookup find_entry(const std::string& directory, std::string_view dos_name, bool is_file,
                  LookupPlace& place, Resolved& result) {
  if (const std::string* names = place.listings.find(directory)) {
    result.by_kept_listing = true;
    return find_in_listing(directory, *names, dos_name, is_file, result.host_error);
  }
  std::optional<std::string> names = list_anew(directory, place);
  if (!names) {
    if (errno == EACCES)
      return find_unlisted_entry(directory, dos_name, is_file, result.host_error);
    result.host_error = errno;
    return {};
  }
  Lookup found = find_in_listing(directory, *names, dos_name, is_file, result.host_error);
  place.listings.keep(directory, std::move(*names));
  return found;
}

}  // namespace

const std::string* RunListings::find(const std::string& directory) const {
  for (const Listing& listing : listings_)
    if (listing.directory == directory) return &listing.names;
  return nullptr;
}

const std::string* RunListings::in_working_directory(std::string_view path) const {
  for (const auto& [known, name] : working_paths_)
    if (known == path) return &name;
  return nullptr;
}

void RunListings::keep_in_working_directory(std::string_view path, std::string_view name) {
  constexpr std::size_t most_kept = 8;
  if (working_paths_.size() == most_kept) working_paths_.erase(working_paths_.begin());
  working_paths_.emplace_back(std::string(path), std::string(name));
}

void RunListings::keep(const std::string& directory, std::string names) {
  constexpr std::size_t largest_kept = 64 * 1024;
  constexpr std::size_t most_kept = 4;
  for (auto listing = listings_.begin(); listing != listings_.end(); ++listing) {
    if (listing->directory != directory) continue;
    listings_.erase(listing);
    break;
  }
  if (names.size() > largest_kept) return;
  if (listings_.size() == most_kept) listings_.erase(listings_.begin());
  listings_.push_back(Listing{directory, std::move(names)});
}

void RunListings::added(const std::string& directory, std::string_view name) {
  for (Listing& listing : listings_) {
    if (listing.directory != directory) continue;
    removed(directory, name);  // never listed twice
    (listing.names += name) += '\0';
    return;
  }
}

void RunListings::removed(const std::string& directory, std::string_view name) {
  for (Listing& listing : listings_) {
    if (listing.directory != directory) continue;
    for (std::size_t at = 0; at < listing.names.size();) {
      const std::size_t end = listing.names.find('\0', at);
      if (std::string_view(listing.names).substr(at, end - at) == name) {
        listing.names.erase(at, end + 1 - at);
        return;
      }
      at = end + 1;
    }
    return;
  }
}

WorkingDescriptor::~WorkingDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

int WorkingDescriptor::get() {
  if (descriptor_ < 0)
    descriptor_ = retrying([] {
      return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    });
  return descriptor_;
}

std::optional<std::string> WorkingDescriptor::list() {
  const int descriptor = get();
  if (descriptor < 0) return std::nullopt;
  if (read_ && ::lseek(descriptor, 0, SEEK_SET) != 0) return std::nullopt;
  read_ = true;
  return list_directory(descriptor);
}

std::optional<std::string> list_directory(int descriptor) {
  // Large enough for a door's directory in one call; the call after it
  // answers the end.
  alignas(8) char block[32 * 1024];
  std::string names;
  for (;;) {
    const ssize_t got = retrying([&] { return ::getdents64(descriptor, block, sizeof block); });
    if (got < 0) return std::nullopt;
    if (got == 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") (names += name) += '\0';
      at += entry->d_reclen;
    }
  }
}

std::optional<WorkingDirectory> WorkingDirectory::taken() {
  std::optional<std::string> path = working_directory();
  if (!path) return std::nullopt;
  WorkingDirectory working;
  working.host_path = *path;
  working.components = host_components(*path);
  for (const std::string& component : working.components) {
    const std::string form = dos_form(component);
    if (!working.dos_path.empty()) working.dos_path.push_back('\\');
    working.dos_path.append(form);
  }
  return working;
}

std::string WorkingDirectory::shown(const std::string& directory) const {
  if (directory == ".") return host_path;
  if (directory.starts_with("./")) return joined(host_path, directory.substr(2));
  return directory;
}

Resolved resolve(std::string_view path, LookupPlace& place, bool directory_only) {
  const WorkingDirectory* working = place.working;
  Resolved result;
  // A path of a name in the working directory itself, walked before: only
  // that name is looked for.
  if (const std::string* name = place.listings.in_working_directory(path)) {
    result.directory.assign(1, '.');  // not from a char*: GCC 12 sees an overlap there
    result.last_name = *name;
    if (directory_only) return result;
    Lookup found = find_entry(result.directory, *name, true, place, result);
    if (result.host_error != 0) return result;
    if (found.ambiguous) result.refusal = dos_error::access_denied;
    else result.entry = found.entry;
    return result;
  }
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

  // The working directory and its parents are always themselves: the
  // directories the path shares with the working path are taken as they
  // are, never looked for among their parents' entries, where a sibling
  // named as the working directory's DOS form could stand. Below the
  // working directory the walk starts from the working directory itself.
  std::size_t shared = 0;
  if (working)
    while (shared + 1 < components.size() && shared < working->components.size() &&
           same_dos_name(working->components[shared], comparison_key(components[shared])))
      ++shared;
  const bool in_working_directory = working && shared == working->components.size();
  std::string directory(1, in_working_directory ? '.' : '/');
  if (!in_working_directory)
    for (std::size_t i = 0; i < shared; ++i) directory = joined(directory, working->components[i]);

  for (std::size_t i = shared; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool is_last = i + 1 == components.size();
    if (is_last && in_working_directory && i == shared)
      place.listings.keep_in_working_directory(path, component);
    if (is_last && directory_only) {
      result.directory = directory;
      result.last_name = component;
      return result;
    }
    Lookup found = find_entry(directory, component, is_last, place, result);
    if (result.host_error != 0) return result;
    if (found.ambiguous) {
      // An ambiguous file is refused like one DOS may not open; an
      // ambiguous directory is no path at all.
      result.refusal = is_last ? dos_error::access_denied : dos_error::path_not_found;
      return result;
    }
    if (is_last) {
      result.directory = directory;
      result.last_name = component;
      result.entry = found.entry;
      return result;
    }
    if (!found.entry || !is_directory(joined(directory, *found.entry), result.host_error)) {
      if (result.host_error != 0) return result;
      result.refusal = dos_error::path_not_found;
      return result;
    }
    directory = joined(directory, *found.entry);
  }
  return result;  // not reached: the last component returns above
}

}  // namespace quorvel::host
