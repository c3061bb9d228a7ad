/*
 * Starts the door as a child process in a scratch directory and collects its exit status, output
 * and peak memory. start_door builds argv and envp before the fork; the child then sets up its
 * session, handles, limits and user before execve. The child's output goes to a file beside the
 * working directory, whose path travels in StartedDoor. wait_for_door reaps the child and passes
 * the wait status to ended_door, which reads that file and deletes it, so a started door is
 * collected once, after it has ended.
 */
#include "tests/support/door_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include "runtime/host/linux/retrying.h"
#endif

namespace quorvel::testing {

namespace fs = std::filesystem;

// The DOS branch loops until create_directory returns true, which it does only when it made the
// directory itself, so an existing directory is never taken over. Any real failure, such as a
// missing temporary directory, throws and so ends the loop.
ScratchDirectory::ScratchDirectory(ScratchName name) {
  std::random_device random;
  if (name == ScratchName::dos_name) {
    do {
      // Two fixed letters and six drawn ones make eight, the most a DOS base name may have. The
      // remainder is 0 to 35, so the literal's terminating null is never picked.
      std::string letters = "qv";
      while (letters.size() < 8) letters += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
      path_ = fs::temp_directory_path() / letters;
    } while (!fs::create_directory(path_));
  } else {
    path_ = fs::temp_directory_path() /
            ("quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  // Whatever the umask, an unprivileged run can read and enter it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

// A destructor must not throw, hence the error_code overloads. Permissions come first: entries
// cannot be removed from a directory that a test has made read-only, unless it runs as root.
ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::all, ignored);
  fs::remove_all(path_, ignored);
}

// The inner block closes the stream, so the bytes have reached the file before its mode changes
// and before the caller starts a door on it. The mode lets an unprivileged door read the file but
// not write it.
void ScratchDirectory::write(const std::string& name, const std::string& bytes) const {
  {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::permissions(path_ / name, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
}

// A file that cannot be opened reads as an empty string, just like an empty file; exists() tells
// the two apart.
std::string ScratchDirectory::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ScratchDirectory::exists(const std::string& name) const {
  return fs::exists(path_ / name);
}

#ifndef _WIN32
namespace {

// A copy of the door that any user may run, for the unprivileged runs: the
// build tree may sit where nobody else can reach (a home directory of
// mode 0700), the temporary directory never does.
class RunnableCopy {
 public:
  // The copy lies next to the scratch directory, not in it, so the door does not find it among its
  // own files: /tmp/qvabc123 gives /tmp/qvabc123.quorv14.
  RunnableCopy(const fs::path& door, const fs::path& beside)
      : path_(beside.parent_path() / (beside.filename().string() + ".quorv14")) {
    fs::copy_file(door, path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~RunnableCopy() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // The destructor deletes the file, so a second object with the same path would remove it under
  // the first. Sharing goes through a shared_ptr instead.
  RunnableCopy(const RunnableCopy&) = delete;
  RunnableCopy& operator=(const RunnableCopy&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace
#endif

std::vector<std::string> door_command(const std::string& door) {
  std::vector<std::string> words;
  if (const char* runner = std::getenv("QUORVEL_DOOR_RUNNER")) {
    // Extraction skips runs of white space, so no empty words arise, but quotes have no meaning: a
    // runner path with a space in it would be split.
    std::istringstream split(runner);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(door);
  return words;
}

bool under_emulator() { return std::getenv("QUORVEL_DOOR_RUNNER") != nullptr; }

DoorRun run_door(const fs::path& directory, const DoorOptions& options) {
  return wait_for_door(start_door(directory, options));
}

#ifndef _WIN32
// (The Windows way of starting the door is in tests/windows.)
StartedDoor start_door(const fs::path& directory, const DoorOptions& options,
                       const std::string& output_name) {
  StartedDoor door;
  // Runs that overlap in one directory need different output names, since each start truncates its
  // file and each end removes it. With "-2", /tmp/qvabc123 gives /tmp/qvabc123-2.stdout.
  door.output_file = directory.parent_path() /
                     (directory.filename().string() + output_name + ".stdout");
  std::shared_ptr<RunnableCopy> copy;
  if (options.unprivileged && ::geteuid() == 0)
    copy = std::make_shared<RunnableCopy>(options.program, directory);
  // The copied program is deleted when the last StartedDoor that shares it goes away, so the
  // caller keeps one until the run has ended.
  door.keep_alive = copy;
  // The order is launcher, runner, door, arguments. execve takes the first word as the program and
  // does not search PATH, so that word must be a path.
  std::vector<std::string> words = options.launcher;
  for (std::string& word : door_command(copy ? copy->path().string() : options.program))
    words.push_back(std::move(word));
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv, envp;
  // These pointers refer to the strings' own storage, so neither words nor the environment may
  // change from here until execve.
  for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  // A door built with the sanitizers cannot look for leaks while it is
  // traced (strace, or the tests' own tracer): LeakSanitizer needs to trace
  // the process itself, and would end it with a status of its own.
  static char no_leak_check_when_traced[] = "ASAN_OPTIONS=detect_leaks=0";
  if (options.traced || !options.launcher.empty()) envp.push_back(no_leak_check_when_traced);
  envp.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // Each setup failure has its own status from 120 to 124, which tells a test which step failed.
  // _exit is used because exit would run the parent's exit handlers and flush its buffered streams
  // a second time.
  if (child == 0) {
    ::setsid();  // no controlling terminal: the screen is not there
    int in = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative path still means the parent's directory, and before the
    // user changes, so nobody needs no right to create files there.
    int out = ::open(door.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || ::chdir(directory.c_str()) != 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (options.standard_handles_closed)
      for (int handle : {0, 1, 2, in, out}) ::close(handle);
    // The limit survives execve and also covers the output file. Setting the hard limit too keeps
    // an unprivileged door from raising it.
    if (options.file_size_limit != 0) {
      rlimit limit{options.file_size_limit, options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(123);
    }
    // setuid comes last because dropping groups and changing the group both need the root rights
    // it gives up.
    if (options.unprivileged && ::geteuid() == 0) {
      // Nobody, in its own group only: root's other groups are dropped.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(121);
    }
    if (options.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(124);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(122);
  }
  door.pid = child;
  return door;
}

DoorRun wait_for_door(const StartedDoor& door) {
  int status = 0;
  rusage usage{};
  host::retrying([&] { return ::wait4(door.pid, &status, 0, &usage); });
  return ended_door(door, status, usage.ru_maxrss);
}

DoorRun ended_door(const StartedDoor& door, int wait_status, long peak_memory_kib) {
  DoorRun run;
  run.peak_memory_kib = peak_memory_kib;
  // Signals are moved above the range of exit statuses, 0 to 255, so they cannot be confused:
  // exit(3) gives 3, a kill by signal 9 gives 1009.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
  std::ifstream in(door.output_file, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ignored;
  fs::remove(door.output_file, ignored);
  return run;
}
#endif

// Lines count from 1, and the name, calls and messages sit at 10, 16 and 52. A smaller count cuts
// the file short: 51 leaves out the messages, 15 the calls too, and 0 gives an empty text. The
// last line also gets a line end.
std::string drop_file(const std::string& name, const std::string& calls,
                      const std::string& messages, int lines, const std::string& line_end) {
  std::string text;
  for (int n = 1; n <= lines; ++n) {
    if (n == 10) text += name;
    else if (n == 16) text += calls;
    else if (n == 52) text += messages;
    else text += "line " + std::to_string(n);
    text += line_end;
  }
  return text;
}

}  // namespace quorvel::testing
