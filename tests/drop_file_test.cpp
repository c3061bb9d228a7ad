/*
 * Checks the door's two inputs: the command tail, which becomes one upper-cased argument, and the
 * drop file, whose lines fill numbered slots of a table. Each test sets up a fake machine with a
 * tail or with files on its disk and calls the reader directly; the drop file is read through
 * channels opened on that machine.
 */
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include "door/command_line.h"
#include "tests/fake/fake_machine.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

using testing::FakeMachine;

TEST(CommandTail, IsOneUpperCasedArgument) {
  struct Case { std::string tail; std::string argument; };
  // Leading spaces go and trailing ones stay, and the tail ends at its first carriage return or
  // NUL. The NUL case gives its length, 14, because a string built from the bare literal would
  // stop at the NUL.
  const Case cases[] = {
      {"\r", ""},
      {"     \r", ""},
      {"  c:\\bbs\\door.sys\r", "C:\\BBS\\DOOR.SYS"},
      {"\tdoor.sys\r", "\tDOOR.SYS"},  // only 0x20 is a space
      {"two words  \r", "TWO WORDS  "},
      {std::string("door.sys\0junk\r", 14), "DOOR.SYS"},
      {"door\rjunk\r", "DOOR"},
      {"\xe9t\xc9 az@[\r", "\xe9T\xc9 AZ@["},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.tail = c.tail;
    EXPECT_EQ(command_tail(machine), c.argument) << c.tail;
  }
}

TEST(DropFile, FillsTheTableAndClosesChannelOne) {
  struct Case { const char* what; int lines; std::string line_end; };
  const Case cases[] = {
      {"exactly 52 lines", 52, "\r\n"},
      {"lines past 150 are passed over", 200, "\r\n"},
      {"lines ending in LF alone", 52, "\n"},
      {"lines ending in CR alone", 52, "\r"},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    // The blank after the name and the zeros before 12 must come back unchanged: slots hold the
    // text of the line, neither trimmed nor converted.
    machine.disk.add_file("C:\\BBS\\DOOR.SYS",
                          testing::drop_file("Jo Smith ", "0012", "7", c.lines, c.line_end));
    Channels channels(machine);
    DropFileTable table = read_drop_file(channels, "door.sys");
    EXPECT_EQ(table.slot(name_slot), "Jo Smith ") << c.what;
    EXPECT_EQ(table.slot(calls_slot), "0012") << c.what;
    EXPECT_EQ(table.slot(messages_slot), "7") << c.what;
    EXPECT_EQ(table.slot(1), "line 1") << c.what;
    EXPECT_EQ(table.slot(150), c.lines >= 150 ? "line 150" : "") << c.what;
    // A null record shows the channel is free again; the handle count shows the file behind it was
    // closed too.
    EXPECT_EQ(channels.record(1), nullptr) << c.what;
    EXPECT_EQ(machine.disk.open_handles(), 0) << c.what;
  }
}

TEST(DropFile, ShortFilesLeaveTheLaterSlotsEmpty) {
  FakeMachine machine;
  machine.disk.add_file("C:\\BBS\\DOOR.SYS", testing::drop_file("Jo Smith", "250", "40", 20));
  machine.disk.add_file("C:\\BBS\\EMPTY.SYS", "");
  Channels channels(machine);
  DropFileTable twenty = read_drop_file(channels, "DOOR.SYS");
  EXPECT_EQ(twenty.slot(name_slot), "Jo Smith");
  EXPECT_EQ(twenty.slot(calls_slot), "250");
  // The file has only 20 lines and this slot lies past them, so it reads as empty and is no error.
  EXPECT_EQ(twenty.slot(messages_slot), "");
  DropFileTable empty = read_drop_file(channels, "empty.sys");
  EXPECT_EQ(empty.slot(1), "");
  EXPECT_EQ(empty.slot(name_slot), "");
}

}  // namespace
}  // namespace quorvel
