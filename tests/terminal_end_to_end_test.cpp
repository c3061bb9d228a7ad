// The real door on a terminal: a pseudo-terminal stands in for the screen
// and answers the door's cursor question as a terminal would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using testing::ScratchDirectory;

struct TerminalRun {
  int status = -1;
  std::string screen_bytes;  // everything the door sent to the terminal
};

// Runs the door on a 80x25 pseudo-terminal; answers the cursor question with
// the bottom row and presses a key whenever the door waits for one.
TerminalRun run_on_terminal(const ScratchDirectory& dir) {
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  std::vector<std::string> command = testing::door_command();
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(122);
  }
  TerminalRun run;
  std::size_t answered = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto last_key = std::chrono::steady_clock::now();
  for (;;) {
    pollfd wait{master, POLLIN, 0};
    if (::poll(&wait, 1, 50) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the door has ended and closed the terminal
      run.screen_bytes.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t at; (at = run.screen_bytes.find("\x1b[6n", answered)) != std::string::npos;) {
      answered = at + 4;
      (void)!::write(master, "\x1b[25;1R", 7);
    }
    auto now = std::chrono::steady_clock::now();
    // Keys go in while the door waits for one, and stop once it has its key.
    if (run.screen_bytes.find("Hit any key") != std::string::npos &&
        run.screen_bytes.find("system\r\n") == std::string::npos &&
        now - last_key > std::chrono::milliseconds(100)) {
      (void)!::write(master, "x", 1);
      last_key = now;
    }
    if (now > deadline) {
      ::kill(child, SIGKILL);
      break;
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  // The terminal's own output processing turns each LF into CR LF.
  for (std::size_t at; (at = run.screen_bytes.find("\r\r\n")) != std::string::npos;)
    run.screen_bytes.erase(at, 1);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
  return run;
}

TEST(TerminalEndToEnd, AMissingDropFileWaitsForAKeyAndShowsTheCursorAgain) {
  ScratchDirectory dir;
  TerminalRun run = run_on_terminal(dir);
  EXPECT_EQ(run.status, 53);
  const std::string& bytes = run.screen_bytes;
  std::size_t banner = bytes.find("Quorvel v1.4  (QUORV14)");
  std::size_t report = bytes.find("File not found in module QUORV14  at address ");
  std::size_t prompt = bytes.find("\r\n\r\nHit any key to return to system\r\n");
  ASSERT_NE(banner, std::string::npos) << bytes;
  ASSERT_NE(report, std::string::npos) << bytes;
  ASSERT_NE(prompt, std::string::npos) << bytes;
  EXPECT_LT(banner, report);
  EXPECT_LT(report, prompt);
  // The cursor is hidden while the door runs and shown at its end, with the
  // scroll region over the text window given back.
  std::size_t hidden = bytes.find("\x1b[?25l");
  EXPECT_LT(hidden, banner);
  EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos);
  EXPECT_GT(bytes.rfind("\x1b[r"), prompt);
  EXPECT_GT(bytes.rfind("\x1b[?25h"), prompt);
}

TEST(TerminalEndToEnd, ANormalRunShowsTheBannerAndNothingElse) {
  ScratchDirectory dir;
  dir.write("Door.SYS", testing::drop_file("TEST CALLER", "250", "40"));
  dir.write("quorv.dat", "");
  TerminalRun run = run_on_terminal(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen_bytes.find("Hit any key"), std::string::npos);
  EXPECT_EQ(run.screen_bytes.find("not found"), std::string::npos);
  EXPECT_EQ(dir.read("quorv.dat"), "TEST CALLER            16     6.25   40     250   \r\n");
}

}  // namespace
}  // namespace quorvel
