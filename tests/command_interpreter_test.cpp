/*
 * Runs DOS-style del and ren command lines through the built-in interpreter on a fake machine, and
 * checks both the text printed and the files left behind. Each command starts from a new fixture
 * holding an old table and its replacement, passes through parameter_text, and is judged by the
 * machine's output and disk. The last test covers which program paths select this interpreter.
 */
#include "runtime/command_interpreter.h"

#include <gtest/gtest.h>

#include "runtime/command_shell.h"
#include "tests/fake/fake_machine.h"

namespace quorvel {
namespace {

using host::is_builtin_interpreter;
using host::run_builtin_interpreter;
using testing::FakeMachine;

// The two files hold different bytes, so the contents found at a name show which file ended up
// there. Commands give bare names, which resolve in C:\BBS, the directory the prompt test shows as
// current.
struct InterpreterFixture {
  FakeMachine machine;
  InterpreterFixture() {
    machine.stdout_redirected = true;
    machine.disk.add_file("C:\\BBS\\QUORV.DAT", "old\r\n");
    machine.disk.add_file("C:\\BBS\\QUORV.TMP", "new\r\n");
  }
  void run(std::string_view command) {
    run_builtin_interpreter(machine, parameter_text(command));
  }
};

TEST(CommandInterpreter, DeleteAndRenamePutTheNewTableInPlace) {
  InterpreterFixture f;
  f.run("del quorv.dat");
  // Works only after the delete: with quorv.dat still present, the same command fails as a
  // duplicate name, as the next test shows.
  f.run("ren quorv.tmp quorv.dat");
  EXPECT_EQ(f.machine.output, "");
  EXPECT_FALSE(f.machine.disk.has_file("C:\\BBS\\QUORV.TMP"));
  EXPECT_EQ(f.machine.disk.contents("C:\\BBS\\QUORV.DAT"), "new\r\n");
}

TEST(CommandInterpreter, FailuresPrintTheInterpretersMessagesAndChangeNothing) {
  struct Case { const char* command; const char* message; };
  // An ampersand does not chain commands here: what follows it counts as surplus parameters, and
  // the delete before it is not done either.
  const Case cases[] = {
      {"del missing.dat", "File not found\r\n"},
      {"del x*.dat", "File not found\r\n"},
      {"ren quorv.tmp quorv.dat", "Duplicate file name or file not found\r\n"},
      {"ren missing.tmp other.dat", "Duplicate file name or file not found\r\n"},
      {"ren quorv.tmp ..\\quorv.dat", "Invalid parameter\r\n"},
      {"del", "Required parameter missing\r\n"},
      {"ren quorv.tmp", "Required parameter missing\r\n"},
      {"format c:", "Bad command or file name\r\n"},
      {"del quorv.dat & rm -rf /", "Too many parameters\r\n"},
      {"ren quorv.tmp quorv.dat x", "Too many parameters\r\n"},
  };
  for (const Case& c : cases) {
    // A new machine for each case keeps earlier output out of the exact comparison.
    InterpreterFixture f;
    f.run(c.command);
    EXPECT_EQ(f.machine.output, c.message) << c.command;
    EXPECT_EQ(f.machine.disk.contents("C:\\BBS\\QUORV.DAT"), "old\r\n") << c.command;
    EXPECT_EQ(f.machine.disk.contents("C:\\BBS\\QUORV.TMP"), "new\r\n") << c.command;
  }
}

// A disk that fails under the command is named as DOS names it, not taken
// for a missing file.
TEST(CommandInterpreter, ADiskFailureIsReportedForWhatItIs) {
  struct Case {
    const char* command;
    std::uint8_t critical_code;
    const char* message;
  };
  const Case cases[] = {
      {"del quorv.dat", critical_error::write_fault,
       "Write fault error writing drive C\r\n"},
      {"ren quorv.tmp new.dat", critical_error::write_protected,
       "Write protect error writing drive C\r\n"},
      {"del quorv.dat", critical_error::general_failure,
       "General failure error writing drive C\r\n"},
  };
  for (const Case& c : cases) {
    InterpreterFixture f;
    testing::Fault fault{.reply = DosReply::critical_error(c.critical_code)};
    // Both faults are set because the cases mix del and ren.
    f.machine.disk.delete_fault = fault;
    f.machine.disk.rename_fault = fault;
    f.run(c.command);
    EXPECT_EQ(f.machine.output, c.message) << c.command;
  }
}

TEST(CommandInterpreter, WithoutACommandItReadsUntilExit) {
  InterpreterFixture f;  // standard input of the fake is empty: it ends at once
  run_builtin_interpreter(f.machine, parameter_text(""));
  // Exactly one prompt: end of input stops the loop just as exit would.
  EXPECT_EQ(f.machine.output, "C:\\BBS>");
}

TEST(CommandInterpreter, AnswersToItsOwnPathsOnly) {
  for (const char* path : {"\\COMMAND.COM", "c:\\command.com", "/command.com", "C:/COMMAND.COM"})
    EXPECT_TRUE(is_builtin_interpreter(path)) << path;
  // Letter case and slash direction do not matter, and drive C may be omitted, but a bare name,
  // another directory or another drive does not match.
  for (const char* path : {"C:\\DOS\\COMMAND.COM", "/bin/sh", "COMMAND.COM", "D:\\COMMAND.COM"})
    EXPECT_FALSE(is_builtin_interpreter(path)) << path;
}

}  // namespace
}  // namespace quorvel
