/*
 * Answers --help and --version before the door starts. answer_question matches the command tail,
 * and write_out sends the text straight through the machine, without the console.
 */
#include "door/questions.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "door/banner.h"

namespace quorvel {

namespace {

constexpr std::string_view usage =
    "Usage: quorv14 [DROP-FILE]\n"
    "\n"
    "A BBS door: run it for one caller, in the directory that holds the ratio\n"
    "table quorv.dat, with the path of the caller's DOOR.SYS drop file\n"
    "(Door.SYS in the current directory when none is given). It rewrites or\n"
    "appends the caller's line of calls and messages in quorv.dat, through\n"
    "quorv.tmp. An empty quorv.dat is an empty table.\n"
    "\n"
    "Exit status: 0 when the table was brought up to date, otherwise the\n"
    "number of the error that ended the run.\n"
    "\n"
    "  quorv14 --help      show this text\n"
    "  quorv14 --version   show the version\n"
    "\n"
    "Manual: man quorv14\n";

// Repeats until the text is used up, as one write may take only part: after 4 of 10 bytes, the
// next call offers the last 6.
void write_out(Machine& machine, std::string_view text) {
  while (!text.empty()) {
    DosReply reply = machine.write_file(
        standard_output, {reinterpret_cast<const Byte*>(text.data()), text.size()});
    if (!reply.done() || reply.value == 0) return;  // nobody is reading
    // The min keeps the cut within the text, since remove_prefix past its end is undefined.
    text.remove_prefix(std::min<std::size_t>(reply.value, text.size()));
  }
}

}  // namespace

bool answer_question(Machine& machine) {
  std::string tail = machine.command_tail();
  // The match is exact, case included: "--HELP" is taken for a path.
  tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
  if (tail == "--help") {
    write_out(machine, usage);
  } else if (tail == "--version") {
    write_out(machine, std::string(banner_lines[1]) + "\n");
  } else {
    return false;
  }
  // Comes after the answer is written; the caller must start no run on true.
  machine.end_process(0);
  return true;
}

}  // namespace quorvel
