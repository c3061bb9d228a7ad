#include "runtime/host/linux/unfinished_file.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quorvel::host::unfinished_file {

namespace {

// Two slots: the one not in use is written, then made the current one, so
// that a handler reads either the whole old record or the whole new one.
constexpr std::size_t longest_path = 4096;
char slots[2][longest_path + 1];
std::atomic<int> current{-1};  // the slot in use; -1: no file
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void remember(std::string_view host_path) {
  if (host_path.size() > longest_path) return;  // too long to keep: left as it is
  const int free_slot = current.load() == 0 ? 1 : 0;
  std::memcpy(slots[free_slot], host_path.data(), host_path.size());
  slots[free_slot][host_path.size()] = '\0';
  current.store(free_slot);
}

void forget() { current.store(-1); }

void forget_if(std::string_view host_path) {
  const int slot = current.load();
  if (slot >= 0 && host_path == slots[slot]) current.store(-1);
}

void remove_now() {
  const int slot = current.exchange(-1);
  if (slot >= 0) ::unlink(slots[slot]);
}

}  // namespace quorvel::host::unfinished_file
