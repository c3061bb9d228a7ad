#include "runtime/host/linux/directory_turn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "runtime/host/linux/file_facts.h"
#include "runtime/host/linux/permissions.h"
#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

namespace {

using Clock = std::chrono::steady_clock;

// Another run holds the turn past the wait, as a lock another holds fails.
TurnOutcome held_by_another() { return {-1, {}, EAGAIN, HostOperation::lock}; }

// One try at the whole-file write lock. The open file description's own
// lock where the kernel has it; else the process's lock, which does as
// well here: the door opens the lock file only once.
int try_lock(int descriptor) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however long the file grows
  int result = ::fcntl(descriptor, F_OFD_SETLK, &whole);
  if (result != 0 && errno == EINVAL) {
    whole.l_pid = 0;
    result = ::fcntl(descriptor, F_SETLK, &whole);
  }
  return result;
}

bool is_busy(int error_number) { return error_number == EAGAIN || error_number == EACCES; }

// Never through a link planted at the name, which would have the door
// create a file wherever it points; and inherited only by the program
// started for the commands (see LinuxMachine::start_host_program).
constexpr int lock_file_flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A lock file another run has just made may not have its permissions yet
// (they are given right after it is made, past the maker's umask): a
// refusal is tried again for a moment before it counts.
int open_existing(const std::string& host_path) {
  int descriptor = -1;
  for (int tries = 0;; ++tries) {
    descriptor = retrying([&] { return ::open(host_path.c_str(), lock_file_flags); });
    if (descriptor >= 0 || errno != EACCES || tries == 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return descriptor;
}

// The lock file's bits: read and write for its owner, and for each of
// group and others who may write the model; nothing for the others. A user who may only
// read the table could otherwise open the lock file and hold a read lock,
// and lock every node out.
mode_t lock_bits_for(mode_t model) {
  mode_t bits = S_IRUSR | S_IWUSR;  // the owner's, whatever the table's
  if (model & S_IWUSR) bits |= S_IRUSR | S_IWUSR;
  if (model & S_IWGRP) bits |= S_IRGRP | S_IWGRP;
  if (model & S_IWOTH) bits |= S_IROTH | S_IWOTH;
  return bits;
}

// The bits of a lock file modelled on the directory: read and write for
// its owner, and for each of group and others who may change the
// directory (who may delete and rename the table there, whatever the
// table's own bits say).
mode_t lock_bits_for_directory(mode_t directory) {
  mode_t bits = S_IRUSR | S_IWUSR;
  if (directory & S_IWGRP) bits |= S_IRGRP | S_IWGRP;
  if (directory & S_IWOTH) bits |= S_IROTH | S_IWOTH;
  return bits;
}

// A new lock file is given the permission bits (see above), owner and
// group of the model at once: the table, where it is a regular file that
// someone may write; otherwise (a read-only table, which a program named
// by COMSPEC may still delete and replace; no table yet; a link or a
// device at its name) the directory, whose users may change the table.
// -1 with errno EEXIST when another run made one first.
int make_lock_file(const std::string& host_path, const std::string& model_path) {
  struct stat model;
  const bool table_model = !model_path.empty() && ::lstat(model_path.c_str(), &model) == 0 &&
                           S_ISREG(model.st_mode) && !is_read_only(model.st_mode);
  bool has_model = table_model;
  if (table_model) {
    model.st_mode = lock_bits_for(model.st_mode);
  } else {
    const std::size_t slash = host_path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : host_path.substr(0, slash);
    has_model = ::stat(directory.c_str(), &model) == 0;
    if (has_model) model.st_mode = lock_bits_for_directory(model.st_mode);
  }
  int made = retrying([&] {
    return ::open(host_path.c_str(), lock_file_flags | O_CREAT | O_EXCL,
                  has_model ? model.st_mode : 0600);
  });
  if (made >= 0 && has_model) give_permissions(made, model, 0666);
  return made;
}

// What stands at the path, the lock file's name: the file of the
// descriptor, or not.
enum class AtTheName { the_file, something_else, unknown };

AtTheName what_stands_at(const std::string& host_path, const FileIdentity& lock_file) {
  const std::optional<FileFacts> there = file_facts(AT_FDCWD, host_path.c_str());
  if (!there) return errno == ENOENT ? AtTheName::something_else : AtTheName::unknown;
  return S_ISREG(there->mode) && there->identity == lock_file ? AtTheName::the_file
                                                              : AtTheName::something_else;
}

// Opens the lock file that stands at the path, or makes it: a descriptor;
// none and no failure where nothing can change (see below); otherwise the
// host's failure.
TurnOutcome open_lock_file(const std::string& host_path, const std::string& model_path) {
  int descriptor = open_existing(host_path);
  for (int tries = 0; descriptor < 0 && errno == ENOENT && tries < 3; ++tries) {
    descriptor = make_lock_file(host_path, model_path);
    if (descriptor < 0 && errno == EEXIST) descriptor = open_existing(host_path);
  }
  if (descriptor >= 0) {
    // A FIFO or a device opens without blocking: it is no lock file.
    const std::optional<FileFacts> opened = file_facts(descriptor, "");
    if (opened && S_ISREG(opened->mode)) return {descriptor, opened->identity};
    const int error_number = opened ? EACCES : errno;
    ::close(descriptor);
    return {-1, {}, error_number, HostOperation::create};
  }
  const int error_number = errno;
  struct stat status;
  const bool missing = ::lstat(host_path.c_str(), &status) != 0 && errno == ENOENT;
  const std::size_t slash = host_path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  // A directory that takes no new file, or a file system that takes no
  // change: this run can then neither delete nor rename there, so it
  // cannot harm the table, and goes on to meet its own error as before. A
  // directory that takes other files but refuses this one is no such
  // directory.
  if (error_number == EROFS ||
      ((error_number == EACCES || error_number == EPERM) && missing &&
       ::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0))
    return {};
  // With O_NOFOLLOW a link planted at the name is refused like a file
  // DOS may not open.
  return {-1, {}, error_number == ELOOP ? EACCES : error_number, HostOperation::create};
}

}  // namespace

int stands_at(const std::string& host_path, const FileIdentity& lock_file) {
  switch (what_stands_at(host_path, lock_file)) {
    case AtTheName::the_file: return 1;
    case AtTheName::something_else: return 0;
    case AtTheName::unknown: break;
  }
  return -1;
}

TurnOutcome take_turn_on(const std::string& host_path, const std::string& model_path,
                         std::chrono::milliseconds wait) {
  // Polled rather than waited for in the kernel, so the bound needs no
  // timer signal; the pause grows, so a long wait costs next to nothing.
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    TurnOutcome turn = open_lock_file(host_path, model_path);
    // Something at the name that came and went while the run made or
    // opened the lock file (another program at work there): tried again.
    if (turn.descriptor < 0 && turn.host_error == ENOENT && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (turn.descriptor < 0) return turn;
    bool locked = false;
    while (!locked) {
      if (retrying([&] { return try_lock(turn.descriptor); }) == 0) {
        locked = true;
        break;
      }
      const int error_number = errno;
      if (!is_busy(error_number)) {
        // No locks on this file system (an NFS mount without its lock
        // service): a turn that cannot be had is not taken for granted.
        ::close(turn.descriptor);
        return {-1, {}, error_number, HostOperation::lock};
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        ::close(turn.descriptor);
        return {-1, {}, error_number, HostOperation::lock};
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
    // The lock is the turn only on the file that stands at the name: one
    // removed, renamed away or replaced while this run waited (another run
    // may hold the turn on the one there now) is let go, and the turn is
    // taken again on what stands there.
    const AtTheName there = what_stands_at(host_path, turn.identity);
    if (there == AtTheName::the_file) return turn;
    const int error_number = errno;
    ::close(turn.descriptor);
    if (there == AtTheName::unknown) return {-1, {}, error_number, HostOperation::create};
    if (Clock::now() >= deadline) return held_by_another();
  }
}

}  // namespace quorvel::host
