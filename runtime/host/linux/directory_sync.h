#pragma once
// A directory change (a delete, a rename, a created entry) survives a
// power cut only once the directory itself is synced, as DOS wrote its
// directory sector at once.

#include <string>

#include "runtime/host/linux/working_directory.h"

namespace quorvel::host {

// Syncs the directory. A file system that cannot sync a directory
// (EINVAL) has nothing more to give. Answers 0 or the host error: EACCES
// for a directory the user may change but not read (only a directory
// opened for reading can be synced; see HostFiles for what is done then).
// The working directory (".") is synced through its own descriptor, here.
int sync_directory(const std::string& directory, WorkingDescriptor* here = nullptr);

}  // namespace quorvel::host
