/*
 * Translates a system call number into its name and into the position of the argument that
 * identifies its file. Both public functions look the number up in one constant table through
 * find, and differ in their answer to an unknown number: a text made from the number, or no
 * argument at all. The numbers come from the system's SYS_ constants, so the table follows the
 * architecture it is built for. Nothing changes the table at run time, so calls need no particular
 * order.
 */
#include "tests/support/system_call_names.h"

#include <sys/syscall.h>

#include <algorithm>
#include <string_view>

namespace quorvel::testing {

namespace {

// One row of the table. An empty file means that the call is known but has no file to report, as
// with getpid or mmap. The name is a view of a string literal, which lasts as long as the program.
// A row for a call that some architecture lacks needs an #ifdef, or the table does not compile
// there.
struct Known {
  long number;
  std::string_view name;
  std::optional<FileArgument> file;
};

// For calls whose path stands alone, with no directory descriptor before it. The false tells the
// reader of the result not to fall back on the preceding argument when the path is empty; at index
// 0 there is none.
constexpr FileArgument path_at(int index) { return {FileArgument::path, index, false}; }
// The index is that of the path, not of the descriptor, which is taken to be at index - 1, so it
// must be at least 1. openat(dirfd, path, ...) gives 1, while symlinkat(target, dirfd, linkpath)
// gives 2, because its first argument is the link's text. Calls with two paths, such as renameat2
// and linkat, are listed by their first, the existing file.
constexpr FileArgument path_after_descriptor(int index) { return {FileArgument::path, index, true}; }
// The argument is an open descriptor, which has to be resolved in the traced process to get a file
// name. For dup2 and dup3, index 0 is the descriptor being duplicated, not the new one.
constexpr FileArgument descriptor_at(int index) { return {FileArgument::descriptor, index, false}; }

// The calls a program of the standard library makes; the older ones exist
// on x86-64 and not on aarch64, hence the guards.
const Known known[] = {
    {SYS_read, "read", descriptor_at(0)},
    {SYS_write, "write", descriptor_at(0)},
    {SYS_pread64, "pread64", descriptor_at(0)},
    {SYS_pwrite64, "pwrite64", descriptor_at(0)},
    {SYS_writev, "writev", descriptor_at(0)},
    {SYS_close, "close", descriptor_at(0)},
    {SYS_lseek, "lseek", descriptor_at(0)},
    {SYS_fsync, "fsync", descriptor_at(0)},
    {SYS_fdatasync, "fdatasync", descriptor_at(0)},
    {SYS_ftruncate, "ftruncate", descriptor_at(0)},
    {SYS_fchmod, "fchmod", descriptor_at(0)},
    {SYS_fchown, "fchown", descriptor_at(0)},
    {SYS_fstat, "fstat", descriptor_at(0)},
    {SYS_fstatfs, "fstatfs", descriptor_at(0)},
    {SYS_fcntl, "fcntl", descriptor_at(0)},
    {SYS_flock, "flock", descriptor_at(0)},
    {SYS_ioctl, "ioctl", descriptor_at(0)},
    {SYS_getdents64, "getdents64", descriptor_at(0)},
    {SYS_dup, "dup", descriptor_at(0)},
    {SYS_dup3, "dup3", descriptor_at(0)},
    {SYS_openat, "openat", path_after_descriptor(1)},
    {SYS_newfstatat, "newfstatat", path_after_descriptor(1)},
    {SYS_statx, "statx", path_after_descriptor(1)},
    {SYS_unlinkat, "unlinkat", path_after_descriptor(1)},
    {SYS_renameat2, "renameat2", path_after_descriptor(1)},
    {SYS_linkat, "linkat", path_after_descriptor(1)},
    {SYS_symlinkat, "symlinkat", path_after_descriptor(2)},
    {SYS_readlinkat, "readlinkat", path_after_descriptor(1)},
    {SYS_mkdirat, "mkdirat", path_after_descriptor(1)},
    {SYS_fchmodat, "fchmodat", path_after_descriptor(1)},
    {SYS_fchownat, "fchownat", path_after_descriptor(1)},
    {SYS_faccessat, "faccessat", path_after_descriptor(1)},
    {SYS_faccessat2, "faccessat2", path_after_descriptor(1)},
    {SYS_chdir, "chdir", path_at(0)},
    {SYS_statfs, "statfs", path_at(0)},
    {SYS_truncate, "truncate", path_at(0)},
    {SYS_execve, "execve", path_at(0)},
#ifdef SYS_open
    {SYS_open, "open", path_at(0)},
    {SYS_stat, "stat", path_at(0)},
    {SYS_lstat, "lstat", path_at(0)},
    {SYS_access, "access", path_at(0)},
    {SYS_unlink, "unlink", path_at(0)},
    {SYS_rename, "rename", path_at(0)},
    {SYS_link, "link", path_at(0)},
    {SYS_readlink, "readlink", path_at(0)},
    {SYS_mkdir, "mkdir", path_at(0)},
    {SYS_rmdir, "rmdir", path_at(0)},
    {SYS_chmod, "chmod", path_at(0)},
    {SYS_chown, "chown", path_at(0)},
    {SYS_creat, "creat", path_at(0)},
#endif
#ifdef SYS_renameat
    {SYS_renameat, "renameat", path_after_descriptor(1)},
#endif
#ifdef SYS_dup2
    {SYS_dup2, "dup2", descriptor_at(0)},
#endif
#ifdef SYS_vfork
    {SYS_vfork, "vfork", std::nullopt},
#endif
#ifdef SYS_fork
    {SYS_fork, "fork", std::nullopt},
#endif
#ifdef SYS_arch_prctl
    {SYS_arch_prctl, "arch_prctl", std::nullopt},
#endif
#ifdef SYS_poll
    {SYS_poll, "poll", std::nullopt},
#endif
    {SYS_ppoll, "ppoll", std::nullopt},
    {SYS_getcwd, "getcwd", std::nullopt},
    {SYS_brk, "brk", std::nullopt},
    {SYS_mmap, "mmap", std::nullopt},
    {SYS_munmap, "munmap", std::nullopt},
    {SYS_mprotect, "mprotect", std::nullopt},
    {SYS_mremap, "mremap", std::nullopt},
    {SYS_madvise, "madvise", std::nullopt},
    {SYS_rt_sigaction, "rt_sigaction", std::nullopt},
    {SYS_sigaltstack, "sigaltstack", std::nullopt},
    {SYS_rt_sigprocmask, "rt_sigprocmask", std::nullopt},
    {SYS_rt_sigreturn, "rt_sigreturn", std::nullopt},
    {SYS_clone, "clone", std::nullopt},
    {SYS_clone3, "clone3", std::nullopt},
    {SYS_wait4, "wait4", std::nullopt},
    {SYS_waitid, "waitid", std::nullopt},
    {SYS_exit, "exit", std::nullopt},
    {SYS_exit_group, "exit_group", std::nullopt},
    {SYS_kill, "kill", std::nullopt},
    {SYS_getpid, "getpid", std::nullopt},
    {SYS_gettid, "gettid", std::nullopt},
    {SYS_getuid, "getuid", std::nullopt},
    {SYS_geteuid, "geteuid", std::nullopt},
    {SYS_set_tid_address, "set_tid_address", std::nullopt},
    {SYS_set_robust_list, "set_robust_list", std::nullopt},
    {SYS_rseq, "rseq", std::nullopt},
    {SYS_prlimit64, "prlimit64", std::nullopt},
    {SYS_getrandom, "getrandom", std::nullopt},
    {SYS_clock_gettime, "clock_gettime", std::nullopt},
    {SYS_clock_nanosleep, "clock_nanosleep", std::nullopt},
    {SYS_nanosleep, "nanosleep", std::nullopt},
    {SYS_socket, "socket", std::nullopt},
    {SYS_connect, "connect", descriptor_at(0)},
    {SYS_sendto, "sendto", descriptor_at(0)},
    {SYS_uname, "uname", std::nullopt},
    {SYS_umask, "umask", std::nullopt},
    {SYS_pipe2, "pipe2", std::nullopt},
};

// A linear search, so rows may stand in any order; if a number were listed twice, the first row
// would win. The pointer refers to the static table, stays valid and is not to be freed. An
// unlisted number gives nullptr, which both callers check for.
const Known* find(long number) {
  const auto found = std::find_if(std::begin(known), std::end(known),
                                  [number](const Known& k) { return k.number == number; });
  return found == std::end(known) ? nullptr : &*found;
}

}  // namespace

// The fallback keeps the number in the text, so that two unknown calls remain distinguishable in a
// report. Code that selects calls by name sees this same text, so adding a row to the table
// changes what such a call is matched by.
std::string system_call_name(long number) {
  if (const Known* k = find(number)) return std::string(k->name);
  return "system call " + std::to_string(number);
}

// An empty result has two causes: the number is not in the table, or its row names no file. A
// caller that only wants a file to report can treat them alike; system_call_name tells them apart.
std::optional<FileArgument> file_argument(long number) {
  if (const Known* k = find(number)) return k->file;
  return std::nullopt;
}

}  // namespace quorvel::testing
