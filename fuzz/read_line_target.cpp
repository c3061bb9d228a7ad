/*
 * Puts the input in a file on the fake machine, reads it back through a channel in pieces of
 * limited size and compares the lines with those of lines_read. Errors are kept until the reading
 * is over, because the expected lines decide whether an error is the right outcome.
 */
#include "runtime/channels.h"
#include "fuzz/targets.h"
#include "tests/fake/fake_machine.h"

namespace quorvel::fuzz {

namespace {

// Reads that deliver fewer bytes than asked, as a pipe or a slow disk may.
class ShortReads : public testing::FakeMachine {
 public:
  std::size_t most = 0;
  DosReply read_file(Handle handle, std::span<Byte> buffer) override {
    // With most = 3 a request for 512 bytes shrinks to 3.
    if (most != 0 && buffer.size() > most) buffer = buffer.first(most);
    return FakeMachine::read_file(handle, buffer);
  }
};

}  // namespace

Finding read_line(Input input) {
  if (input.empty()) return {};
  ShortReads machine;
  machine.most = input[0];
  const std::string bytes(input.begin() + 1, input.end());
  machine.disk.add_file("C:\\BBS\\FUZZ.TXT", bytes);
  Channels channels(machine);
  std::vector<std::string> lines;
  RuntimeError raised = 0;
  RuntimeError past_the_end = 0;
  try {
    channels.open_input(1, "fuzz.txt");
    while (!channels.at_end(1)) lines.push_back(channels.read_line(1));
    // Caught separately, so that the error expected here neither skips the close below nor counts
    // as a failed read.
    try {
      channels.read_line(1);
    } catch (const RunTimeErrorRaised& error) {
      past_the_end = error.key();
    }
    channels.close_channel(1);
  } catch (const RunTimeErrorRaised& error) {
    raised = error.key();
  }

  const std::optional<std::vector<std::string>> expected = lines_read(bytes);
  if (!expected) {
    // The raise has skipped close_channel, so this case returns before the check for open handles.
    if (raised != error::illegal_function_call)
      return "a line over 32,766 bytes raised " + std::to_string(raised) + ", not 5";
    return {};
  }
  if (raised != 0) return "reading raised " + std::to_string(raised);
  if (past_the_end != error::input_past_end)
    return "a read past the end raised " + std::to_string(past_the_end) + ", not 62";
  // Equal counts let the loop below index both lists with n.
  if (lines.size() != expected->size())
    return std::to_string(lines.size()) + " lines read, " +
           std::to_string(expected->size()) + " in the file";
  for (std::size_t n = 0; n < lines.size(); ++n)
    if (lines[n] != (*expected)[n]) return "line " + std::to_string(n + 1) + " differs";
  if (machine.disk.open_handles() != 0) return "a handle is left open";
  return {};
}

}  // namespace quorvel::fuzz
