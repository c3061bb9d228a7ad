#include "runtime/host/linux/permissions.h"

#include <unistd.h>

#include <cerrno>

namespace quorvel::host {

int give_permissions(int descriptor, const struct stat& model, mode_t bits,
                     std::optional<std::pair<uid_t, gid_t>> owned_by) {
  if (!owned_by) {
    struct stat now;
    if (::fstat(descriptor, &now) != 0) return errno;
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
  return ::fchmod(descriptor, mode) == 0 ? 0 : errno;
}

mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace quorvel::host
