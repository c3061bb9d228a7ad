#include "runtime/host/linux/tool_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "runtime/dos_names.h"
#include "runtime/file_errors.h"
#include "runtime/host/linux/directory_sync.h"
#include "runtime/host/linux/dos_failures.h"
#include "runtime/host/linux/path_strings.h"
#include "runtime/host/linux/permissions.h"
#include "runtime/host/linux/retrying.h"
#include "runtime/host/linux/terminal_guard.h"
#include "runtime/host/linux/unfinished_file.h"

namespace quorvel::host {

namespace {

// The run-time error for a host failure on one of the tool's own files,
// or on its standard output: the DOS answer the host gives for it, raised
// as the run-time raises DOS's answers.
RuntimeError error_for(int error_number, HostOperation operation,
                       FileStep step = FileStep::tool_file) {
  const DosFailure failure = dos_failure_for(error_number, operation);
  return file_error_for(failure.reply, failure.extended_error, step);
}

}  // namespace

void change_directory(const std::string& path, CallSite site) {
  if (::chdir(path.c_str()) != 0) raise_error(error_for(errno, HostOperation::open), site);
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  const std::optional<std::string> here = working_directory();
  return here ? joined(*here, path) : path;
}

namespace {

// Holds off every signal whose handler removes the unfinished file, from
// here to the end of the scope: the file and its record come and go
// together.
class SignalsHeldOff {
 public:
  SignalsHeldOff() {
    sigset_t held;
    sigemptyset(&held);
    terminal_guard::hold_off_handled(held);
    held_ = ::sigprocmask(SIG_BLOCK, &held, &before_) == 0;
  }
  ~SignalsHeldOff() {
    if (held_) ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

 private:
  sigset_t before_{};
  bool held_ = false;
};

// Six letters or digits, each drawn afresh.
std::string random_suffix() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix;
  for (int at = 0; at < 6; ++at) suffix += letters[pick(source)];
  return suffix;
}

// Whether the name is the path's unfinished file: its name, the infix and
// six letters or digits.
bool is_unfinished_file_of(std::string_view name, std::string_view file_name) {
  const std::string start = std::string(file_name) + std::string(unfinished_file_infix);
  if (name.size() != start.size() + 6 || !name.starts_with(start)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The unfinished files a run that could not clean up (SIGKILL, signals 32
// and 33, a power cut) left for the same path: this user's, untouched for
// an hour, so never those of a run writing now (which takes a moment);
// a name with a second name elsewhere is no file the tool made. Any
// failure leaves the file.
void remove_left_unfinished_files(const std::string& path) {
  const std::string directory = directory_of(path);
  const std::string file_name = path.substr(path.find_last_of('/') + 1);
  DIR* entries = ::opendir(directory.c_str());
  if (!entries) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(entries)) {
    if (!is_unfinished_file_of(entry->d_name, file_name)) continue;
    const std::string left = joined(directory, entry->d_name);
    struct stat status {};
    if (::lstat(left.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_uid != ::geteuid() || now - status.st_mtim.tv_sec < left_unfinished_file_age)
      continue;
    ::unlink(left.c_str());
  }
  ::closedir(entries);
}

}  // namespace

std::string unfinished_file_name(const std::string& path) {
  std::string name = path;
  name += unfinished_file_infix;
  return name;
}

void replace_file(const std::string& path, std::string_view bytes, CallSite site) {
  // Only a plain file (or nothing) is replaced: a device, a FIFO, a link
  // (to /dev/null, say) or a directory there is refused, never turned
  // into a file of the bulletin.
  struct stat found {};
  const bool existed = ::lstat(path.c_str(), &found) == 0;
  if (existed && !S_ISREG(found.st_mode)) raise_error(error::path_file_access_error, site);
  remove_left_unfinished_files(path);

  // The new file has no permission bits until it is whole: nobody (a web
  // server) reads half of it, and one that a SIGKILL leaves is never
  // served. A signal that ends the tool meanwhile removes it.
  std::string temporary;
  int descriptor = -1;
  for (int tries = 0; descriptor < 0; ++tries) {
    temporary = unfinished_file_name(path) + random_suffix();
    const SignalsHeldOff held;
    descriptor = retrying([&] {
      return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    });
    if (descriptor >= 0) {
      unfinished_file::remember(temporary);
    } else if (errno != EEXIST || tries == 99) {
      raise_error(error_for(errno, HostOperation::create), site);
    }
  }
  auto fail = [&](int error_number, HostOperation operation) {
    const SignalsHeldOff held;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    unfinished_file::forget();
    raise_error(error_for(error_number, operation), site);
  };

  // The file that was there keeps its owner and group, as far as this user
  // may give them, and its mode; a new one is made as the process makes
  // files. Given once the file is whole.
  struct stat model = found;
  if (!existed) model.st_mode = created_file_mode();
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
    if (written < 0) fail(errno, HostOperation::write);
    if (written == 0) fail(ENOSPC, HostOperation::write);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  const int not_given = existed ? give_permissions(descriptor, model, 07777)
                                : ::fchmod(descriptor, model.st_mode) == 0 ? 0 : errno;
  if (not_given != 0) fail(not_given, HostOperation::create);
  // The file's data, and at its sync and close what the host still holds
  // of it, are its writes.
  if (retrying([&] { return ::fsync(descriptor); }) != 0) fail(errno, HostOperation::write);
  if (::close(descriptor) != 0) {
    descriptor = -1;
    fail(errno, HostOperation::write);
  }
  {
    const SignalsHeldOff held;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int error_number = errno;
      ::unlink(temporary.c_str());
      unfinished_file::forget();
      raise_error(error_for(error_number, HostOperation::rename), site);
    }
    unfinished_file::forget();
  }
  if (const int error_number = sync_directory(directory_of(path)))
    raise_error(error_for(error_number, HostOperation::sync), site);
}

namespace {

bool standard_output_closed_at_start = false;

// A failed write to, or close of, standard output (a close writes out
// what a network file system still holds).
RuntimeError output_error_for(int error_number) {
  return error_for(error_number, HostOperation::write, FileStep::tool_output);
}

}  // namespace

void note_standard_output() {
  standard_output_closed_at_start = ::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
}

bool write_standard_output(std::string_view bytes, CallSite site) {
  // What stands in for a standard output that was closed takes anything:
  // the text would be lost without a word.
  if (standard_output_closed_at_start) raise_error(error::bad_file_name_or_number, site);
  while (!bytes.empty()) {
    const ssize_t written =
        retrying([&] { return ::write(STDOUT_FILENO, bytes.data(), bytes.size()); });
    if (written < 0 && errno == EPIPE) return false;
    if (written < 0) raise_error(output_error_for(errno), site);
    if (written == 0) raise_error(error::disk_full, site);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void close_standard_output(CallSite site) {
  if (standard_output_closed_at_start) return;
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF)
    raise_error(output_error_for(errno), site);
}

namespace {

sigset_t mask_before_hold;
bool ending_signals_held = false;

}  // namespace

void hold_off_ending_signals() {
  if (ending_signals_held) return;
  sigset_t held = terminal_guard::signals_from_outside();
  terminal_guard::hold_off_handled(held);
  ending_signals_held = ::sigprocmask(SIG_BLOCK, &held, &mask_before_hold) == 0;
}

void let_ending_signals_through() {
  if (!ending_signals_held) return;
  ending_signals_held = false;
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool names_table_or_doors_file(const std::string& path, const std::string& table_path,
                               std::initializer_list<std::string_view> dos_names) {
  struct stat output {}, table {};
  if (::stat(path.c_str(), &output) == 0 && ::stat(table_path.c_str(), &table) == 0 &&
      output.st_dev == table.st_dev && output.st_ino == table.st_ino)
    return true;
  const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
  for (std::string_view dos_name : dos_names)
    if (has_comparison_key(name, comparison_key(dos_name))) return true;
  return false;
}

bool is_read_only_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         is_read_only(status.st_mode);
}

std::vector<std::string> names_alike(std::string_view dos_name) {
  std::vector<std::string> alike;
  DIR* directory = ::opendir(".");
  if (!directory) return alike;
  const std::string key = comparison_key(dos_name);
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && has_comparison_key(name, key)) alike.emplace_back(name);
  }
  ::closedir(directory);
  std::sort(alike.begin(), alike.end());
  return alike;
}

std::optional<LocalTime> last_change(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  std::tm local{};
  const std::time_t changed = status.st_mtim.tv_sec;
  if (::localtime_r(&changed, &local) == nullptr) return std::nullopt;
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, static_cast<int>(local.tm_gmtoff / 60),
                   static_cast<std::int64_t>(changed)};
}

}  // namespace quorvel::host
