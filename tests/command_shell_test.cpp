/*
 * Drives CommandShell over a fake machine that records the programs it is asked to execute. A
 * command is turned into a counted parameter text and two default file control blocks, the console
 * and break check are handed over, the interpreter runs, and the machine is taken back even when
 * the start fails. The tests look at the recorded load block, at the machine during the run
 * through a hook, and at its state afterwards. The environment lookup and the file name parsing
 * are also tested on their own, without a shell.
 */
#include "runtime/command_shell.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/file_control_block.h"
#include "tests/fake/fake_machine.h"
#include "tests/support/raised.h"

namespace quorvel {
namespace {

using testing::ExecutedProgram;
using testing::FakeMachine;
using testing::raised_error;

// Fields are compared with their padding, so callers pass eight characters for the name and three
// for the extension, filled with blanks. The drive keeps its default.
FileControlBlock fcb(const char* name, const char* extension) {
  FileControlBlock block;
  block.name = name;
  block.extension = extension;
  return block;
}

// A shell over a fake machine whose console has been used, as in the door.
struct ShellFixture {
  // The machine must stay the first member: members are built in this order and the three below
  // are constructed from it.
  FakeMachine machine;
  Console console{machine};
  Termination termination{machine};
  CommandShell shell{machine, console, termination};

  ShellFixture() {
    termination.attach_console(console);
    // Saved before it is switched off, so that the value handed back for the interpreter's run is
    // the one from before the door changed it.
    termination.save_break_check(machine.break_check());
    machine.set_break_check(false);
    console.clear_screen();
    console.print_line("banner");
    // Forgets the calls made by this setup, so a test sees just what the shell does to the screen.
    // The banner has left the cursor at row 2, column 1.
    machine.screen_calls.clear();
  }
};

TEST(CommandShell, HandsTheInterpreterTheParameterTextAndFcbs) {
  struct Case {
    const char* command;
    std::string parameters;
    FileControlBlock first, second;
  };
  // The first byte counts the text without its closing carriage return: "/C " is 3 and "del
  // quorv.dat" 13, together 16 or 0x10; the ren line gives 3 + 23 = 26 or 0x1A. An empty command
  // has count 0 and no /C, and its string needs an explicit length because it begins with a NUL.
  const Case cases[] = {
      {"del quorv.dat", std::string("\x10/C del quorv.dat\r"), fcb("QUORV   ", "DAT"),
       FileControlBlock{}},
      {"ren quorv.tmp quorv.dat", std::string("\x1A/C ren quorv.tmp quorv.dat\r"),
       fcb("QUORV   ", "TMP"), fcb("QUORV   ", "DAT")},
      {"", std::string("\0\r", 2), FileControlBlock{}, FileControlBlock{}},
  };
  for (const Case& c : cases) {
    ShellFixture f;
    f.shell.run_command(c.command);
    ASSERT_EQ(f.machine.executed.size(), 1u) << c.command;
    const ExecutedProgram& run = f.machine.executed[0];
    EXPECT_EQ(run.program, "\\COMMAND.COM") << c.command;
    EXPECT_EQ(run.block.parameter_text, c.parameters) << c.command;
    EXPECT_EQ(run.block.first_fcb, c.first) << c.command;
    EXPECT_EQ(run.block.second_fcb, c.second) << c.command;
  }
}

TEST(CommandShell, CommandsUpTo124BytesRunLongerOnesAreRefusedFirst) {
  ShellFixture accepted;
  // With the 3 bytes of "/C " a command of 124 bytes gives a count of 127, the largest accepted;
  // 125 would give 128.
  accepted.shell.run_command(std::string(124, 'x'));
  ASSERT_EQ(accepted.machine.executed.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(accepted.machine.executed[0].block.parameter_text[0]), 127);

  ShellFixture refused;
  EXPECT_EQ(raised_error([&] { refused.shell.run_command(std::string(125, 'x')); }),
            error::illegal_function_call);
  // The length is checked before the machine is handed over: nothing ran, the screen was not
  // touched and the break check is still off.
  EXPECT_TRUE(refused.machine.executed.empty());
  EXPECT_TRUE(refused.machine.screen_calls.empty());
  EXPECT_FALSE(refused.machine.break_on);
}

TEST(CommandShell, TheInterpreterIsTheFirstComspecEntry) {
  struct Case { std::vector<std::string> environment; const char* interpreter; };
  // The name must match exactly, in upper case and from the start of the entry, so XCOMSPEC and
  // comspec are passed over. Of two matching entries the earlier one wins.
  const Case cases[] = {
      {{}, "\\COMMAND.COM"},
      {{"PATH=C:\\", "COMSPEC=C:\\DOS\\COMMAND.COM", "COMSPEC=D:\\SECOND.COM"},
       "C:\\DOS\\COMMAND.COM"},
      {{"XCOMSPEC=no", "comspec=no", "COMSPEC=/usr/local/bin/dos-shell"},
       "/usr/local/bin/dos-shell"},
      // An empty COMSPEC names no program: the door's own interpreter.
      {{"COMSPEC="}, "\\COMMAND.COM"},
  };
  for (const Case& c : cases) EXPECT_EQ(interpreter_path(c.environment), c.interpreter);
}

TEST(CommandShell, FailingToStartIsError5OrWhenMemoryIsShort7) {
  struct Case { std::uint16_t dos_error; RuntimeError raised; };
  // DOS error 8, insufficient memory, is the one code here with an error of its own; the others
  // all become an illegal function call.
  for (Case c : {Case{2, error::illegal_function_call}, Case{3, error::illegal_function_call},
                 Case{5, error::illegal_function_call}, Case{11, error::illegal_function_call},
                 Case{8, error::out_of_memory}}) {
    ShellFixture f;
    f.machine.execute_result = c.dos_error;
    EXPECT_EQ(raised_error([&] { f.shell.run_command("del quorv.dat"); }), c.raised)
        << "DOS error " << c.dos_error;
    // the machine was taken back before the error
    EXPECT_FALSE(f.machine.break_on);
    EXPECT_TRUE(f.machine.cursor_hidden());
  }
}

TEST(CommandShell, StepsBackWhileTheInterpreterRunsAndTakesTheMachineBack) {
  ShellFixture f;
  bool break_check_during = false;
  std::uint16_t shape_during = 0;
  ScreenPosition cursor_during;
  // The hook runs in the interpreter's place. The handed-over state has to be copied here, since
  // the shell has taken the machine back by the time run_command returns.
  f.machine.on_execute = [&](FakeMachine& machine, const ExecutedProgram&) {
    break_check_during = machine.break_on;
    shape_during = machine.shape;
    cursor_during = machine.cursor;
    machine.cursor = {25, 1};  // the interpreter wrote down to the bottom row
  };
  f.shell.run_command("del quorv.dat");
  EXPECT_TRUE(break_check_during);
  EXPECT_EQ(shape_during, 0x0707);
  EXPECT_EQ(cursor_during, (ScreenPosition{2, 1}));
  EXPECT_FALSE(f.machine.break_on);
  EXPECT_TRUE(f.machine.cursor_hidden());
  // the bottom row is not the program's: a new line scrolled the window
  EXPECT_EQ(f.console.state().cursor, (ScreenPosition{24, 1}));
  EXPECT_NE(std::find(f.machine.screen_calls.begin(), f.machine.screen_calls.end(),
                      "scroll 1,1-24,80 by 1"),
            f.machine.screen_calls.end());
}

TEST(FileControlBlocks, WordsAreParsedAsDosDoes) {
  struct Case { const char* command; FileControlBlock first, second; };
  FileControlBlock on_d = fcb("DATA    ", "TXT");
  // Drives count from 1 for A, so D is 4.
  on_d.drive = 4;
  // The command word itself is skipped and a run of blanks separates words once. A * fills the
  // rest of its field with question marks, and longer names are cut to eight and three characters,
  // so longfilename.text becomes LONGFILE.TEX.
  const Case cases[] = {
      {"copy   d:data.txt  *.b", on_d, fcb("????????", "B  ")},
      {"type longfilename.text", fcb("LONGFILE", "TEX"), FileControlBlock{}},
      {"x", FileControlBlock{}, FileControlBlock{}},
  };
  for (const Case& c : cases) {
    LoadBlock block;
    fill_default_fcbs(c.command, block);
    EXPECT_EQ(block.first_fcb, c.first) << c.command;
    EXPECT_EQ(block.second_fcb, c.second) << c.command;
  }
}

}  // namespace
}  // namespace quorvel
