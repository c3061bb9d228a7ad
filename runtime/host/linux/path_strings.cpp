/*
 * Works on paths purely as text, so "." and ".." stay ordinary names and no link is followed; only
 * the working directory is asked of the host.
 */
#include "runtime/host/linux/path_strings.h"

#include <unistd.h>

#include <cerrno>

namespace quorvel::host {

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  // An empty directory gets the slash too: "" and "a" give "/a", a path from the root.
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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash at the end counts as the last one: "a/b/" gives "a/b", not "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only a buffer too small is tried again, at 512 bytes, then 1024.
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

}  // namespace quorvel::host
