/*
 * Runs short program bodies through run_program on a FakeMachine and checks how each run ends: the
 * bytes written, the waits for a key and the exit status. A body fails by calling raise_error,
 * which stops it and becomes a report and a status. Some tests drive Termination by hand instead:
 * they register an end-of-run routine first, then call finish_run or report the failure directly.
 * Report locations vary with the raising code, so most comparisons go through report_of, which
 * masks them. Machines are local to a test, or to one case of it, so no state carries over.
 */
#include "runtime/termination.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "runtime/messages.h"
#include "runtime/program.h"
#include "tests/fake/fake_machine.h"

namespace quorvel {
namespace {

using testing::FakeMachine;

// The leading CR LF is the empty line that print_then_fail prints first. These bytes are expected
// only with standard output redirected; on the console the banner shows up in the screen rows and
// not in output.
const std::string banner_bytes =
    "\r\nQuorvel v1.4  (QUORV14)\r\n";

void print_then_fail(Program& program) {
  program.console.print_line("");
  program.console.print_line("Quorvel v1.4  (QUORV14)");
  raise_error(error::file_not_found);
}

// Masks the segment and offset so that expected texts survive edits that move a raise_error call.
// The pattern takes exactly four uppercase hex digits on each side, so a wrongly formatted address
// stays unmasked and the comparison fails. The mask is as long as what it replaces, which keeps
// column positions in row_text valid.
std::string report_of(const std::string& output) {
  static const std::regex location(" at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(output, location, " at address SSSS:OOOO");
}

TEST(FatalEnd, RedirectedOutputHoldsTheReportAndNoPrompt) {
  FakeMachine machine;
  machine.stdout_redirected = true;
  std::uint8_t status = run_program(machine, print_then_fail);
  EXPECT_EQ(report_of(machine.output),
            banner_bytes + "\r\nFile not found in module QUORV14  at address SSSS:OOOO\r\n");
  EXPECT_EQ(machine.key_waits, 0);
  EXPECT_EQ(status, 53);
  EXPECT_EQ(machine.exit_status, 53);
}

TEST(FatalEnd, OnTheConsoleTheKeyPromptFollowsABlankRow) {
  FakeMachine machine;
  machine.cursor = {1, 1};
  // Keys typed before the failure must not answer the prompt: both are discarded, and the run
  // still waits once for a fresh key.
  machine.typed_ahead = {'x', 'y'};
  machine.keys = {0x03};  // Ctrl-C is a key like any other
  std::uint8_t status = run_program(machine, [](Program& program) {
    program.console.clear_screen();
    print_then_fail(program);
  });
  EXPECT_EQ(report_of(machine.output),
            "\r\nFile not found in module QUORV14  at address SSSS:OOOO\r\n"
            "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(machine.key_waits, 1);
  EXPECT_EQ(machine.pauses, 1);
  EXPECT_TRUE(machine.typed_ahead.empty());
  EXPECT_EQ(status, 53);
  // Rows 1 and 2 hold the lines, row 3 stays blank, the report is on row 4,
  // the prompt on row 6, and the cursor ends visible below it.
  EXPECT_EQ(machine.row_text(2).substr(0, 23), "Quorvel v1.4  (QUORV14)");
  EXPECT_EQ(machine.row_text(3), std::string(80, ' '));
  // The two printed lines leave the cursor on row 3. The report's leading CR LF moves it to row 4
  // and its closing one to row 5; the prompt's pair then gives rows 6 and 7. The report fills 54
  // columns, so comparing 64 also checks ten blanks after it.
  EXPECT_EQ(report_of(machine.row_text(4)).substr(0, 64),
            "File not found in module QUORV14  at address SSSS:OOOO          ");
  EXPECT_EQ(machine.row_text(6).substr(0, 31), "Hit any key to return to system");
  EXPECT_EQ(machine.cursor, (ScreenPosition{7, 1}));
  EXPECT_FALSE(machine.cursor_hidden());
}

TEST(FatalEnd, PromptOnlyWhenNeitherStandardHandleIsRedirected) {
  struct Case { bool stdin_redirected, stdout_redirected, prompt; };
  for (Case c : {Case{false, false, true}, Case{true, false, false},
                 Case{false, true, false}, Case{true, true, false}}) {
    FakeMachine machine;
    machine.stdin_redirected = c.stdin_redirected;
    machine.stdout_redirected = c.stdout_redirected;
    run_program(machine, print_then_fail);
    EXPECT_EQ(machine.key_waits, c.prompt ? 1 : 0)
        << "stdin " << c.stdin_redirected << " stdout " << c.stdout_redirected;
    EXPECT_EQ(machine.output.find("Hit any key") != std::string::npos, c.prompt);
  }
}

TEST(FatalEnd, ExitStatusNamesTheError) {
  // An error number without a row in the message table loses only its text: 8 is reported as
  // unprintable, yet still ends the run with status 8.
  struct Case { RuntimeError key; const char* text; std::uint8_t status; };
  const Case cases[] = {
      {error::file_not_found, "File not found", 53},
      {error::overflow, "Overflow", 6},
      {8, "Unprintable error", 8},  // a number without a row
      {error::disk_full, "Disk full", 61},
      {error::out_of_stack_space, "Out of stack space", 255},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.stdout_redirected = true;
    std::uint8_t status =
        run_program(machine, [&](Program&) { raise_error(c.key); });
    EXPECT_EQ(report_of(machine.output),
              std::string("\r\n") + c.text + " in module QUORV14  at address SSSS:OOOO\r\n")
        << c.text;
    EXPECT_EQ(status, c.status) << c.text;
  }
}

TEST(NormalEnd, WritesNothingAndEndsWithZero) {
  FakeMachine machine;
  bool ran = false;
  std::uint8_t status = run_program(machine, [&](Program&) { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(machine.output, "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(machine.exit_status, 0);
  EXPECT_TRUE(machine.screen_calls.empty());
}

TEST(NormalEnd, BreakCheckIsOffDuringTheRunAndPutBackAfter) {
  FakeMachine machine;
  // Starts as true so that the check below also fails if the body never runs.
  bool during = true;
  run_program(machine, [&](Program& program) { during = program.machine.break_check(); });
  EXPECT_FALSE(during);
  EXPECT_TRUE(machine.break_on);
}

TEST(StartUp, Dos2WithoutTenthsIsRefusedWithoutPrompt) {
  FakeMachine machine;
  // The minor version counts in hundredths: {2, 0} is refused, while {2, 10} below is DOS 2.10,
  // the lowest version accepted.
  machine.version = {2, 0};
  bool ran = false;
  std::uint8_t status = run_program(machine, [&](Program&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(machine.output, "\r\nRequires DOS 2.10 or later\r\n");
  EXPECT_EQ(machine.key_waits, 0);
  EXPECT_EQ(status, 255);

  FakeMachine dos_2_10;
  dos_2_10.version = {2, 10};
  EXPECT_EQ(run_program(dos_2_10, [](Program&) {}), 0);
}

TEST(StartUp, Dos1EndsAtOnceWithoutAWord) {
  FakeMachine machine;
  machine.version = {1, 25};
  EXPECT_EQ(run_program(machine, [](Program&) { FAIL(); }), 255);
  EXPECT_EQ(machine.output, "");
}

TEST(StartUp, BaseLayerFailuresReportTheirCode) {
  FakeMachine no_stack;
  no_stack.stack_ok = false;
  EXPECT_EQ(run_program(no_stack, [](Program&) { FAIL(); }), 255);
  EXPECT_EQ(no_stack.output, "\r\nrun-time error R6000\r\n- stack overflow\r\n");

  FakeMachine no_floating_point;
  no_floating_point.floating_point_ok = false;
  EXPECT_EQ(run_program(no_floating_point, [](Program&) { FAIL(); }), 255);
  EXPECT_EQ(no_floating_point.output,
            "\r\nrun-time error R6002\r\n- floating point not loaded\r\n");

  // Here the failure goes straight to Termination, with no program run and no console attached.
  // The call itself must write the message and set the machine's exit status as well as return it.
  FakeMachine divide;
  Termination termination(divide);
  EXPECT_EQ(termination.base_layer_failure(error::integer_divide_by_zero), 255);
  EXPECT_EQ(divide.output, "\r\nrun-time error R6003\r\n- integer divide by 0\r\n");
  EXPECT_EQ(divide.exit_status, 255);
}

TEST(StartUp, No87ShowsItsValueAndSelectsSoftwareFloatingPoint) {
  struct Case { const char* entry; const char* shown; bool software; };
  // The name must match in case and be followed directly by the equals sign, so NO87X and no87
  // have no effect. Leading blanks of the value are dropped; if nothing remains, no line is
  // written, but software floating point is still selected. The PATH entry in front makes the
  // search go past the first entry.
  const Case cases[] = {
      {"NO87=  Coprocessor ignored", "Coprocessor ignored\r\n", true},
      {"NO87=   ", "", true},
      {"NO87=", "", true},
      {"NO87X=1", "", false},
      {"no87=1", "", false},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.environment = {"PATH=C:\\DOS", c.entry};
    run_program(machine, [](Program&) {});
    EXPECT_EQ(machine.output, c.shown) << c.entry;
    EXPECT_EQ(machine.software_floating_point, c.software) << c.entry;
  }
}

TEST(ReportLocation, SameSiteSameLocationOtherSiteOtherLocation) {
  auto location_of = [](int site) {
    FakeMachine machine;
    machine.stdout_redirected = true;
    run_program(machine, [site](Program&) {
      // The two identical calls are deliberate: each is a site of its own, and merging them would
      // make both locations equal. For site 1 the first call does not return, so the second is
      // never reached.
      if (site == 1) raise_error(error::overflow);
      raise_error(error::overflow);
    });
    return machine.output;
  };
  EXPECT_EQ(location_of(1), location_of(1));
  EXPECT_NE(location_of(1), location_of(2));
  // Short values are padded with zeros to four digits, the form that report_of matches.
  EXPECT_EQ(location_text({0x00AB, 0xC0DE}), "00AB:C0DE");
}

TEST(SecondError, AnErrorWhileClosingGivesItsOwnReportAndTheRunStillEnds) {
  FakeMachine machine;
  machine.stdout_redirected = true;
  Console console(machine);
  Termination termination(machine);
  termination.attach_console(console);
  int passes = 0;
  termination.set_end_of_run_routine([&] {
    // Raises only on the first pass. The error makes the routine run a second time, which
    // completes, hence two passes and two reports in the order the errors occurred.
    if (++passes == 1) raise_error(error::disk_full);
  });
  termination.report_at_end(error::input_past_end, {0x1234, 0x0042});
  std::uint8_t status = termination.finish_run(error::input_past_end);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(report_of(machine.output),
            "\r\nInput past end of file in module QUORV14  at address SSSS:OOOO\r\n"
            "\r\nDisk full in module QUORV14  at address SSSS:OOOO\r\n");
  EXPECT_EQ(status, 62);  // the first error is the cause
}

// A step's cleanup runs only when the run ends after an error, once, and
// only after the channels are closed, also when their closing fails.
TEST(ErrorCleanup, RunsOnceAfterTheChannelsAreClosedAndOnlyAfterAnError) {
  struct Case { const char* what; std::optional<RuntimeError> error; bool closing_fails; };
  const Case cases[] = {
      {"a normal end", std::nullopt, false},
      {"an error", error::disk_full, false},
      {"an error and a second one while closing", error::disk_full, true},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.stdout_redirected = true;
    Termination termination(machine);
    std::string order;
    termination.set_end_of_run_routine([&] {
      order += "close ";
      // The order string doubles as a pass counter: it equals one "close " only during the first
      // pass, so the repeated closing succeeds and the cleanup can follow.
      if (c.closing_fails && order == "close ") raise_error(error::device_fault);
    });
    termination.set_error_cleanup([&] { order += "cleanup "; });
    termination.finish_run(c.error);
    EXPECT_EQ(order, c.error ? (c.closing_fails ? "close close cleanup " : "close cleanup ")
                             : "close ")
        << c.what;
  }
}

// The report is written only once the files are closed and cleaned up and
// the turn is let go: writing to a terminal that takes nothing (a caller's
// Ctrl-S) keeps no other node's run waiting. What the caller sees keeps
// its order: the report, then the key prompt.
TEST(FatalEnd, TheReportComesOnceTheFilesAndTheTurnAreLetGo) {
  struct Watching : FakeMachine {
    // The initial text differs from the expected empty string, so the test fails if the turn is
    // never let go. The override takes its copy before calling the base version, to catch any
    // output written earlier.
    std::string output_at_let_go = "(never let go)";
    void let_go_turn() override {
      output_at_let_go = output;
      FakeMachine::let_go_turn();
    }
  };
  Watching machine;
  machine.keys = {'x'};
  std::string output_at_close, output_at_cleanup;
  run_program(machine, [&](Program& program) {
    program.termination.set_end_of_run_routine([&] { output_at_close = machine.output; });
    program.termination.set_error_cleanup([&] { output_at_cleanup = machine.output; });
    program.console.print_line("Quorvel v1.4  (QUORV14)");
    raise_error(error::file_not_found);
  });
  EXPECT_EQ(output_at_close, "");
  EXPECT_EQ(output_at_cleanup, "");
  EXPECT_EQ(machine.output_at_let_go, "");
  EXPECT_EQ(report_of(machine.output),
            "\r\nFile not found in module QUORV14  at address SSSS:OOOO\r\n"
            "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(machine.key_waits, 1);
}

TEST(MessageTable, KeysWithoutARowAreUnprintable) {
  EXPECT_EQ(message_text(53), "File not found");
  // 0x1035 has 53 (0x35) as its low byte and gives the same text as plain 53. A high byte does not
  // guarantee a row, as 0x1001 shows. The key prompt is looked up here as well, under 0x8007.
  EXPECT_EQ(message_text(0x1035), "File not found");
  EXPECT_EQ(message_text(0x9802), "Out of memory");
  EXPECT_EQ(message_text(8), "Unprintable error");
  EXPECT_EQ(message_text(0x1001), "Unprintable error");
  EXPECT_EQ(message_text(0x8007), "Hit any key to return to system");
}

}  // namespace
}  // namespace quorvel
