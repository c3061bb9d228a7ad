// The directory changes of the Linux host's file services: delete, rename,
// the table's replacement, directory syncs and the directory's turn.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "runtime/dos_names.h"
#include "runtime/host/linux/directory_sync.h"
#include "runtime/host/linux/file_facts.h"
#include "runtime/host/linux/host_files.h"
#include "runtime/host/linux/host_paths.h"
#include "runtime/host/linux/path_strings.h"
#include "runtime/host/linux/permissions.h"
#include "runtime/host/linux/retrying.h"
#include "runtime/host/linux/unfinished_file.h"

namespace quorvel::host {

// ---- directories ----------------------------------------------------------------

int HostFiles::sync_host_directory(const std::string& directory) {
  const int error_number = host::sync_directory(directory, &here_);
  if (error_number != EACCES) return error_number;
  // A directory the user may change but not read cannot be opened for its
  // sync: the whole file system is synced instead, through the lock file
  // the run holds beside the table. (Without a turn the run can change
  // nothing there.)
  if (turn_descriptor_ < 0) return 0;
  return ::syncfs(turn_descriptor_) == 0 ? 0 : errno;
}

DosReply HostFiles::sync_directory(std::string_view path) {
  LookupPlace here = place();
  Resolved found = resolve(path, here, true);
  if (found.refusal != 0) return refused(found.refusal);
  if (found.host_error != 0) return failed(found.host_error, HostOperation::sync);
  if (int error_number = sync_host_directory(found.directory))
    return failed(error_number, HostOperation::sync);
  return DosReply::ok();
}

DosReply HostFiles::delete_file(std::string_view path) {
  return looked_up(path, [&](const Resolved& found, bool& gone) {
    if (found.refusal != 0) return refused(found.refusal);
    if (found.host_error != 0) return failed(found.host_error, HostOperation::remove);
    if (!found.entry) return refused(dos_error::file_not_found);
    const std::string host_path = joined(found.directory, *found.entry);
    struct stat status;
    // A directory is no file, and a file nobody may write is DOS's read-only
    // file: neither is deleted.
    if (::lstat(host_path.c_str(), &status) == 0 &&
        (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && is_read_only(status.st_mode))))
      return refused(dos_error::access_denied);
    if (retrying([&] { return ::unlink(host_path.c_str()); }) != 0) {
      gone = errno == ENOENT;
      return failed(errno, HostOperation::remove);
    }
    listings_.removed(found.directory, *found.entry);
    if (int error_number = sync_host_directory(found.directory))
      return failed(error_number, HostOperation::sync);
    return DosReply::ok();
  });
}

DosReply HostFiles::remove_entry(std::string_view path, std::optional<FileIdentity> only) {
  return looked_up(path, [&](const Resolved& found, bool& gone) {
    if (found.refusal != 0) return refused(found.refusal);
    if (found.host_error != 0) return failed(found.host_error, HostOperation::remove);
    if (!found.entry) return refused(dos_error::file_not_found);
    const std::string host_path = joined(found.directory, *found.entry);
    const std::optional<FileFacts> status = file_facts(AT_FDCWD, host_path.c_str());
    if (!status) {
      gone = errno == ENOENT;
      return failed(errno, HostOperation::remove);
    }
    if (S_ISDIR(status->mode)) return refused(dos_error::access_denied);
    if (only && status->identity != *only) return refused(dos_error::file_not_found);
    if (retrying([&] { return ::unlink(host_path.c_str()); }) != 0) {
      gone = errno == ENOENT;
      return failed(errno, HostOperation::remove);
    }
    listings_.removed(found.directory, *found.entry);
    unfinished_file::forget_if(host_path);
    return DosReply::ok();
  });
}

DosReply HostFiles::rename_file(std::string_view old_path,
                                std::string_view new_path) {
  LookupPlace here = place();
  return with_listings_read_again([&](auto try_again) -> std::optional<DosReply> {
    Resolved from = resolve(old_path, here);
    if (from.refusal != 0) return refused(from.refusal);
    if (from.host_error != 0) return failed(from.host_error, HostOperation::rename);
    if (!from.entry) return refused(dos_error::file_not_found);
    Resolved to = resolve(new_path, here);
    if (to.refusal != 0) return refused(to.refusal);
    if (to.host_error != 0) return failed(to.host_error, HostOperation::rename);
    // Never replaces: an entry of the new name is in the way.
    if (to.entry) {
      struct stat in_the_way;
      if (::lstat(joined(to.directory, *to.entry).c_str(), &in_the_way) != 0 &&
          errno == ENOENT && try_again(to))
        return std::nullopt;
      return refused(dos_error::access_denied);
    }

    const std::string source = joined(from.directory, *from.entry);
    const std::string target_name = created_host_name(to.last_name);
    const std::string target = joined(to.directory, target_name);
    int result = retrying([&] {
      return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                         RENAME_NOREPLACE);
    });
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The file system has no rename that refuses to replace (NFS, many
      // user-space file systems). A link refuses a name that stands, as
      // the rename would, in the same call: a file put there meanwhile
      // (a sysop's table) is never replaced. A run killed before the
      // unlink leaves two names of the one file, and the next run takes
      // the second (quorv.tmp beside quorv.dat) for no table. Only where
      // the file system has no links either is the name looked at first
      // and a plain rename done.
      // The new name is on the disk before the old one goes: two changes
      // of the directory, where a power cut could keep the second alone.
      // (An unlink that fails leaves the second name, as a kill would.)
      result = retrying([&] { return ::link(source.c_str(), target.c_str()); });
      if (result == 0) {
        listings_.added(to.directory, target_name);
        if (int error_number = sync_host_directory(to.directory))
          return failed(error_number, HostOperation::sync);
        if (retrying([&] { return ::unlink(source.c_str()); }) == 0)
          listings_.removed(from.directory, *from.entry);
        int error_number = sync_host_directory(to.directory);
        if (error_number == 0 && from.directory != to.directory)
          error_number = sync_host_directory(from.directory);
        return error_number == 0 ? DosReply::ok() : failed(error_number, HostOperation::sync);
      }
      if (errno == EEXIST) {
        // Another program made the name after this run's listing: the
        // listings are read again, so that the run finds what it made.
        listings_.forget_all();
        return refused(dos_error::access_denied);
      }
      if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
        struct stat in_the_way;
        if (::lstat(target.c_str(), &in_the_way) == 0) return refused(dos_error::access_denied);
        result = retrying([&] { return ::rename(source.c_str(), target.c_str()); });
      }
    }
    if (result != 0) {
      if (errno == ENOENT && try_again(from)) return std::nullopt;
      if (errno == EEXIST) listings_.forget_all();  // (as above)
      return failed(errno, HostOperation::rename);
    }
    listings_.removed(from.directory, *from.entry);
    listings_.added(to.directory, target_name);
    int error_number = sync_host_directory(to.directory);
    if (error_number == 0 && from.directory != to.directory)
      error_number = sync_host_directory(from.directory);
    return error_number == 0 ? DosReply::ok() : failed(error_number, HostOperation::sync);
  });
}

std::optional<std::string> HostFiles::link_under_own_name(int descriptor,
                                                          const std::string& directory) {
  // Through the descriptor: whatever another program put under the new
  // table's name since, the name made here is the run's own file.
  const std::string open_file = "/proc/self/fd/" + std::to_string(descriptor);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (int tries = 0; tries < 4; ++tries) {
    char name[64];
    std::snprintf(name, sizeof name, ".quorv-new-%ld-%lx", static_cast<long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec) + static_cast<unsigned long>(tries));
    const std::string path = joined(directory, name);
    if (retrying([&] {
          return ::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0)
      return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

DosReply HostFiles::replace_file(std::string_view new_path, std::string_view table_path,
                                 FileIdentity new_file, FileIdentity table_file,
                                 std::optional<FileVersion> table_version, ReplaceRefusal* why,
                                 LeftAside* left_aside) {
  LookupPlace here = place();
  auto refused_for = [&](ReplaceRefusal reason, std::uint16_t code = dos_error::access_denied) {
    if (why) *why = reason;
    return refused(code);
  };
  auto failed_for = [&](int error_number) {
    if (why) *why = error_number == EPERM ? ReplaceRefusal::not_permitted : ReplaceRefusal::host_failure;
    const DosReply failure = failed(error_number, HostOperation::rename);
    // (For the log: what the host refused, said as the run's error.)
    if (left_aside) *left_aside = LeftAside{{}, failure, last_extended_error_};
    return failure;
  };
  return with_listings_read_again([&](auto try_again) -> std::optional<DosReply> {
    Resolved replacing = resolve(new_path, here);
    if (replacing.refusal != 0) return refused_for(ReplaceRefusal::missing, replacing.refusal);
    if (replacing.host_error != 0) return failed_for(replacing.host_error);
    Resolved table = resolve(table_path, here);
    if (table.refusal != 0) return refused_for(ReplaceRefusal::missing, table.refusal);
    if (table.host_error != 0) return failed_for(table.host_error);
    if (!replacing.entry || !table.entry)
      return refused_for(ReplaceRefusal::missing, dos_error::file_not_found);
    const std::string source = joined(replacing.directory, *replacing.entry);
    const std::string target = joined(table.directory, *table.entry);

    auto is_file = [](const std::optional<FileFacts>& status, FileIdentity identity) {
      return status && S_ISREG(status->mode) && status->identity == identity;
    };
    // A table another program (a sysop's editor) put in place while the run
    // copied the old one is kept: the run's update would lose its change.
    // (A link at the table's name is the table when it leads to the file
    // the run read; an entry of the very identity asked for is itself.)
    auto is_the_old_table = [&](const std::string& host_path,
                                const std::optional<FileFacts>& status) {
      if (status && status->identity == table_file) return true;
      if (!status || !S_ISLNK(status->mode)) return false;
      const std::optional<FileFacts> led_to = file_facts(AT_FDCWD, host_path.c_str(), true);
      return led_to && led_to->identity == table_file;
    };
    // The table's bytes as the run read them, from the table's own open
    // file (which is where another program's write into it shows). After
    // the names are exchanged its time of change is the exchange's: only
    // its size and its data's time tell then.
    const FileFacts* read_facts = nullptr;
    const int read_descriptor = descriptor_of(table_file, &read_facts);
    auto changed_since_read = [&](bool exchanged) {
      if (!table_version || read_descriptor < 0) return false;
      const std::optional<FileFacts> now = file_facts(read_descriptor, "");
      if (!now) return true;
      if (exchanged)
        return now->version.size != table_version->size ||
               now->version.modified != table_version->modified;
      return now->version != *table_version;
    };
    const std::optional<FileFacts> replacing_file = file_facts(AT_FDCWD, source.c_str());
    if (!replacing_file && errno == ENOENT && try_again(replacing)) return std::nullopt;
    if (!is_file(replacing_file, new_file)) return refused_for(ReplaceRefusal::other_at_new_name);
    // The table then bears the name the door gives the files it makes, as
    // a rename of the new table into its place would have given it. Should
    // that rename be refused, the table keeps the name it had.
    const std::string created_name = created_host_name(table.last_name);
    const std::string created = joined(table.directory, created_name);
    auto name_as_created = [&] {
      if (created == target) return;
      struct stat in_the_way;
      if (::lstat(created.c_str(), &in_the_way) == 0) return;
      if (retrying([&] { return ::rename(target.c_str(), created.c_str()); }) != 0) return;
      listings_.removed(table.directory, *table.entry);
      listings_.added(table.directory, created_name);
    };
    // The file put in the table's place is the new table the run holds
    // open, linked for that under a name of its own: never what stands
    // under the new table's name by then, which another program may have
    // replaced. (A file system without links, or a host without /proc,
    // uses the new table's name, looked at right before.) The new table's
    // name is then a second name of it, which the run removes.
    // (A link refused for any reason, a full disk or quota included, falls
    // back to that name: the exchange from it needs no new entry.) The link
    // is made before the table is looked at, so that the look is the last
    // call before the exchange.
    const int new_descriptor = descriptor_of(new_file);
    std::optional<std::string> staged;
    if (new_descriptor >= 0) staged = link_under_own_name(new_descriptor, table.directory);
    const std::string& from = staged ? *staged : source;
    auto unstage = [&] {
      if (staged && is_file(file_facts(AT_FDCWD, staged->c_str()), new_file))
        ::unlink(staged->c_str());
    };
    auto refused_unstaged = [&](ReplaceRefusal reason) {
      unstage();
      return refused_for(reason);
    };
    const std::optional<FileFacts> old_table = file_facts(AT_FDCWD, target.c_str());
    if (!old_table) {
      const int error_number = errno;
      unstage();
      if (error_number == ENOENT && try_again(table)) return std::nullopt;
      return failed_for(error_number);
    }
    if (!is_the_old_table(target, old_table))
      return refused_unstaged(ReplaceRefusal::other_at_table);
    // A table nobody may write is DOS's read-only file, which a delete keeps.
    if (S_ISREG(old_table->mode) && is_read_only(old_table->mode))
      return refused_unstaged(ReplaceRefusal::read_only);
    if (S_ISDIR(old_table->mode)) return refused_unstaged(ReplaceRefusal::other_at_table);
    if (changed_since_read(false)) return refused_unstaged(ReplaceRefusal::table_changed);
    // In place, the new table's own name is a second name of it, which
    // goes (where it still is).
    auto remove_second_name = [&] {
      if (staged && is_file(file_facts(AT_FDCWD, source.c_str()), new_file) &&
          retrying([&] { return ::unlink(source.c_str()); }) == 0)
        listings_.removed(replacing.directory, *replacing.entry);
    };
    // A file left under the run's own name, for the log: why, where a
    // reason is given, and the host's refusal that left it.
    auto set_aside = [&](ReplaceRefusal reason, DosReply failure = DosReply::ok()) {
      if (why && reason != ReplaceRefusal::none) *why = reason;
      if (left_aside) *left_aside = LeftAside{from, failure, last_extended_error_};
    };
    auto exchange = [&] {
      return retrying([&] {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
      });
    };
    // Exchanged, the names can be looked at before anything is lost. What
    // the exchange moved is judged by what now stands under the run's own
    // name: where that is the table read, what stands at the table's name
    // came from the run's name, and is undone unless it is the new table;
    // where it is not the table read (another program's file came under the
    // run's name, before the exchange at the table's name or after it at
    // the run's), there is nothing the run may undo: an undo would move a
    // file the run never read into the table's place. Nothing that holds
    // the table read is removed unless the new table stands in its place.
    int result = exchange();
    if (result == 0) {
      const std::optional<FileFacts> in_place = file_facts(AT_FDCWD, target.c_str());
      const std::optional<FileFacts> moved = file_facts(AT_FDCWD, from.c_str());
      // An overlay that copied the old table up from its lower layer to
      // rename it gives it a new identity, but its bytes are still the
      // table's own.
      bool old_table_moved = is_the_old_table(from, moved);
      if (!old_table_moved && moved && S_ISREG(moved->mode) && read_descriptor >= 0 &&
          moved->version.size == old_table->version.size) {
        const int copy = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (copy >= 0) {
          const std::optional<FileFacts> opened = file_facts(copy, "");
          old_table_moved = opened && opened->identity == moved->identity &&
                            compare_files(static_cast<Handle>(read_descriptor),
                                          static_cast<Handle>(copy)) == Likeness::same;
          ::close(copy);
        }
      }
      const bool new_table_in_place = is_file(in_place, new_file);
      if (!old_table_moved) {
        if (!new_table_in_place) {
          set_aside(ReplaceRefusal::none);
          return refused_for(ReplaceRefusal::other_at_table);
        }
        // The new table stands in place; what came to the run's name is
        // kept there for the sysop to look at.
        set_aside(ReplaceRefusal::other_at_own_name);
        return DosReply::ok();
      }
      // Another program's file at the run's own name before the exchange,
      // another program's file at the table's name right after it, or the
      // table read written to meanwhile: the exchange is undone, the table
      // read back in its place.
      if (!new_table_in_place || changed_since_read(true)) {
        const ReplaceRefusal reason = new_table_in_place ? ReplaceRefusal::table_changed
                                                         : ReplaceRefusal::other_swapped_back;
        if (exchange() != 0) {
          // Refused: the table read (with whatever was written into it)
          // stays under the run's own name, which the log names.
          const DosReply failure = failed(errno, HostOperation::rename);
          set_aside(ReplaceRefusal::undo_refused, failure);
          return failure;
        }
        unstage();
        if (!new_table_in_place) set_aside(ReplaceRefusal::none);
        return refused_for(reason);
      }
      name_as_created();
      // Should the unlink be refused, the old table is left under the run's
      // own name beside the table, which the log names.
      if (retrying([&] { return ::unlink(from.c_str()); }) == 0) {
        if (!staged) listings_.removed(replacing.directory, *replacing.entry);
      } else {
        set_aside(ReplaceRefusal::old_table_left, failed(errno, HostOperation::remove));
      }
      remove_second_name();
      return DosReply::ok();
    }
    const int exchange_error = errno;
    if (exchange_error == ENOENT && !staged && try_again(replacing)) return std::nullopt;
    if (exchange_error != EINVAL && exchange_error != ENOSYS) {
      unstage();
      return failed_for(exchange_error);
    }
    // No exchange on this file system: the rename replaces the table at
    // once, and cannot be undone, so everything is looked at right before
    // it: the turn (a run whose lock file went since must not replace what
    // the run holding the turn now may have put there), the file renamed,
    // the table and its bytes.
    if (turn_descriptor_ >= 0 && stands_at(turn_path_, turn_identity_) <= 0)
      return refused_unstaged(ReplaceRefusal::host_failure);
    if (!is_file(file_facts(AT_FDCWD, from.c_str()), new_file))
      return refused_unstaged(ReplaceRefusal::other_at_new_name);
    if (!is_the_old_table(target, file_facts(AT_FDCWD, target.c_str())))
      return refused_unstaged(ReplaceRefusal::other_at_table);
    if (changed_since_read(false)) return refused_unstaged(ReplaceRefusal::table_changed);
    if (retrying([&] { return ::rename(from.c_str(), target.c_str()); }) != 0) {
      const int error_number = errno;
      unstage();
      return failed_for(error_number);
    }
    if (!staged) listings_.removed(replacing.directory, *replacing.entry);
    name_as_created();
    remove_second_name();
    return DosReply::ok();
  });
}

// ---- the directory's turn --------------------------------------------------------

DosReply HostFiles::take_turn(std::string_view path, std::string_view permissions_from) {
  if (turn_descriptor_ >= 0) {
    // Held already: still the turn while the file locked stands at its
    // name; otherwise it is let go and taken again.
    const DosReply held = confirm_turn();
    if (held.done() || held.kind != DosReply::Kind::refused ||
        last_extended_error_ != extended_error::lock_violation)
      return held;
    let_go_turn();
  }
  LookupPlace here = place();
  Resolved found = resolve(path, here);
  if (found.refusal != 0) return refused(found.refusal);
  if (found.host_error != 0) return failed(found.host_error, HostOperation::create);
  Resolved model = resolve(permissions_from, here);
  std::string model_path;
  if (model.refusal == 0 && model.host_error == 0 && model.entry)
    model_path = joined(model.directory, *model.entry);
  const std::string host_path = joined(
      found.directory, found.entry ? *found.entry : created_host_name(found.last_name));
  TurnOutcome turn = take_turn_on(host_path, model_path, turn_wait_);
  // Whatever another run did before this one had the turn is seen from
  // here on: the directory is listed again.
  listings_.forget_all();
  if (turn.host_error != 0) return failed(turn.host_error, turn.failed_in);
  turn_descriptor_ = turn.descriptor;
  turn_path_ = turn.descriptor >= 0 ? host_path : std::string();
  turn_identity_ = turn.identity;
  return DosReply::ok();
}

DosReply HostFiles::confirm_turn() {
  if (turn_descriptor_ < 0) return DosReply::ok();
  const int there = stands_at(turn_path_, turn_identity_);
  if (there > 0) return DosReply::ok();
  if (there < 0) return failed(errno, HostOperation::open);
  last_extended_error_ = extended_error::lock_violation;
  return DosReply::refusal(dos_error::access_denied);
}

void HostFiles::let_go_turn() {
  if (turn_descriptor_ >= 0) ::close(turn_descriptor_);
  turn_descriptor_ = -1;
  turn_path_.clear();
  unfinished_file::forget();
}

}  // namespace quorvel::host
