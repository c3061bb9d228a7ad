// The door's whole run, timed from outside as a BBS starts it, beside what
// a sysop could run instead, all in the same run and taken in turn (door,
// then each reference, round after round) so that a drift of the machine's
// speed touches all alike. Figures are medians; ratios are taken round by
// round and their median given.
//
// For tables of 10^3, 10^5, 10^6 and 10^7 callers (each line 50 characters
// and CR LF, the caller's own line in the middle):
//   - the door;
//   - the copy job of the door's durability: cp, sync of the copy, rm, mv,
//     sync of the directory (the door syncs the new table before the
//     commands and the directory after each);
//   - plain cp of the table;
//   - an awk program doing the same update (rewrite the caller's lines,
//     append when missing), finished as the copy job is;
//   - the door's peak resident memory (the largest of the rounds);
// each job that replaces the table given the table as that job itself
// leaves it (a fresh copy replaced once by the job, untimed), written out
// and settled, before it starts (see prepare_for);
//   - the processor time (user and system) of the door and of the awk job.
// Then the processor time of one run on a 1,000-line table against a
// compiled empty C main, dynamically linked, and against the same file work
// done by a small static C program alone, in a directory with a DOS name,
// in one with a long name, and in one with a DOS name on a memory file
// system, where a sync has no disk to wait for: the door's own work apart
// from what its durability costs.
//
// Then, as root, the door and the copy job that writes the whole table on
// ext4, xfs with reflink and btrfs, each on a loop image of its own: wall
// time and what reached the device (bench_file_systems).
//
// Environment: QUORVEL_BENCH_DIR (default /tmp) for the scratch directory,
// QUORVEL_BENCH_SIZES (say "1000,100000") for other table sizes,
// QUORVEL_BENCH_RUNS (default 5) for the rounds at each size,
// QUORVEL_BENCH_MEMORY_DIR (default /dev/shm, skipped when it is no memory
// file system) for the short runs without a disk, QUORVEL_BENCH_FS_CALLERS
// (default 4000000) for the tables on the loop images, and
// QUORVEL_BENCH_FILESYSTEMS=no to leave those out. With
// QUORVEL_BENCH_SIZES empty only the short runs (and the loop images) are
// measured.

#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string door = QUORV14_BINARY;
const std::string empty_c_main = EMPTY_C_MAIN_BINARY;
const std::string peak_memory = PEAK_MEMORY_BINARY;
const std::string file_work_alone = FILE_WORK_ALONE_BINARY;
const int small_runs = 41;

const std::string caller_name = "Test Caller";  // as the table holds it
const std::string caller_key = "test caller           ";
const std::string caller_record = "TEST CALLER            16     6.25   40     250   ";

struct Outcome {
  double wall = 0;     // seconds
  double cpu = 0;      // user and system seconds, the command's children too
  int status = -1;
};

// Runs a command (argv) in the directory and waits for it, output thrown
// away.
Outcome run(const std::vector<std::string>& words, const std::string& directory) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Started without a copy of this process (posix_spawn), so that the
  // command's processor time is its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  for (int handle : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, handle, "/dev/null", O_RDWR, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  int failure = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) return Outcome{};
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Outcome outcome;
  outcome.wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  outcome.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The door's peak resident memory in KiB. The peak of a process counts the
// memory of the one it was forked from, so the door is started by a small
// program of its own rather than by this one.
long door_peak_kb(const std::string& directory) {
  const std::string figure = directory + "/peak.txt";
  if (run({peak_memory, figure, door}, directory).status != 0) {
    ::unlink(figure.c_str());
    return -1;
  }
  long kb = -1;
  if (std::FILE* in = std::fopen(figure.c_str(), "r")) {
    if (std::fscanf(in, "%ld", &kb) != 1) kb = -1;
    std::fclose(in);
  }
  ::unlink(figure.c_str());
  return kb;
}

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

const std::string finish_durably =
    " && sync quorv.tmp && rm quorv.dat && mv quorv.tmp quorv.dat && sync .";

// The copy writes the whole table: where the file system can share blocks,
// cp would otherwise share them all.
std::vector<std::string> durable_copy_job() {
  return shell("cp --reflink=never quorv.dat quorv.tmp" + finish_durably);
}
std::vector<std::string> plain_cp() { return {"/bin/cp", "--reflink=never", "quorv.dat", "quorv.cpy"}; }
std::vector<std::string> awk_job() {
  return shell("awk -v key='" + caller_key + "' -v rec='" + caller_record +
               "' 'index(tolower($0), key) { print rec \"\\r\"; found = 1; next } { print } "
               "END { if (!found) print rec \"\\r\" }' quorv.dat > quorv.tmp" +
               finish_durably);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_drop_file(const std::string& directory) {
  std::string text;
  for (int n = 1; n <= 52; ++n) {
    text += n == 10 ? "TEST CALLER" : n == 16 ? "250" : n == 52 ? "40" : "line " + std::to_string(n);
    text += "\r\n";
  }
  write_file(directory + "/DOOR.SYS", text);
}

// A table of the given number of callers, written in large pieces.
void write_table(const std::string& directory, std::uint64_t callers) {
  std::ofstream out(directory + "/quorv.dat", std::ios::binary | std::ios::trunc);
  std::string chunk;
  char line[64];
  for (std::uint64_t i = 0; i < callers; ++i) {
    if (i == callers / 2) {
      std::snprintf(line, sizeof line, "%-22s 12     8      10     80    \r\n", caller_name.c_str());
    } else {
      std::snprintf(line, sizeof line, "Caller %-15llu %-6llu 3.5    %-6llu %-6llu\r\n",
                    static_cast<unsigned long long>(i),
                    static_cast<unsigned long long>(i % 100),
                    static_cast<unsigned long long>(i % 1000),
                    static_cast<unsigned long long>(i % 7000));
    }
    chunk += line;
    if (chunk.size() > (1u << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Puts a fresh copy of the table in quorv.dat, written in large pieces and
// synced, as the door's own run leaves it: each job is then given the same
// table. (What a job finds matters: deleting a table written in small
// pieces, as awk writes one, costs the kernel more than one written in
// large pieces, and each job deletes the table it found.)
void lay_out_table(const std::string& directory) {
  const std::string fresh = directory + "/quorv.new";
  std::ifstream in(directory + "/quorv.src", std::ios::binary);
  const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> block(1 << 20);
  while (out >= 0 && in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got != 0 && ::write(out, block.data(), got) != static_cast<ssize_t>(got)) break;
  }
  if (out >= 0) {
    ::fsync(out);
    ::close(out);
  }
  ::rename(fresh.c_str(), (directory + "/quorv.dat").c_str());
  const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// Everything the file system holds back is on the device.
void sync_file_system(const std::string& directory) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::syncfs(descriptor);
    ::close(descriptor);
  }
}

// Gives a job the table as that job itself leaves it, as it finds it on a
// sysop's machine when it runs once a caller: the same fresh table,
// replaced once by the job itself (not timed), and then all of it written
// out and the disk left a moment to settle, so that nothing one job left
// to the kernel (its write-back, the journal's commit, the discards of a
// deleted table's blocks) is paid by the next. What a job finds matters:
// deleting a table of 520 MB written in small pieces, as awk writes it,
// takes the kernel 0.18 s, and one the door, cp or dd wrote 0.05 to 0.09 s
// (many small pages to free instead of a few large ones).
void prepare_for(const std::vector<std::string>& job, const std::string& directory) {
  lay_out_table(directory);
  run(job, directory);
  sync_file_system(directory);
  ::usleep(200 * 1000);
}

// FNV-1a of a file: enough to see that two jobs wrote the same table.
std::uint64_t digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t hash = 1469598103934665603ull;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      hash = (hash ^ static_cast<unsigned char>(block[static_cast<std::size_t>(i)])) *
             1099511628211ull;
  }
  return hash;
}

// The system calls of one run of a command in the directory, counted by
// strace (-c -f: the process and any it starts), by name, in strace's
// order; empty when strace cannot be run.
std::vector<std::pair<long, std::string>> system_calls(const std::vector<std::string>& command,
                                                       const std::string& directory) {
  const std::string counts = directory + "/strace.txt";
  std::vector<std::string> words{"strace", "-f", "-c", "-o", counts};
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  for (int handle : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, handle, "/dev/null", O_RDWR, 0);
  pid_t child = -1;
  const int failure = ::posix_spawnp(&child, "strace", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::vector<std::pair<long, std::string>> calls;
  if (failure != 0) return calls;
  int status = 0;
  ::waitpid(child, &status, 0);
  std::ifstream in(counts);
  std::string line;
  while (std::getline(in, line)) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    std::vector<std::string> columns;
    for (std::size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
      const std::size_t end = line.find(' ', at);
      columns.push_back(line.substr(at, end - at));
      at = end;
    }
    if (columns.size() < 5 || columns[0].find_first_not_of("0123456789.") != std::string::npos)
      continue;
    calls.emplace_back(std::atol(columns[3].c_str()), columns.back());
  }
  ::unlink(counts.c_str());
  return calls;
}

void print_system_calls(const char* what, const std::vector<std::string>& command,
                        const std::string& directory) {
  const auto calls = system_calls(command, directory);
  long total = 0;
  std::string each;
  for (const auto& [count, name] : calls) {
    if (name == "total") {
      total = count;
      continue;
    }
    each += " " + name + " " + std::to_string(count);
  }
  if (calls.empty())
    std::printf("  %s: (strace is not installed: not counted)\n", what);
  else
    std::printf("  %s: %ld system calls:%s\n", what, total, each.c_str());
}

std::string first_line_of(const char* path, const char* prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return line.substr(line.find(':') + 2);
  return "?";
}

std::vector<std::uint64_t> sizes_wanted() {
  std::vector<std::uint64_t> sizes{1000, 100000, 1000000, 10000000};
  if (const char* text = std::getenv("QUORVEL_BENCH_SIZES")) {
    sizes.clear();
    for (const char* p = text; *p;) {
      char* end = nullptr;
      sizes.push_back(std::strtoull(p, &end, 10));
      p = *end ? end + 1 : end;
    }
  }
  return sizes;
}

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::max(1, std::atoi(text)) : fallback;
}

// ---- the door on each file system it may be on, mounted for the purpose -------

// Sectors the block device has written, as the kernel counts them.
std::uint64_t sectors_written(const std::string& device) {
  std::ifstream in("/sys/block/" + device.substr(device.rfind('/') + 1) + "/stat");
  std::uint64_t field = 0, written = 0;
  for (int n = 0; n < 7 && in >> field; ++n)
    if (n == 6) written = field;
  return written;
}

std::string output_of(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) text += line;
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A loop image made and mounted for one file system, and undone again.
struct MountedImage {
  std::string workspace, image, device, point;
  bool mounted = false;
  ~MountedImage() {
    if (mounted) run({"/bin/umount", point}, "/");
    if (!device.empty()) run({"/sbin/losetup", "-d", device}, "/");
    if (!image.empty()) ::unlink(image.c_str());
    if (!point.empty()) ::rmdir(point.c_str());
    if (!workspace.empty()) ::rmdir(workspace.c_str());
  }
};

// A file system the door is weighed on, and how it is made.
struct LoopFileSystem {
  const char* name;
  std::vector<std::string> make;
};

// Makes the file system on a loop image of its own under base, room enough
// for the table's copies, and mounts it; says why and answers false where
// this machine cannot.
bool mount_on_loop_image(MountedImage& m, const LoopFileSystem& system, const std::string& base,
                         std::uint64_t callers) {
  m.workspace = base + "/quorvel-bench-fs-XXXXXX";
  if (::mkdtemp(m.workspace.data()) == nullptr) {
    m.workspace.clear();
    return false;
  }
  m.image = m.workspace + "/image";
  m.point = m.workspace + "/mnt";
  ::mkdir(m.point.c_str(), 0755);
  const int made = ::open(m.image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (made >= 0) ::close(made);
  const off_t image_bytes = std::max<off_t>(off_t{2} << 30, off_t(callers) * 52 * 6);
  std::vector<std::string> make = system.make;
  make.push_back(m.image);
  if (::truncate(m.image.c_str(), image_bytes) != 0 || run(make, "/").status != 0) {
    std::printf("%14s: skipped, the image could not be made (%s)\n", system.name,
                system.make[0].c_str());
    return false;
  }
  m.device = output_of("/sbin/losetup --direct-io=on --find --show " + m.image + " 2>/dev/null");
  if (m.device.rfind("/dev/", 0) != 0) {
    m.device.clear();
    std::printf("%14s: skipped, no loop device to be had\n", system.name);
    return false;
  }
  if (run({"/bin/mount", m.device, m.point}, "/").status != 0) {
    std::printf("%14s: skipped, it could not be mounted\n", system.name);
    return false;
  }
  m.mounted = true;
  return true;
}

// Wall time and device writes of the door and of the copy job that writes
// the whole table (cp --reflink=never), each given the table as it leaves
// it (prepare_for), on ext4, xfs with reflink and btrfs, each on a loop image
// of its own in the scratch directory's file system (as root; a file
// system this machine cannot make or mount is skipped). On xfs and btrfs
// the door shares the blocks it leaves unchanged with the table's.
int bench_file_systems(const std::string& base, std::uint64_t callers, int rounds) {
  std::printf("\nOn each file system, %llu callers (%.0f MB), a loop image of its own; wall time "
              "and what reached the device (MB), each job given the table as it leaves it:\n",
              static_cast<unsigned long long>(callers), double(callers) * 52 / 1e6);
  if (::geteuid() != 0) {
    std::printf("  (skipped: mounting needs root)\n");
    return 0;
  }
  std::printf("%14s | %8s %8s | %8s %8s | %6s\n", "file system", "door", "door MB", "copy job",
              "copy MB", "ratio");
  const std::vector<LoopFileSystem> systems = {
      {"ext4", {"/sbin/mkfs.ext4", "-q", "-F"}},
      {"xfs (reflink)", {"/sbin/mkfs.xfs", "-q", "-f", "-m", "reflink=1"}},
      {"btrfs", {"/sbin/mkfs.btrfs", "-q", "-f"}},
  };
  int failures = 0;
  for (const LoopFileSystem& system : systems) {
    MountedImage m;
    if (!mount_on_loop_image(m, system, base, callers)) continue;
    const std::string directory = m.point;
    write_drop_file(directory);
    write_table(directory, callers);
    ::rename((directory + "/quorv.dat").c_str(), (directory + "/quorv.src").c_str());
    std::vector<double> door_s, copy_s, ratio, door_mb, copy_mb;
    std::uint64_t door_digest = 0;
    for (int round = 0; round <= rounds; ++round) {
      auto timed = [&](const std::vector<std::string>& job, double& megabytes) {
        prepare_for(job, directory);
        const std::uint64_t before = sectors_written(m.device);
        Outcome outcome = run(job, directory);
        sync_file_system(directory);
        megabytes = double(sectors_written(m.device) - before) * 512 / 1e6;
        return outcome;
      };
      double d_mb = 0, c_mb = 0;
      const Outcome d = timed({door}, d_mb);
      const std::uint64_t digest_now = digest(directory + "/quorv.dat");
      const Outcome c = timed(durable_copy_job(), c_mb);
      if (d.status != 0 || c.status != 0 || (round > 0 && digest_now != door_digest)) {
        std::printf("%14s: a job failed (door %d, copy job %d) or the door wrote another table\n",
                    system.name, d.status, c.status);
        ++failures;
        break;
      }
      door_digest = digest_now;
      if (round == 0) continue;
      door_s.push_back(d.wall);
      copy_s.push_back(c.wall);
      ratio.push_back(d.wall / c.wall);
      door_mb.push_back(d_mb);
      copy_mb.push_back(c_mb);
    }
    if (!door_s.empty())
      std::printf("%14s | %8.4f %8.2f | %8.4f %8.1f | %6.2f\n", system.name, median(door_s),
                  median(door_mb), median(copy_s), median(copy_mb), median(ratio));
    std::fflush(stdout);
    for (const char* name : {"quorv.dat", "quorv.tmp", "quorv.src", "DOOR.SYS", "quorv.lck"})
      ::unlink((directory + "/" + name).c_str());
  }
  return failures;
}

// One size of table: the door and the jobs it is weighed against, round
// after round, in the scratch directory. Answers the failures met.
int bench_size(const std::string& directory, std::uint64_t callers, int rounds) {
  const double table_bytes = double(callers) * 52;
  struct statvfs space {};
  if (::statvfs(directory.c_str(), &space) == 0 &&
      double(space.f_bavail) * double(space.f_frsize) < 4.5 * table_bytes) {
    std::printf("%10llu: skipped, the scratch disk has no room for four tables\n",
                static_cast<unsigned long long>(callers));
    return 0;
  }
  write_table(directory, callers);
  ::rename((directory + "/quorv.dat").c_str(), (directory + "/quorv.src").c_str());
  lay_out_table(directory);

  // Once: both update jobs must write the same table.
  Outcome door_once = run({door}, directory);
  std::uint64_t door_digest = digest(directory + "/quorv.dat");
  lay_out_table(directory);
  run(awk_job(), directory);
  if (door_once.status != 0 || digest(directory + "/quorv.dat") != door_digest) {
    std::printf("%10llu: MISMATCH: door status %d, or the awk job wrote another table\n",
                static_cast<unsigned long long>(callers), door_once.status);
    return 1;
  }

  int failures = 0;
  std::vector<double> door_s, copy_s, cp_s, awk_s, copy_ratio, cp_ratio, awk_ratio, peak;
  std::vector<double> door_cpu, awk_cpu, cpu_ratio;
  for (int round = 0; round <= rounds; ++round) {
    prepare_for({door}, directory);
    Outcome d = run({door}, directory);
    prepare_for(durable_copy_job(), directory);
    Outcome c = run(durable_copy_job(), directory);
    ::unlink((directory + "/quorv.cpy").c_str());
    Outcome p = run(plain_cp(), directory);
    prepare_for(awk_job(), directory);
    Outcome a = run(awk_job(), directory);
    if (d.status != 0 || c.status != 0 || p.status != 0 || a.status != 0) {
      std::printf("a job failed: door %d, copy %d, cp %d, awk %d\n", d.status, c.status,
                  p.status, a.status);
      ++failures;
      break;
    }
    if (round == 0) continue;  // warm-up
    door_s.push_back(d.wall);
    copy_s.push_back(c.wall);
    cp_s.push_back(p.wall);
    awk_s.push_back(a.wall);
    copy_ratio.push_back(d.wall / c.wall);
    cp_ratio.push_back(d.wall / p.wall);
    awk_ratio.push_back(d.wall / a.wall);
    peak.push_back(double(door_peak_kb(directory)));
    door_cpu.push_back(d.cpu);
    awk_cpu.push_back(a.cpu);
    cpu_ratio.push_back(d.cpu / a.cpu);
  }
  if (door_s.empty()) return failures;
  std::printf(
      "%10llu %8.1f | %8.4f | %8.4f %6.2f | %8.4f %6.2f | %8.4f %6.2f | %9.0f | %8.4f %8.4f %6.2f\n",
      static_cast<unsigned long long>(callers), table_bytes / 1e6, median(door_s),
      median(copy_s), median(copy_ratio), median(cp_s), median(cp_ratio), median(awk_s),
      median(awk_ratio), *std::max_element(peak.begin(), peak.end()), median(door_cpu),
      median(awk_cpu), median(cpu_ratio));
  std::fflush(stdout);
  for (const char* name : {"quorv.dat", "quorv.tmp", "quorv.cpy", "quorv.src"})
    ::unlink((directory + "/" + name).c_str());
  return failures;
}

// Processor time of one small run against an empty C program, and
// against the same file work done alone (the floor the syncs set). In a
// directory with a DOS name, as a door's own directory usually has, in
// the scratch directory, whose long name makes every lookup list the
// directory above it, and on a memory file system where there is one.
// Answers the failures met.
int bench_short_runs(const std::string& dos_named, const std::string& directory,
                     const std::string& in_memory, const char* memory_base) {
  int failures = 0;
  write_drop_file(dos_named);
  if (!in_memory.empty()) write_drop_file(in_memory);
  std::printf("\none run on a 1,000-line table, processor time (median of %d, ratios pair by "
              "pair), against an empty dynamically linked C main and against the same file "
              "work alone (bench/file_work_alone.c):\n",
              small_runs);
  for (const std::string& where : {dos_named, directory, in_memory}) {
    if (where.empty()) {
      std::printf("  (no memory file system at %s: the run without a disk is skipped)\n",
                  memory_base ? memory_base : "/dev/shm");
      continue;
    }
    write_table(where, 1000);
    std::vector<double> door_cpu, empty_cpu, alone_cpu, empty_ratio, alone_ratio, floor_ratio;
    for (int i = 0; i <= small_runs; ++i) {
      Outcome d = run({door}, where);
      Outcome e = run({empty_c_main}, where);
      Outcome a = run({file_work_alone}, where);
      if (d.status != 0 || a.status != 0) {
        std::printf("a short run failed: door %d, file work alone %d\n", d.status, a.status);
        ++failures;
        break;
      }
      if (i == 0) continue;
      door_cpu.push_back(d.cpu);
      empty_cpu.push_back(e.cpu);
      alone_cpu.push_back(a.cpu);
      if (e.cpu > 0) empty_ratio.push_back(d.cpu / e.cpu);
      if (a.cpu > 0) alone_ratio.push_back(d.cpu / a.cpu);
      if (e.cpu > 0) floor_ratio.push_back(a.cpu / e.cpu);
    }
    struct stat above {};
    const std::string parent = where.substr(0, where.rfind('/'));
    ::stat(parent.empty() ? "/" : parent.c_str(), &above);
    std::printf("  %s (%s; %s last changed %.0f s before): door %.2f ms, empty C main %.2f ms, "
                "file work alone %.2f ms; door / empty %.2f, door / file work alone %.2f, "
                "file work alone / empty %.2f\n",
                where.c_str(),
                where == dos_named   ? "a DOS name"
                : where == directory ? "a long name"
                                     : "a DOS name, on a memory file system: no disk to sync to",
                parent.empty() ? "/" : parent.c_str(),
                double(std::time(nullptr) - above.st_ctim.tv_sec),
                median(door_cpu) * 1e3, median(empty_cpu) * 1e3, median(alone_cpu) * 1e3,
                median(empty_ratio), median(alone_ratio), median(floor_ratio));
    std::fflush(stdout);
  }
  return failures;
}

}  // namespace

int main() {
  const char* base = std::getenv("QUORVEL_BENCH_DIR");
  std::string directory = std::string(base ? base : "/tmp") + "/quorvel-door-bench-XXXXXX";
  if (::mkdtemp(directory.data()) == nullptr) {
    std::perror("scratch directory");
    return 1;
  }
  const int rounds = env_number("QUORVEL_BENCH_RUNS", 5);
  // Made now, so that by the short runs the directory above has stood
  // still a while, as a BBS's has (a run keeps the listing of a directory
  // that has not changed for a few seconds).
  std::string dos_named = std::string(base ? base : "/tmp") + "/qvXXXXXX";
  if (::mkdtemp(dos_named.data()) == nullptr) {
    std::perror("scratch directory");
    return 1;
  }

  // A directory with a DOS name on a memory file system, when there is one.
  const char* memory_base = std::getenv("QUORVEL_BENCH_MEMORY_DIR");
  std::string in_memory = std::string(memory_base ? memory_base : "/dev/shm") + "/qvXXXXXX";
  struct statfs memory_system {};
  if (::statfs(in_memory.substr(0, in_memory.rfind('/')).c_str(), &memory_system) != 0 ||
      static_cast<unsigned long>(memory_system.f_type) != TMPFS_MAGIC ||
      ::mkdtemp(in_memory.data()) == nullptr)
    in_memory.clear();

  utsname host{};
  ::uname(&host);
  std::printf("machine: %s, %ld processors, Linux %s\n",
              first_line_of("/proc/cpuinfo", "model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
              host.release);
  std::printf("scratch: %s; %d rounds a size after one not counted; medians\n\n", directory.c_str(),
              rounds);
  const std::vector<std::uint64_t> sizes = sizes_wanted();
  if (!sizes.empty()) std::printf("Wall time in seconds, and the door's over each reference's:\n");
  if (!sizes.empty()) std::printf("%10s %8s | %8s | %8s %6s | %8s %6s | %8s %6s | %9s | %8s %8s %6s\n", "callers",
              "MB", "door", "copy job", "ratio", "cp", "ratio", "awk job", "ratio", "peak KiB",
              "door cpu", "awk cpu", "ratio");

  int failures = 0;
  write_drop_file(directory);
  for (std::uint64_t callers : sizes) failures += bench_size(directory, callers, rounds);

  failures += bench_short_runs(dos_named, directory, in_memory, memory_base);

  // What one run asks of the system, in the directory with a DOS name:
  // the short run's floor beside the processor time.
  std::printf("\nsystem calls of one run on a 1,000-line table (strace -c -f), in %s:\n",
              dos_named.c_str());
  write_table(dos_named, 1000);
  print_system_calls("door", {door}, dos_named);
  print_system_calls("file work alone", {file_work_alone}, dos_named);

  // QUORVEL_BENCH_FILESYSTEMS=no leaves the loop images out.
  const char* file_systems = std::getenv("QUORVEL_BENCH_FILESYSTEMS");
  if (!file_systems || std::string(file_systems) != "no")
    failures += bench_file_systems(base ? base : "/tmp",
                                   static_cast<std::uint64_t>(env_number("QUORVEL_BENCH_FS_CALLERS",
                                                                         4000000)),
                                   rounds);

  for (const std::string& scratch : {dos_named, in_memory}) {
    if (scratch.empty()) continue;
    for (const char* name : {"quorv.dat", "quorv.tmp", "DOOR.SYS", "quorv.lck"})
      ::unlink((scratch + "/" + name).c_str());
    if (::rmdir(scratch.c_str()) != 0) std::perror("clean-up");
  }

  for (const char* name : {"quorv.dat", "quorv.tmp", "quorv.cpy", "DOOR.SYS", "quorv.lck"})
    ::unlink((directory + "/" + name).c_str());
  if (::rmdir(directory.c_str()) != 0) std::perror("clean-up");
  return failures == 0 ? 0 : 1;
}
