// The host terminal's reading of cursor reports and of the terminal
// database.

#include "runtime/host/linux/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using host::cursor_report_state;

bool terminal_takes_cursor_control(const char* term) {
  return host::ScreenControls::for_terminal(term, 80, 25).has_value();
}

TEST(Terminal, OnlyAWholeCursorReportIsOne) {
  struct Case {
    const char* bytes;
    int state;
  };
  const Case cases[] = {
      {"\x1b[24;1R", 2}, {"\x1b[1;80R", 2}, {"\x1b", 1},        {"\x1b[", 1},
      {"\x1b[24", 1},    {"\x1b[24;", 1},   {"\x1b[24;1", 1},   {"\x1b[A", 0},
      {"\x1b[;1R", 0},   {"\x1b[24;R", 0},  {"\x1b[24;1Rx", 0}, {"x", 0},
      {"\x1bO", 0},      {"\x1b[12345", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_report_state(c.bytes), c.state) << &c.bytes[1];
}

// A compiled terminal description of the legacy form: the header, the
// names, no booleans or numbers, eleven string offsets of which the
// eleventh is the cursor address, and a string table.
std::string compiled_description(const std::string& names, bool cursor_address) {
  auto word = [](int value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
  };
  const std::string table = cursor_address ? std::string("\x1b[%i%p1%d;%p2%dH", 17) : "";
  std::string bytes = word(0432) + word(static_cast<int>(names.size()) + 1) + word(0) + word(0) +
                      word(11) + word(static_cast<int>(table.size()));
  bytes += names;
  bytes += '\0';
  if (bytes.size() % 2) bytes += '\0';
  for (int i = 0; i < 10; ++i) bytes += word(0xFFFF);
  bytes += cursor_address ? word(0) : word(0xFFFF);
  return bytes + table;
}

TEST(Terminal, CursorControlIsWhatTheTerminalDatabaseSays) {
  testing::ScratchDirectory database;
  std::filesystem::create_directories(database / "q");
  database.write("q/quorvel-ansi", compiled_description("quorvel-ansi|with cursor", true));
  database.write("q/quorvel-glass", compiled_description("quorvel-glass|without", false));
  const char* before = std::getenv("TERMINFO");
  const std::string saved = before ? before : "";
  ::setenv("TERMINFO", database.path().c_str(), 1);
  EXPECT_TRUE(terminal_takes_cursor_control("quorvel-ansi"));
  EXPECT_FALSE(terminal_takes_cursor_control("quorvel-glass"));
  EXPECT_FALSE(terminal_takes_cursor_control("quorvel-unknown"));
  EXPECT_FALSE(terminal_takes_cursor_control("dumb"));
  EXPECT_FALSE(terminal_takes_cursor_control("../q/quorvel-ansi"));
  EXPECT_TRUE(terminal_takes_cursor_control(""));
  EXPECT_TRUE(terminal_takes_cursor_control(nullptr));
  if (before)
    ::setenv("TERMINFO", saved.c_str(), 1);
  else
    ::unsetenv("TERMINFO");
}

}  // namespace
}  // namespace quorvel
