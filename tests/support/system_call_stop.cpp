#include "tests/support/system_call_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "runtime/host/linux/retrying.h"
#include "tests/support/system_call_names.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

std::string StoppedCall::text() const {
  std::string text = "call " + std::to_string(index) + ", " + name;
  if (!file.empty()) text += " " + file;
  return text;
}

namespace {

// A string in the traced process's memory, read a page at most at a time
// (a read across into an unmapped page would fail as a whole).
std::string string_at(pid_t pid, unsigned long address) {
  const unsigned long page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  std::string text;
  while (address != 0 && text.size() < 4096) {
    char chunk[256];
    const std::size_t wanted = std::min<unsigned long>(sizeof chunk, page - address % page);
    iovec local{chunk, wanted};
    iovec remote{reinterpret_cast<void*>(address), wanted};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    const void* end = std::memchr(chunk, '\0', static_cast<std::size_t>(got));
    if (end) {
      text.append(chunk, static_cast<const char*>(end) - chunk);
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    address += static_cast<unsigned long>(got);
  }
  return text;
}

std::string descriptor_target(pid_t pid, long descriptor) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code failed;
  const fs::path target = fs::read_symlink(
      descriptor == AT_FDCWD ? process + "/cwd" : process + "/fd/" + std::to_string(descriptor),
      failed);
  return failed ? "descriptor " + std::to_string(descriptor) : target.string();
}

// A path inside the door's directory or beside it, as seen from the door's
// directory ("quorv.dat", ".", "../door.stdout"), so that reports of runs in
// different scratch directories read alike.
std::string relative_to(const std::string& path, const std::string& directory) {
  const std::string parent = fs::path(directory).parent_path().string();
  if (path == directory) return ".";
  if (path.starts_with(directory + "/")) return path.substr(directory.size() + 1);
  if (path == parent) return "..";
  if (path.starts_with(parent + "/")) return "../" + path.substr(parent.size() + 1);
  return path;
}

StoppedCall stopped_call(pid_t pid, long index, const __ptrace_syscall_info& info,
                         const std::string& directory) {
  StoppedCall call;
  call.process = pid;
  call.index = index;
  call.number = static_cast<long>(info.entry.nr);
  call.name = system_call_name(call.number);
  const std::optional<FileArgument> file = file_argument(call.number);
  if (!file) return call;
  const auto argument = [&info](int at) { return info.entry.args[at]; };
  std::string path;
  if (file->kind == FileArgument::descriptor) {
    path = descriptor_target(pid, static_cast<int>(argument(file->index)));
  } else {
    path = string_at(pid, argument(file->index));
    if (path.empty() && file->after_directory_descriptor)
      path = descriptor_target(pid, static_cast<int>(argument(file->index - 1)));
  }
  call.file = relative_to(path, directory);
  return call;
}

// The door's children that have not ended yet (a zombie has ended).
bool has_running_child(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  for (long child; children >> child;) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z')
      return true;
  }
  return false;
}

// A program the door started runs on while the door stands; the action
// waits for its end, within a bound that no working interpreter needs.
void let_children_end(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (has_running_child(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int wait_for(pid_t pid, rusage& usage) {
  int status = 0;
  if (host::retrying([&] { return ::wait4(pid, &status, __WALL, &usage); }) < 0)
    throw std::runtime_error("wait4 failed: " + std::string(std::strerror(errno)));
  return status;
}

// Where the traced program's code lies: which calls come from the
// sanitizers' run-time (libasan, libubsan) rather than from the door. In a
// sanitizer build that run-time makes calls of its own, and some of them
// depend on where the address layout put things (a page of its region map
// mapped only when its regions cross a 4 GiB line), so two runs on the same
// files differ by a call now and then. They are no step of the door: they
// are neither counted nor stopped at. (Calls the run-time makes through
// the C library, and the door's own calls it intercepts, still count.)
class SanitizerCode {
 public:
  bool holds(pid_t pid, unsigned long address) {
    const Mapping* mapping = find(address);
    if (!mapping) {  // code mapped since the last look (a library loaded)
      read_mappings(pid);
      mapping = find(address);
    }
    return mapping && mapping->sanitizers;
  }

 private:
  struct Mapping {
    unsigned long begin = 0, end = 0;
    bool sanitizers = false;
  };

  const Mapping* find(unsigned long address) const {
    for (const Mapping& mapping : mappings_)
      if (address >= mapping.begin && address < mapping.end) return &mapping;
    return nullptr;
  }

  void read_mappings(pid_t pid) {
    mappings_.clear();
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      // "7f12a000-7f12b000 r-xp 00001000 08:01 1234   /usr/lib/.../libasan.so.8.0.0"
      Mapping mapping;
      char permissions[5] = {};
      int name_at = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &mapping.begin, &mapping.end,
                      permissions, &name_at) < 3 || permissions[2] != 'x')
        continue;
      const std::string file = fs::path(line.substr(static_cast<std::size_t>(name_at))).filename();
      mapping.sanitizers = file.starts_with("libasan.") || file.starts_with("libubsan.");
      mappings_.push_back(mapping);
    }
  }

  std::vector<Mapping> mappings_;
};

bool is_system_call_stop(int status) {
  return WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80);
}

// Where a run stops: at a call by its number, or at the first the choice
// names; and which calls it refuses until then.
struct Tracing {
  long call = no_stop;
  const TracedRun* traced = nullptr;
};

#if defined(__x86_64__)
// The call at its entry is not made (an invalid number is), and its exit
// then answers the error.
void skip_call(pid_t pid) {
  user_regs_struct registers{};
  ::ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
  registers.orig_rax = static_cast<unsigned long long>(-1);
  ::ptrace(PTRACE_SETREGS, pid, nullptr, &registers);
}
void answer_error(pid_t pid, int error) {
  user_regs_struct registers{};
  ::ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
  registers.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
  ::ptrace(PTRACE_SETREGS, pid, nullptr, &registers);
}
constexpr bool can_refuse_calls = true;
#else
void skip_call(pid_t) {}
void answer_error(pid_t, int) {}
constexpr bool can_refuse_calls = false;
#endif

// Follows the door from its exec stop to the call, or to its end.
StoppedRun trace_to_the_stop(const StartedDoor& door, const std::string& directory,
                             const Tracing& how, const StopAction& action) {
  const pid_t pid = door.pid;
  StoppedRun result;
  rusage usage{};
  int signal_to_pass = 0;
  int refusing = 0;  // the error the call being skipped answers at its exit
  SanitizerCode sanitizer_code;
  for (;;) {
    // (Fails only when the door was killed meanwhile; the wait tells.)
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass);
    signal_to_pass = 0;
    const int status = wait_for(pid, usage);
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      result.run = ended_door(door, status, usage.ru_maxrss);
      return result;
    }
    if (is_system_call_stop(status)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
        throw std::runtime_error("PTRACE_GET_SYSCALL_INFO failed (Linux 5.3 or later needed): " +
                                 std::string(std::strerror(errno)));
      if (info.op == PTRACE_SYSCALL_INFO_EXIT && refusing != 0) {
        answer_error(pid, std::exchange(refusing, 0));
        continue;
      }
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      if (sanitizer_code.holds(pid, static_cast<unsigned long>(info.instruction_pointer)))
        continue;
      ++result.calls;
      if (how.traced) {
        StoppedCall seen = stopped_call(pid, result.calls, info, directory);
        if (!how.traced->stop_at || !how.traced->stop_at(seen)) {
          for (const auto& [name, error] : how.traced->refused) {
            if (seen.name != name) continue;
            skip_call(pid);
            refusing = error;
            break;
          }
          if (refusing == 0 && how.traced->refuse) {
            if (const int error = how.traced->refuse(seen); error != 0) {
              skip_call(pid);
              refusing = error;
            }
          }
          continue;
        }
        result.stop = std::move(seen);
      } else {
        if (result.calls < how.call) continue;
        result.stop = stopped_call(pid, result.calls, info, directory);
      }
      let_children_end(pid);
      if (action) action(*result.stop);
      // The call goes on from its entry, untraced.
      ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
      result.run = wait_for_door(door);
      return result;
    }
    if (status >> 16 != 0) continue;  // an exec of the door's own: nothing to pass on
    // A signal for the door is passed on; a group stop (no signal
    // information) is not kept, as nobody would end it.
    siginfo_t signal_information;
    if (::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &signal_information) == 0)
      signal_to_pass = WSTOPSIG(status);
  }
}

StoppedRun run_traced(const fs::path& directory, DoorOptions options, const Tracing& how,
                      const StopAction& action) {
  if (how.traced && (!how.traced->refused.empty() || how.traced->refuse) && !can_refuse_calls)
    throw TracingRefused("the tracer refuses calls on x86-64 only");
  const std::string canonical_directory = fs::canonical(directory).string();
  options.traced = true;
  const StartedDoor door = start_door(directory, options);
  // Whatever goes wrong below, the door does not outlive the tracer's run.
  try {
    // The first stop is the door's exec; before it, only a refusal to be
    // traced or a failed exec ends the child.
    rusage usage{};
    const int status = wait_for(door.pid, usage);
    if (!WIFSTOPPED(status)) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
        throw TracingRefused("this machine lets no process be traced");
      StoppedRun result;
      result.run = ended_door(door, status, usage.ru_maxrss);
      return result;
    }
    if (::ptrace(PTRACE_SETOPTIONS, door.pid, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0)
      throw std::runtime_error("PTRACE_SETOPTIONS failed: " + std::string(std::strerror(errno)));
    return trace_to_the_stop(door, canonical_directory, how, action);
  } catch (...) {
    ::kill(door.pid, SIGKILL);
    ::waitpid(door.pid, nullptr, __WALL);
    throw;
  }
}

}  // namespace

StoppedRun run_door_stopped_at(const fs::path& directory, DoorOptions options, long call,
                               const StopAction& action) {
  return run_traced(directory, std::move(options), Tracing{call, nullptr}, action);
}

StoppedRun run_door_traced(const fs::path& directory, DoorOptions options,
                           const TracedRun& traced, const StopAction& action) {
  return run_traced(directory, std::move(options), Tracing{no_stop, &traced}, action);
}

std::function<bool(const StoppedCall&)> nth_call(const std::string& name, int nth,
                                                 const std::string& file) {
  auto seen = std::make_shared<int>(0);
  return [=](const StoppedCall& call) {
    // A path as the door names it ("./quorv.tmp") or as its descriptor's.
    const std::string called = call.file.starts_with("./") ? call.file.substr(2) : call.file;
    return call.name == name && (file.empty() || called == file) && ++*seen == nth;
  };
}

StopAction shell_command(const fs::path& directory, const std::string& command) {
  return [directory, command](const StoppedCall&) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    host::retrying([&] { return ::waitpid(child, &status, 0); });
  };
}

}  // namespace quorvel::testing
