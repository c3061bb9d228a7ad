// The directory changes of the Linux host's file services: the current
// directory, delete, rename, permissions and the directory's turn.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/host/dos_names.h"
#include "runtime/host/linux/host_files.h"
#include "runtime/host/linux/host_paths.h"

namespace quorvel::host {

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
