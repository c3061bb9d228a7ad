#pragma once
// A small ratio table with every kind of line the sysop's tool meets:
// records as the door writes them, free text (one holding a caller's key,
// one with an escape byte), a blank line, a caller with two records whose
// names differ in letter case, figures that disagree with their counts,
// number forms with exponents and negatives, a name in the PC character
// set, lines ended by CR LF, LF alone and CR alone, and a Ctrl-Z after
// which nothing counts.

#include <string>
#include <vector>

#include "tests/fake/fake_machine.h"
#include "tools/quorvtab/table_lines.h"
#include "tools/quorvtab/table_view.h"

namespace quorvel::testing {

inline const std::string fixture_table =
    "Lord Of The Late Night 0      333.33 3      1000  \r\n"
    "Test Caller            16     6.25   40     250   \r\n"
    "-- The Late Night BBS, ratios since 1994 --\r\n"
    "Night Owl              8      12.5   2      25    \n"
    "Big Talker             -40    -2.5   -2     5     \r\n"
    "Millionaire Lurker     0      0      0      1.5E+07\r\n"
    "TEST CALLER            12     8      10     80    \r\n"
    "Quiet One              0      0      0      9     \r"
    "\r\n"
    "Wrong Sums             50     6.25   40     250   \r\n"
    "Short Timer            100    1      5      5     \r\n"
    "Ren\x82 Lef\x8Avre           3      33.333 3      100   \r\n"
    "Night Owl              is the sysop, who posts the news\r\n"
    "\x1b[2J wiped\r\n"
    "Hal                    1      75     2      150   \r\n"
    "\x1A"
    "Lines after the end  0      0      0      1     \r\n";

// What remove says of the fixture's bytes after its Ctrl-Z.
inline const std::string fixture_tail = "the 50 bytes after the Ctrl-Z at line 16";

// The lines of a table as the tool reads them, through the door's line
// reader on the fake machine.
inline std::vector<quorvtab::TableLine> lines_of_table(const std::string& bytes) {
  FakeMachine machine;
  machine.disk.add_file("C:\\BBS\\QUORV.DAT", bytes);
  Channels channels(machine);
  channels.open_input(1, "quorv.dat");
  std::vector<quorvtab::TableLine> lines;
  quorvtab::for_each_line(channels, 1, [&lines](std::size_t line, std::string_view text) {
    lines.push_back({line, std::string(text)});
  });
  channels.close_channel(1);
  return lines;
}

}  // namespace quorvel::testing
