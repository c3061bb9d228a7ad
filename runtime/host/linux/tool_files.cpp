#include "runtime/host/linux/tool_files.h"
#include "runtime/host/dos_names.h"
#include "runtime/host/linux/terminal_guard.h"
#include "runtime/host/linux/unfinished_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace quorvel::host {

namespace {

// The run-time error for a host failure on one of the tool's own paths.
RuntimeError error_for(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return error::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return error::permission_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::disk_full;
    case EISDIR:
      return error::path_file_access_error;
    default:
      return error::device_io_error;
  }
}

template <class Call>
auto retrying(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int sync_directory(const std::string& directory) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  const int synced = ::fsync(descriptor) == 0 ? 0 : errno;
  ::close(descriptor);
  // A directory that cannot be synced (some file systems refuse) is no
  // failure of the file's.
  return synced == EINVAL ? 0 : synced;
}

}  // namespace

void change_directory(const std::string& path, CallSite site) {
  if (::chdir(path.c_str()) != 0) raise_error(error_for(errno), site);
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return path;
    buffer.resize(buffer.size() * 2);
  }
  std::string absolute(buffer.data());
  if (absolute.back() != '/') absolute += '/';
  return absolute + path;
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
      raise_error(error_for(errno), site);
    }
  }
  auto fail = [&](int error_number) {
    const SignalsHeldOff held;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    unfinished_file::forget();
    raise_error(error_for(error_number), site);
  };

  mode_t mode = 0;
  if (existed) {
    // The file that was there keeps its owner and group, as far as this
    // user may give them, and its mode.
    mode = found.st_mode & 07777;
    if (::fchown(descriptor, found.st_uid, found.st_gid) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), found.st_gid) != 0)
      mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);  // not another group's bits
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
    if (written < 0) fail(errno);
    if (written == 0) fail(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fchmod(descriptor, mode) != 0) fail(errno);
  if (::fsync(descriptor) != 0) fail(errno);
  if (::close(descriptor) != 0) {
    descriptor = -1;
    fail(errno);
  }
  {
    const SignalsHeldOff held;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int error_number = errno;
      ::unlink(temporary.c_str());
      unfinished_file::forget();
      raise_error(error_for(error_number), site);
    }
    unfinished_file::forget();
  }
  if (const int error_number = sync_directory(directory_of(path)))
    raise_error(error_for(error_number), site);
}

namespace {

bool standard_output_closed_at_start = false;

// The run-time error for a failed write to, or close of, standard output.
RuntimeError output_error_for(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::disk_full;
    case EBADF:
      return error::bad_file_name_or_number;
    default:
      return error::device_io_error;
  }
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

bool names_table_or_beside(const std::string& path, const std::string& table_path,
                           std::initializer_list<std::string_view> names) {
  struct stat output {}, table {}, output_directory {}, table_directory {};
  if (::stat(path.c_str(), &output) == 0 && ::stat(table_path.c_str(), &table) == 0 &&
      output.st_dev == table.st_dev && output.st_ino == table.st_ino)
    return true;
  if (::stat(directory_of(path).c_str(), &output_directory) != 0 ||
      ::stat(directory_of(table_path).c_str(), &table_directory) != 0 ||
      output_directory.st_dev != table_directory.st_dev ||
      output_directory.st_ino != table_directory.st_ino)
    return false;
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  for (std::string_view beside : names)
    if (name == beside) return true;
  return false;
}

bool is_read_only_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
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
