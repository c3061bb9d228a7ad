#include "runtime/host/linux/directory_turn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace quorvel::host {

namespace {

using Clock = std::chrono::steady_clock;

TurnOutcome refused(std::uint16_t extended) {
  return {DosReply::refusal(dos_error::access_denied), extended, -1};
}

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

}  // namespace

TurnOutcome take_turn_on(const std::string& host_path, std::chrono::milliseconds wait) {
  // Never through a link planted at the name, which would have the door
  // create a file wherever it points; and not inherited by the programs
  // the door starts, which could outlive it holding the turn.
  int descriptor = -1;
  do {
    descriptor = ::open(host_path.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    const int error_number = errno;
    struct stat status;
    const bool missing = ::stat(host_path.c_str(), &status) != 0 && errno == ENOENT;
    // A directory that takes no new file, or a file system that takes no
    // change: this run can then neither delete nor rename there, so it
    // cannot harm the table, and goes on to meet its own error as before.
    if (error_number == EROFS ||
        ((error_number == EACCES || error_number == EPERM) && missing))
      return {DosReply::ok(), 0, -1};
    return refused(0x05);
  }

  // Polled rather than waited for in the kernel, so the bound needs no
  // timer signal; the pause grows, so a long wait costs next to nothing.
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (try_lock(descriptor) == 0) return {DosReply::ok(), 0, descriptor};
    const int error_number = errno;
    if (error_number == EINTR) continue;
    if (!is_busy(error_number)) {
      // No locks on this file system (an NFS mount without its lock
      // service): a turn that cannot be had is not taken for granted.
      ::close(descriptor);
      return refused(0x05);
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      ::close(descriptor);
      return refused(extended_error::lock_violation);
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

}  // namespace quorvel::host
