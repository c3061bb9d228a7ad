// Other programs at work in the door's directory while a run goes on: at
// each system call of a run in turn, the run is stopped and another
// program removes or replaces quorv.tmp, quorv.dat or quorv.lck; then the
// run goes on to its end. Whatever that program did, the run
//   - ends 0 only with the new table in quorv.dat and no quorv.tmp of its
//     own left;
//   - leaves the table whole: the old or the new table in quorv.dat, or the
//     new one in quorv.tmp with no quorv.dat (unless the other program
//     itself removed or replaced quorv.dat);
//   - never writes into a file that is not its own, such as a sysop's
//     notes hard-linked at quorv.tmp;
//   - with its own commands, never removes or writes over what the other
//     program put at quorv.dat or quorv.tmp once the run had made its new
//     table, and after a failure leaves at quorv.dat the old table, the
//     new one or the other program's;
//   - fails only with a numbered run-time error that it reports.
// Every failing call is reported, with the call, the action, the status and
// the directory before and after, and each invariant's failing calls are
// summed up at the end of the case.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/messages.h"
#include "tests/support/door_process.h"
#include "tests/support/system_call_stop.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::DoorOptions;
using testing::ScratchDirectory;
using testing::StoppedRun;

// A small table: other callers, free text and a blank line, with the
// caller's old record among them.
const std::string old_table =
    "Lord Of The Late Night 0      333.33 3      1000  \r\n"
    "Night Owl              0      0      0      12    \r\n"
    "\r\n"
    "-- callers since the spring --\r\n"
    "Test Caller            12     8      10     80    \r\n"
    "Early Bird             50     2      6      12    \r\n";
const std::string new_table =
    "Lord Of The Late Night 0      333.33 3      1000  \r\n"
    "Night Owl              0      0      0      12    \r\n"
    "\r\n"
    "-- callers since the spring --\r\n"
    "TEST CALLER            16     6.25   40     250   \r\n"
    "Early Bird             50     2      6      12    \r\n";
// A table another program puts in quorv.dat's place, and what a run that
// read it makes of it.
const std::string other_program_table =
    "Test Caller            12     8      10     80    \r\n"
    "Written By Another Pro 0      0      0      1     \r\n";
const std::string other_program_table_updated =
    "TEST CALLER            16     6.25   40     250   \r\n"
    "Written By Another Pro 0      0      0      1     \r\n";
// What another program leaves where the door keeps its own files.
const std::string other_program_bytes = "another program's file, no table\r\n";
const std::string sysop_notes = "Sysop's notes: call the hardware shop on Monday.\r\n";
// Modes apart, so that a run that copies the table's mode onto a file not
// its own is seen.
constexpr mode_t table_mode = 0664;
constexpr mode_t sysop_notes_mode = 0600;
constexpr mode_t other_file_mode = 0644;

struct FileState {
  std::optional<std::string> bytes;  // none: missing
  ino_t inode = 0;
  mode_t mode = 0;
  bool directory = false;
};

FileState state_of(const fs::path& path) {
  FileState state;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return state;
  state.inode = status.st_ino;
  state.mode = status.st_mode & 07777;
  state.directory = S_ISDIR(status.st_mode);
  if (!S_ISREG(status.st_mode)) {  // a FIFO would keep a reader waiting
    state.bytes = std::string();
    return state;
  }
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  std::string bytes;
  if (file) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      bytes.append(buffer, got);
    std::fclose(file);
  }
  state.bytes = bytes;
  return state;
}

// (Close-on-exec, as doors start from other threads all the time.)
void write_file(const fs::path& path, const std::string& bytes, mode_t mode = other_file_mode) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (file < 0 || ::fchmod(file, mode) != 0 ||
      ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write " + path.string());
  ::close(file);
}

// One run's files: the door's directory, and beside it the sysop's notes
// and the file another program prepares before it renames it into place.
class RunFiles {
 public:
  RunFiles() {
    fs::create_directory(door());
    write_file(in_door("DOOR.SYS"), testing::drop_file("TEST CALLER", "250", "40"));
    write_file(in_door("quorv.dat"), old_table, table_mode);
    write_file(notes(), sysop_notes, sysop_notes_mode);
  }
  fs::path door() const { return scratch_ / "door"; }
  fs::path in_door(const std::string& name) const { return door() / name; }
  fs::path notes() const { return scratch_ / "notes.txt"; }
  // Another program's way of replacing a file: write it aside, rename it in.
  void rename_in(const std::string& bytes, const std::string& name) {
    write_file(scratch_ / "prepared", bytes);
    std::rename((scratch_ / "prepared").c_str(), in_door(name).c_str());
    planted_[name] = state_of(in_door(name));
  }
  void link_notes_at(const std::string& name) {
    ASSERT_EQ(::link(notes().c_str(), (scratch_ / "notes-link").c_str()), 0);
    std::rename((scratch_ / "notes-link").c_str(), in_door(name).c_str());
    planted_[name] = state_of(in_door(name));
  }
  void remove(const std::string& name) { ::unlink(in_door(name).c_str()); }
  // Another program's entry of a kind that is no file put at the name, in
  // the place of what stood there.
  void put_symbolic_link_to_notes_at(const std::string& name) {
    remove(name);
    ASSERT_EQ(::symlink(notes().c_str(), in_door(name).c_str()), 0);
    planted_[name] = state_of(in_door(name));
  }
  void put_directory_at(const std::string& name) {
    remove(name);
    ASSERT_EQ(::mkdir(in_door(name).c_str(), 0755), 0);
    planted_[name] = state_of(in_door(name));
  }
  // Whether the file is still the one the action put there, unchanged.
  bool is_as_planted(const std::string& name, const FileState& now) const {
    const auto planted = planted_.find(name);
    return now.bytes && planted != planted_.end() && planted->second.inode == now.inode &&
           planted->second.bytes == now.bytes;
  }
  // The name the action put a file of its own at, if any.
  std::optional<std::string> planted_name() const {
    if (planted_.empty()) return std::nullopt;
    return planted_.begin()->first;
  }
  // Whether the file the action put at the name stands, unchanged, under
  // one of the names.
  bool planted_stands(const std::string& name, const std::vector<FileState>& now) const {
    return std::any_of(now.begin(), now.end(),
                       [&](const FileState& state) { return is_as_planted(name, state); });
  }

 private:
  // (DOS names: every run makes the same calls.)
  ScratchDirectory scratch_{testing::ScratchName::dos_name};
  std::map<std::string, FileState> planted_;
};

struct Action {
  const char* name;  // of the test case
  const char* what;  // in a report: "after removing quorv.tmp"
  bool removes_or_replaces_the_table;
  void (*act)(RunFiles&);
};

const Action actions[] = {
    {"RemoveQuorvTmp", "removing quorv.tmp", false,
     [](RunFiles& files) { files.remove("quorv.tmp"); }},
    {"RenameOtherBytesOverQuorvTmp", "renaming another program's file over quorv.tmp", false,
     [](RunFiles& files) { files.rename_in(other_program_bytes, "quorv.tmp"); }},
    {"LinkSysopsNotesAtQuorvTmp", "hard-linking the sysop's notes at quorv.tmp", false,
     [](RunFiles& files) { files.link_notes_at("quorv.tmp"); }},
    {"PutASymbolicLinkAtQuorvTmp", "putting a symbolic link to the sysop's notes at quorv.tmp",
     false,
     [](RunFiles& files) { files.put_symbolic_link_to_notes_at("quorv.tmp"); }},
    {"PutADirectoryAtQuorvTmp", "putting a directory at quorv.tmp", false,
     [](RunFiles& files) { files.put_directory_at("quorv.tmp"); }},
    {"RemoveQuorvDat", "removing quorv.dat", true,
     [](RunFiles& files) { files.remove("quorv.dat"); }},
    {"RenameAnotherTableOverQuorvDat", "renaming another program's table over quorv.dat", true,
     [](RunFiles& files) { files.rename_in(other_program_table, "quorv.dat"); }},
    {"RemoveQuorvLck", "removing quorv.lck", false,
     [](RunFiles& files) { files.remove("quorv.lck"); }},
    {"RenameOtherBytesOverQuorvLck", "renaming another program's file over quorv.lck", false,
     [](RunFiles& files) { files.rename_in(other_program_bytes, "quorv.lck"); }},
    {"PutAFifoAtQuorvLck", "putting a FIFO in the place of quorv.lck", false,
     [](RunFiles& files) {
       files.remove("quorv.lck");
       ::mkfifo(files.in_door("quorv.lck").c_str(), 0666);
     }},
    {"PutADirectoryAtQuorvLck", "putting a directory in the place of quorv.lck", false,
     [](RunFiles& files) {
       files.remove("quorv.lck");
       ::mkdir(files.in_door("quorv.lck").c_str(), 0755);
     }},
};

struct Interpreter {
  const char* name;
  bool external;  // a program named by COMSPEC, else the door's own commands
};

void PrintTo(const Action& action, std::ostream* out) { *out << action.name; }
void PrintTo(const Interpreter& interpreter, std::ostream* out) { *out << interpreter.name; }

const Interpreter interpreters[] = {{"BuiltInCommands", false}, {"ExternalInterpreter", true}};

// Another command interpreter, as a sysop may name in COMSPEC.
const std::string external_interpreter =
    "#!/bin/sh\n"
    "case \"$2\" in\n"
    "\"del \"*) rm -- \"${2#del }\" ;;\n"
    "\"ren \"*) set -- ${2#ren }; mv -- \"$1\" \"$2\" ;;\n"
    "esac\n";

struct DirectoryState {
  FileState table, temporary, lock, notes;
  // What stands under the door's own hidden names (.quorv-new-*).
  std::vector<FileState> own_names;
};

DirectoryState state_of(const RunFiles& files) {
  DirectoryState state{state_of(files.in_door("quorv.dat")), state_of(files.in_door("quorv.tmp")),
                       state_of(files.in_door("quorv.lck")), state_of(files.notes()), {}};
  for (const fs::directory_entry& entry : fs::directory_iterator(files.in_door(".")))
    if (entry.path().filename().string().starts_with(".quorv-new"))
      state.own_names.push_back(state_of(entry.path()));
  return state;
}

std::string describe(const std::optional<std::string>& bytes) {
  if (!bytes) return "missing";
  if (*bytes == old_table) return "the old table";
  if (*bytes == new_table) return "the new table";
  if (*bytes == other_program_table) return "the other program's table";
  if (*bytes == other_program_table_updated) return "the other program's table updated";
  if (*bytes == other_program_bytes) return "the other program's file";
  if (*bytes == sysop_notes) return "the sysop's notes";
  if (bytes->empty()) return "empty";
  std::string shown;
  for (char c : bytes->substr(0, 60)) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else if (c >= 0x20 && c < 0x7F) shown += c;
    else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    }
  }
  return std::to_string(bytes->size()) + " bytes \"" + shown +
         (bytes->size() > 60 ? "...\"" : "\"");
}

std::string describe(const DirectoryState& state) {
  return "quorv.dat " + describe(state.table.bytes) + ", quorv.tmp " +
         describe(state.temporary.bytes) + ", quorv.lck " + describe(state.lock.bytes);
}

bool is_new_table(const std::optional<std::string>& bytes) {
  // A run that read the other program's table updates that one.
  return bytes && (*bytes == new_table || *bytes == other_program_table_updated);
}

// The error report's line, for a failure's message.
std::string report_line(const std::string& output) {
  const std::size_t at = output.find(" in module QUORV14 ");
  if (at == std::string::npos) return "no error report";
  const std::size_t begin = output.rfind('\n', at);
  const std::size_t end = output.find('\r', at);
  return "reported \"" + output.substr(begin == std::string::npos ? 0 : begin + 1,
                                      end == std::string::npos ? end : end - begin - 1) + "\"";
}

struct Violation {
  long call;
  std::string step;  // "call 87, unlink quorv.dat"
  std::string invariant;
  std::string message;
};

// What broke in one run with the action at the call.
std::vector<Violation> check_run(long call, const Action& action, const DoorOptions& options,
                                 bool external) {
  RunFiles files;
  std::optional<DirectoryState> before;
  const StoppedRun stopped = testing::run_door_stopped_at(
      files.door(), options, call, [&](const testing::StoppedCall&) {
        before = state_of(files);
        action.act(files);
      });
  const DirectoryState after = state_of(files);
  const int status = stopped.run.status;

  const std::string where =
      stopped.stop ? "at " + stopped.stop->text() + ", after " + action.what + " (before it: " +
                         describe(*before) + ")"
                   : "at call " + std::to_string(call) + " (not reached: no action)";
  const std::string outcome = "status " + std::to_string(status) + ", " +
                              report_line(stopped.run.output) + "; left " + describe(after);
  std::vector<Violation> found;
  auto violated = [&](const std::string& invariant) {
    found.push_back({call, stopped.stop ? stopped.stop->text() : "call " + std::to_string(call),
                     invariant, where + ": " + invariant + "; " + outcome});
  };

  // The action itself may have removed or replaced the new table after the
  // run had put it in place.
  const bool table_was_in_place =
      action.removes_or_replaces_the_table && before && is_new_table(before->table.bytes);
  // A quorv.tmp that the action left after the run's last look is not the
  // run's.
  const bool temporary_is_the_actions = files.is_as_planted("quorv.tmp", after.temporary);
  if (status == 0) {
    if (!is_new_table(after.table.bytes) && !table_was_in_place)
      violated("status 0 without the new table in quorv.dat");
    if (after.temporary.bytes && !temporary_is_the_actions)
      violated("status 0 with a quorv.tmp left");
  }

  if (!action.removes_or_replaces_the_table) {
    // (A directory another interpreter's rename moved from quorv.tmp to
    // quorv.dat cannot be replaced: the new table waits beside it.)
    const bool whole = after.table.bytes == old_table || is_new_table(after.table.bytes) ||
                       ((!after.table.bytes || after.table.directory) &&
                        is_new_table(after.temporary.bytes));
    if (!whole) violated("the table is lost, cut or mixed");
  }

  // With the door's own commands, whatever another program put at
  // quorv.dat or quorv.tmp once the run had made its new table (its file at
  // quorv.tmp then) is never removed or written over: it stands, as it was,
  // at one of the two names, or (put at quorv.dat in the instant of the
  // exchange, which moves it away) under the run's own name, by a run that
  // did not end 0. Only a removal by name, the run's own of its new table
  // or the old one, cannot tell a file put there at that moment.
  std::optional<std::string> planted = files.planted_name();
  if (planted == "quorv.lck") planted.reset();  // a lock file is no table: the run's to use
  const bool past_the_clearing = before && before->temporary.bytes;
  const bool at_a_removal = stopped.stop && stopped.stop->file.ends_with("quorv.tmp") &&
                            (stopped.stop->name == "unlink" || stopped.stop->name == "unlinkat");
  std::vector<FileState> where_kept = {after.table, after.temporary};
  if (status != 0)
    where_kept.insert(where_kept.end(), after.own_names.begin(), after.own_names.end());
  if (!external && planted && past_the_clearing && !at_a_removal &&
      !files.planted_stands(*planted, where_kept))
    violated("another program's file at " + *planted + " was removed or written over");
  // A run that fails leaves at quorv.dat what a table is: the old table,
  // the new one, or the table another program put there.
  if (!external && status != 0 && planted == "quorv.dat" && after.table.bytes &&
      after.table.bytes != old_table && !is_new_table(after.table.bytes) &&
      !files.is_as_planted("quorv.dat", after.table))
    violated("a failed run left neither table at quorv.dat");

  if (after.notes.bytes != sysop_notes || after.notes.mode != sysop_notes_mode) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(after.notes.mode));
    violated("the sysop's notes were changed: now " + describe(after.notes.bytes) + ", mode " +
             mode);
  }

  if (status != 0) {
    const bool numbered = status >= 1 && status <= 254 &&
                          message_text(static_cast<RuntimeError>(status)) !=
                              message_text(error::unprintable);
    if (!numbered) {
      violated(status > 1000 ? "killed by signal " + std::to_string(status - 1000)
                             : "status " + std::to_string(status) + " is no run-time error");
    } else if (stopped.run.output.find(
                   "\r\n" + std::string(message_text(static_cast<RuntimeError>(status))) +
                   " in module QUORV14  at address ") == std::string::npos) {
      violated("status " + std::to_string(status) + " without its report");
    }
  }
  return found;
}

// The calls at which an invariant broke, as runs of calls one after the
// other, each with its first and last step:
// "308-383 (call 308, newfstatat quorv.tmp .. call 383, renameat2 quorv.tmp)".
std::string ranges(const std::vector<const Violation*>& violations) {
  std::string text;
  for (std::size_t i = 0; i < violations.size();) {
    std::size_t j = i;
    while (j + 1 < violations.size() && violations[j + 1]->call == violations[j]->call + 1) ++j;
    if (!text.empty()) text += "; ";
    text += std::to_string(violations[i]->call);
    if (j > i) text += "-" + std::to_string(violations[j]->call);
    text += " (" + violations[i]->step;
    if (j > i) text += " .. " + violations[j]->step;
    text += ")";
    i = j + 1;
  }
  return text;
}

class RacingPrograms
    : public ::testing::TestWithParam<std::tuple<Interpreter, Action>> {};

TEST_P(RacingPrograms, NeverEndZeroWithoutTheNewTableNorLoseIt) {
  if (testing::under_emulator()) GTEST_SKIP() << "a process under the emulator cannot be traced";
  const auto& [interpreter, action] = GetParam();
  ScratchDirectory tools;
  DoorOptions options;
  if (interpreter.external) {
    tools.write("interpreter", external_interpreter);
    fs::permissions(tools / "interpreter", fs::perms::owner_all);
    options.environment.push_back("COMSPEC=" + (tools / "interpreter").string());
  }

  // A run without another program: its calls are the steps to stop at.
  StoppedRun clean;
  {
    RunFiles files;
    try {
      clean = testing::run_door_stopped_at(files.door(), options, testing::no_stop, {});
    } catch (const testing::TracingRefused& refused) {
      GTEST_SKIP() << refused.what();
    }
    ASSERT_EQ(clean.run.status, 0) << clean.run.output;
    ASSERT_EQ(state_of(files.in_door("quorv.dat")).bytes, new_table);
    ASSERT_GT(clean.calls, 0);
  }

  std::vector<std::vector<Violation>> found(static_cast<std::size_t>(clean.calls));
  std::atomic<long> next_call{1};
  auto work = [&] {
    for (long call; (call = next_call++) <= clean.calls;) {
      try {
        found[static_cast<std::size_t>(call - 1)] =
            check_run(call, action, options, interpreter.external);
      } catch (const std::exception& failed) {
        found[static_cast<std::size_t>(call - 1)] = {
            {call, "call " + std::to_string(call), "the tracer failed",
             "at call " + std::to_string(call) + ": " + failed.what()}};
      }
    }
  };
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned n = 0; n < threads; ++n) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();

  std::map<std::string, std::vector<const Violation*>> by_invariant;
  for (const std::vector<Violation>& run : found) {
    for (const Violation& violation : run) {
      ADD_FAILURE() << violation.message;
      by_invariant[violation.invariant].push_back(&violation);
    }
  }
  for (const auto& [invariant, violations] : by_invariant)
    std::printf("%s: %zu of %ld calls: %s\n", invariant.c_str(), violations.size(), clean.calls,
                ranges(violations).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    AtEveryCall, RacingPrograms,
    ::testing::Combine(::testing::ValuesIn(interpreters), ::testing::ValuesIn(actions)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace quorvel
