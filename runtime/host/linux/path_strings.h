#pragma once
// Host paths as strings: made from a directory and a name, and taken
// apart into their names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host {

// The name in the directory ("." and "a" give "./a", "/" and "a" "/a").
std::string joined(const std::string& directory, std::string_view name);
// The names between the slashes, empty ones left out.
std::vector<std::string> host_components(std::string_view path);
// The directory a path's last name stands in: "." for a bare name, "/" for
// a name in the root.
std::string directory_of(const std::string& path);
// The process's working directory as the host names it; nothing when the
// host cannot give it (a directory removed, a parent that may not be read).
std::optional<std::string> working_directory();

}  // namespace quorvel::host
