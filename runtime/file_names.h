#pragma once
// How a file name the program is given becomes the full DOS path that DOS
// is asked to open: the drive, the drive's current directory, upper-cased
// letters, "." and ".." resolved, each component cut to the DOS 8.3 form,
// and the names DOS cannot take refused.

#include <string>
#include <string_view>

#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

// The longest full path, drive and directory included.
inline constexpr std::size_t longest_full_path = 129;

// The outcome of making a full path: the path, or the error that the name
// raises (64 "Bad file name", 68 "Device unavailable"); error 0 means the
// path is good.
struct PathResult {
  std::string path;
  RuntimeError error = 0;
};

// The non-raising core, for callers that report errors their own way (the
// built-in command interpreter). Device names ("KYBD:", "COM1:", ...) give
// 68: the program offers no device channels of that form.
PathResult make_canonical_path(Machine& machine, std::string_view name);

// The full path of a name; raises 64 or 68.
std::string canonical_path(Machine& machine, std::string_view name,
                           CallSite site = CallSite::current());

// Whether the name is a file name that a path takes as it stands: a DOS
// name of at most 8 characters, a dot and 3, of characters DOS takes in a
// name, which canonical_path neither cuts nor refuses.
bool is_dos_file_name(std::string_view name);

// Whether something stands under the name: DOS opens it (or refuses it for
// any reason but its absence). Raises what canonical_path raises.
bool file_exists(Machine& machine, std::string_view name,
                 CallSite site = CallSite::current());

}  // namespace quorvel
