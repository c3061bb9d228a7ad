/*
 * Syncs a directory through a descriptor opened for the call, or through the working directory's
 * own, which is left open.
 */
#include "runtime/host/linux/directory_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

int sync_directory(const std::string& directory, WorkingDescriptor* here) {
  const bool working = here && directory == ".";
  const int descriptor = working ? here->get() : retrying([&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (descriptor < 0) return errno;
  int result = retrying([&] { return ::fsync(descriptor); });
  // The error is saved before the close, which may set errno itself.
  int sync_error = result == 0 || errno == EINVAL ? 0 : errno;
  if (!working) ::close(descriptor);
  return sync_error;
}

}  // namespace quorvel::host
