// The real quorvtab ended by a signal in the middle of its work: every
// signal that would end it (Ctrl-C's SIGINT, a timer's SIGALRM, a user's
// SIGUSR1, ...) removes the new file it was writing, as SIGTERM does; none
// comes between a removal's delete and its rename; and the bulletin's new
// file lets nobody read it until it is whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "tests/quorvtab/fixture_table.h"
#include "tests/quorvtab/tool_support.h"

namespace quorvel::quorvtab {
namespace {

using testing::fixture_table;
using testing::names_in;
using testing::run_quorvtab;
using testing::ScratchDirectory;
using testing::ToolRun;
using testing::ToolSetup;

const std::string strace = "/usr/bin/strace";

// The signals whose default ends a process, by the names strace takes,
// and the number a run ended by it is reported with (1000 and it).
struct Ending {
  const char* name;
  int number;
};
const Ending ending_signals[] = {
    {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
    {"SIGALRM", SIGALRM}, {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGVTALRM", SIGVTALRM},
    {"SIGPROF", SIGPROF}, {"SIGIO", SIGIO},         {"SIGPWR", SIGPWR},   {"SIGXCPU", SIGXCPU},
    {"SIGSYS", SIGSYS},   {"SIGABRT", SIGABRT},     {"SIGSTKFLT", SIGSTKFLT},
};

// Signals that dump core leave no core file in the table's directory.
void no_core_files() {
  const rlimit none{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &none), 0);
}

// The tool run under strace, the signal sent to it as it enters the
// system call's first (or given) call.
ToolSetup signal_at(const std::string& call, const std::string& signal, int when = 1) {
  ToolSetup setup;
  setup.before = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                  "-e", "inject=" + call + ":signal=" + signal + ":when=" + std::to_string(when)};
  return setup;
}

TEST(QuorvtabSignals, ASignalWhileTheBulletinIsWrittenLeavesTheOldOneAndNothingElse) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  no_core_files();
  std::vector<Ending> signals(std::begin(ending_signals), std::end(ending_signals));
  // A real-time signal too, by its number.
  signals.push_back({nullptr, SIGRTMIN + 2});
  for (const Ending& signal : signals) {
    const std::string name = signal.name ? signal.name : std::to_string(signal.number);
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    dir.write("ratios.html", "yesterday\n");
    // The new file's sync: it is whole then, and not yet in place.
    const ToolRun run =
        run_quorvtab(dir.path(), {"bulletin", "--format=html", "--output=ratios.html"},
                     signal_at("fsync", name));
    EXPECT_EQ(run.status, 1000 + signal.number) << name << run.err;
    EXPECT_EQ(dir.read("ratios.html"), "yesterday\n") << name;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "ratios.html"})) << name;
  }
}

// SIGPIPE and SIGXFSZ are ignored, sent from outside too: a closed pipe is
// the write's EPIPE (a quiet end of the output) and a file-size limit a
// short write (below).
TEST(QuorvtabSignals, AClosedPipesAndAFileSizeLimitsSignalsDoNotEndTheTool) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  for (const std::string signal : {"SIGPIPE", "SIGXFSZ"}) {
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    dir.write("ratios.html", "yesterday\n");
    const ToolRun run =
        run_quorvtab(dir.path(), {"bulletin", "--format=html", "--output=ratios.html"},
                     signal_at("fsync", signal));
    EXPECT_EQ(run.status, 0) << signal << run.err;
    EXPECT_EQ(run.err, "") << signal;
    EXPECT_EQ(dir.read("ratios.html").substr(0, 15), "<!DOCTYPE html>") << signal;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "ratios.html"}))
        << signal;
  }
}

// A file-size limit is 61 "Disk full", with nothing left of the new file.
TEST(QuorvtabSignals, AFileSizeLimitIsDiskFull) {
  // A limit of 512 bytes: the page is longer, the listing's first block too.
  ToolSetup limited;
  limited.before = {"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""};
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  dir.write("ratios.html", "yesterday\n");
  const ToolRun page =
      run_quorvtab(dir.path(), {"bulletin", "--format=html", "--output=ratios.html"}, limited);
  EXPECT_EQ(page.status, 61) << page.err;
  EXPECT_EQ(page.err, "quorvtab: ratios.html: Disk full\n");
  EXPECT_EQ(dir.read("ratios.html"), "yesterday\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "ratios.html"}));
  limited.output_redirection = ">listing.csv";
  const ToolRun listing = run_quorvtab(dir.path(), {"list", "--format=json"}, limited);
  EXPECT_EQ(listing.status, 61) << listing.err;
  EXPECT_EQ(listing.err, "quorvtab: standard output: Disk full\n");
}

TEST(QuorvtabSignals, ASignalWhileARemovalCopiesTheTableLeavesItAsItWas) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  no_core_files();
  for (const Ending& signal : ending_signals) {
    ScratchDirectory dir;
    dir.write("quorv.dat", fixture_table);
    // The new table's sync, before it takes the table's place.
    const ToolRun run = run_quorvtab(dir.path(), {"remove", "--drop-tail", "Quiet One"},
                                     signal_at("fsync", signal.name));
    EXPECT_EQ(run.status, 1000 + signal.number) << signal.name << run.err;
    EXPECT_EQ(dir.read("quorv.dat"), fixture_table) << signal.name;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}))
        << signal.name;
  }
}

// A signal that comes while the new table takes the old one's place waits
// for the replacement to end: the table is then the new one, no quorv.tmp
// is left, and the removal is done, so its report is written before the
// signal ends the tool with its status. Ctrl-C is one of them: the tool
// takes no key. Met at the rename, and at the removal of the old table
// after it.
TEST(QuorvtabSignals, ASignalDuringTheReplacementWaitsForItsEndAndTheReport) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  std::string without, removed;
  for (const TableLine& line : testing::lines_of_table(fixture_table)) {
    if (line.line != 8)
      without += line.text + "\r\n";
    else
      removed = "removed line 8: " + line.text +
                "\ndropped the 50 bytes after the Ctrl-Z at line 16\n";
  }
  no_core_files();
  for (const std::string call : {"renameat2", "unlink"}) {
    for (const Ending& signal : ending_signals) {
      ScratchDirectory dir;
      dir.write("quorv.dat", fixture_table);
      const ToolRun run = run_quorvtab(dir.path(), {"remove", "--drop-tail", "Quiet One"},
                                       signal_at(call, signal.name));
      EXPECT_EQ(run.status, 1000 + signal.number) << call << " " << signal.name << run.err;
      EXPECT_EQ(run.out, removed) << call << " " << signal.name;
      EXPECT_EQ(dir.read("quorv.dat"), without) << call << " " << signal.name;
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quorv.dat", "quorv.lck"}))
          << call << " " << signal.name;
    }
  }
}

// The bulletin's new file is made with no permission bits and given the
// old file's mode only once all its bytes are written, before its sync and
// rename; its name says whose it is.
TEST(QuorvtabSignals, TheBulletinsNewFileIsReadableByNobodyUntilItIsWhole) {
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  ScratchDirectory dir;
  dir.write("quorv.dat", fixture_table);
  dir.write("ratios.html", "yesterday\n");
  std::filesystem::permissions(dir / "ratios.html", std::filesystem::perms(0644));
  const std::filesystem::path trace = dir / "trace";
  ToolSetup setup;
  setup.before = {strace, "-qq", "-o", trace.string(), "-e", "trace=openat,write,fchmod,fsync,rename"};
  const ToolRun run = run_quorvtab(dir.path(), {"bulletin", "--format=html", "--output=ratios.html"}, setup);
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(trace);
  std::vector<std::string> steps;
  const std::regex made(R"(^openat\(AT_FDCWD, ".*/ratios\.html\.quorvtab-[A-Za-z0-9]{6}", O_WRONLY\|O_CREAT\|O_EXCL\|O_NOFOLLOW\|O_CLOEXEC, 000\) = (\d+))");
  std::string descriptor;
  for (std::string line; std::getline(in, line);) {
    std::smatch found;
    if (descriptor.empty() && std::regex_search(line, found, made)) {
      descriptor = found[1];
      steps.push_back("made");
    } else if (!descriptor.empty() && line.starts_with("write(" + descriptor + ",")) {
      if (steps.back() != "write") steps.push_back("write");
    } else if (!descriptor.empty() && line.starts_with("fchmod(" + descriptor + ", 0644)")) {
      steps.push_back("fchmod 0644");
    } else if (!descriptor.empty() && line.starts_with("fsync(" + descriptor + ")")) {
      steps.push_back("fsync");
    } else if (line.starts_with("rename(") && line.find("ratios.html.quorvtab-") != std::string::npos) {
      steps.push_back("rename");
      break;  // the directory's sync may reuse the descriptor's number
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"made", "write", "fchmod 0644", "fsync", "rename"}));
  EXPECT_EQ(std::filesystem::status(dir / "ratios.html").permissions(), std::filesystem::perms(0644));
}

}  // namespace
}  // namespace quorvel::quorvtab
