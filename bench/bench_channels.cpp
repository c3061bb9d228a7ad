// How fast the channel layer moves lines on the Linux host: it writes a
// 100 MB text file line by line, reads it back line by line, and copies it
// line by line to a second file, beside `cp` of the same file in the same
// run. Everything happens in a fresh directory under /tmp, which is the
// working directory (drive C:'s current directory) for the run.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/channels.h"
#include "runtime/host/linux/linux_machine.h"
#include "runtime/run_time_error.h"

namespace {

using namespace quorvel;

constexpr std::uint64_t file_size = 100ull * 1024 * 1024;

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void report(const char* what, double seconds, std::uint64_t lines) {
  double megabytes = static_cast<double>(file_size) / (1024.0 * 1024.0);
  std::printf("%-34s %8.3f s  %8.1f MB/s", what, seconds, megabytes / seconds);
  if (lines != 0) std::printf("  %6.1f ns/line", seconds * 1e9 / double(lines));
  std::printf("\n");
}

// Lines of 0 to 150 printable bytes, from a fixed sequence, ending in CR LF
// as the channel layer writes them, so a copy gives the same bytes.
std::uint64_t write_text_file(Channels& channels, const char* name) {
  channels.open_output(1, name);
  std::uint32_t state = 12345;
  std::uint64_t written = 0, lines = 0;
  std::string line;
  while (written < file_size) {
    state = state * 1103515245u + 12345u;
    std::size_t length = (state >> 16) % 151;
    if (written + length + 2 > file_size)
      length = file_size - written >= 2 ? file_size - written - 2 : 0;
    line.assign(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
      line[i] = static_cast<char>(' ' + (state + i * 7) % 95);
    channels.write_line(1, line);
    written += length + 2;
    ++lines;
  }
  channels.close_channel(1);
  return lines;
}

}  // namespace

int main() {
  char directory[] = "/tmp/quorvel-bench-XXXXXX";
  if (::mkdtemp(directory) == nullptr || ::chdir(directory) != 0) {
    std::perror("temporary directory");
    return 1;
  }
  int status = 0;
  try {
    host::LinuxMachine machine;
    Channels channels(machine);
    std::uint64_t lines = 0, read_lines = 0, copied_lines = 0;

    double write_time =
        seconds_of([&] { lines = write_text_file(channels, "big.txt"); });
    double read_time = seconds_of([&] {
      channels.open_input(1, "big.txt");
      while (!channels.at_end(1)) {
        channels.read_line(1);
        ++read_lines;
      }
      channels.close_channel(1);
    });
    double copy_time = seconds_of([&] {
      channels.open_input(1, "big.txt");
      channels.open_output(2, "copy.txt");
      while (!channels.at_end(1)) {
        channels.write_line(2, channels.read_line(1));
        ++copied_lines;
      }
      channels.close_channel(1);
      channels.close_channel(2);
    });
    int cp_status = 0;
    double cp_time =
        seconds_of([&] { cp_status = std::system("cp big.txt cp.txt"); });
    bool same = std::system("cmp -s big.txt copy.txt") == 0;

    std::printf("%llu bytes, %llu lines, in %s\n",
                static_cast<unsigned long long>(file_size),
                static_cast<unsigned long long>(lines), directory);
    report("write_line (make the file)", write_time, lines);
    report("at_end + read_line", read_time, read_lines);
    report("read_line + write_line (copy)", copy_time, copied_lines);
    report("cp of the same file", cp_time, 0);
    std::printf("copy/cp time ratio: %.1f\n", copy_time / cp_time);
    if (read_lines != lines || copied_lines != lines || !same || cp_status != 0) {
      std::printf("MISMATCH: read %llu, copied %llu lines; copy %s; cp %d\n",
                  static_cast<unsigned long long>(read_lines),
                  static_cast<unsigned long long>(copied_lines),
                  same ? "equal" : "differs", cp_status);
      status = 1;
    }
  } catch (const RunTimeErrorRaised& raised) {
    std::printf("run-time error %u\n", unsigned{raised.key()});
    status = 1;
  }
  for (const char* name : {"big.txt", "copy.txt", "cp.txt"}) ::unlink(name);
  if (::chdir("/") != 0 || ::rmdir(directory) != 0) std::perror("clean-up");
  return status;
}
