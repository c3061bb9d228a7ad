/*
 * Describes the process's working directory by its host name and its DOS name, and keeps one
 * descriptor open on it. A snapshot of the names is taken in one go, and paths that start from "."
 * are turned back into full ones through it. The descriptor is opened on first need, shared by
 * later calls, and can be given up and opened again.
 */
#include "runtime/host/linux/working_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include "runtime/dos_names.h"
#include "runtime/host/linux/directory_listing.h"
#include "runtime/host/linux/path_strings.h"
#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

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
  // With host_path /srv/bbs, "./node1" loses its first two characters and is joined as /srv/bbs
  // and node1.
  if (directory.starts_with("./")) return joined(host_path, directory.substr(2));
  return directory;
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

void WorkingDescriptor::release() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  read_ = false;
}

std::optional<std::string> WorkingDescriptor::list() {
  const int descriptor = get();
  if (descriptor < 0) return std::nullopt;
  // A listing moves the shared descriptor's position, so a second one must rewind first or it
  // would miss names.
  if (read_ && ::lseek(descriptor, 0, SEEK_SET) != 0) return std::nullopt;
  read_ = true;
  return list_directory(descriptor);
}

}  // namespace quorvel::host
