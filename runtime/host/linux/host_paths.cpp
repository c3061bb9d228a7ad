#include "runtime/host/linux/host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/dos_names.h"
#include "runtime/host/linux/file_facts.h"
#include "runtime/host/linux/path_strings.h"
#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

namespace {

bool same_dos_name(std::string_view host_name, const std::string& key) {
  return has_comparison_key(host_name, key);
}

// A host name is a DOS name's own when it is that name in some letter case,
// or a name DOS could hold itself that compares equal. Other names of the
// same DOS form ("quorv.dat~", "quorv.dat.bak", "Temporary Node 2") only
// look alike: their DOS form loses part of the name.
bool is_own_name(std::string_view host_name, std::string_view dos_name,
                 const std::string& key) {
  if (!same_dos_name(host_name, key)) return false;
  const std::string upper = to_upper_ascii(host_name);
  return upper == to_upper_ascii(dos_name) || upper == dos_form(host_name);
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
  const std::string lower = to_lower_ascii(dos_name);
  Lookup found;
  std::optional<std::pair<dev_t, ino_t>> found_identity;
  for (const std::string& name : {std::string(dos_name), to_upper_ascii(dos_name), lower}) {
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

// A path of a name in the working directory itself, walked before: only
// that name is looked for.
Resolved resolve_in_working_directory(const std::string& name, LookupPlace& place,
                                      bool directory_only) {
  Resolved result;
  result.directory.assign(1, '.');  // not from a char*: GCC 12 sees an overlap there
  result.last_name = name;
  if (directory_only) return result;
  Lookup found = find_entry(result.directory, name, true, place, result);
  if (result.host_error != 0) return result;
  if (found.ambiguous) result.refusal = dos_error::access_denied;
  else result.entry = found.entry;
  return result;
}

// Where the walk of the components starts. The working directory and its
// parents are always themselves: the directories the path shares with the
// working path are taken as they are, never looked for among their
// parents' entries, where a sibling named as the working directory's DOS
// form could stand. Below the working directory the walk starts from the
// working directory itself.
struct WalkStart {
  std::size_t shared = 0;  // components taken as the working path's
  bool in_working_directory = false;
  std::string directory;
};

WalkStart walk_start(const std::vector<std::string>& components,
                     const WorkingDirectory* working) {
  WalkStart start;
  if (working)
    while (start.shared + 1 < components.size() && start.shared < working->components.size() &&
           same_dos_name(working->components[start.shared],
                         comparison_key(components[start.shared])))
      ++start.shared;
  start.in_working_directory = working && start.shared == working->components.size();
  start.directory.assign(1, start.in_working_directory ? '.' : '/');
  if (!start.in_working_directory)
    for (std::size_t i = 0; i < start.shared; ++i)
      start.directory = joined(start.directory, working->components[i]);
  return start;
}

}  // namespace

Resolved resolve(std::string_view path, LookupPlace& place, bool directory_only) {
  if (const std::string* name = place.listings.in_working_directory(path))
    return resolve_in_working_directory(*name, place, directory_only);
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

  const WalkStart start = walk_start(components, place.working);
  std::string directory = start.directory;
  for (std::size_t i = start.shared; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool is_last = i + 1 == components.size();
    if (is_last && start.in_working_directory && i == start.shared)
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
