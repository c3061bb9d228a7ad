/*
 * Drives the channel layer, which reads and writes text lines over numbered channels, against a
 * fake disk in place of DOS. A Rig joins a fake machine, its disk and the Channels under test:
 * files, limits and faults are set on the disk, the channel calls follow, and then the disk's log,
 * file contents and open handles are compared with what was expected. Output is buffered, so tests
 * that want the final contents close the channel first. Memory failures come from a replaced
 * operator new, and the last test checks the fake disk itself.
 */
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tests/fake/fake_machine.h"
#include "tests/support/raised.h"

// Allocation failures on demand: while armed, every allocation of at least
// the given size fails, as free memory running out would.
namespace {
thread_local std::size_t failing_allocation_size = 0;  // 0: none fails

// Arms the failures for one scope. The destructor sets 0 and not the earlier value, so a nested
// guard would disarm the outer one as it ends. Keep the scope small: the test framework's own
// allocations of that size would fail too.
class AllocationsFailFrom {
 public:
  explicit AllocationsFailFrom(std::size_t size) { failing_allocation_size = size; }
  ~AllocationsFailFrom() { failing_allocation_size = 0; }
};
}  // namespace

// This replaces operator new for the whole program that links this file, not for these tests
// alone. While the threshold is 0 it is plain malloc, with bad_alloc where malloc gives null.
void* operator new(std::size_t size) {
  if (failing_allocation_size != 0 && size >= failing_allocation_size)
    throw std::bad_alloc();
  // malloc(0) may return null, which would be taken for a failure here, so a request for no bytes
  // asks for one.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler takes the pairing of free with
// operator new for a mismatch.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace quorvel {
namespace {

using testing::FakeDisk;
using testing::FakeMachine;
using testing::Fault;
using testing::Refusal;
using testing::raised_error;
using namespace std::string_literals;

// Tests open files by short names such as in.txt, and the channel layer makes them full paths from
// the disk's current drive and directory. The disk is asked about a file by its full path, hence
// these constants.
constexpr const char* input_path = "C:\\BBS\\IN.TXT";
constexpr const char* output_path = "C:\\BBS\\OUT.TXT";

// A machine with its disk and the channel layer over it.
struct Rig {
  // The disk looks at the machine's version through this pointer, so a test that changes
  // machine.version later also changes what the disk answers, such as the extended error that DOS
  // 2 does not have.
  Rig() {
    disk.machine_version = &machine.version;
    disk.log.reserve(4096);  // so the log never makes a large allocation
  }
  // Members are built in this order and destroyed in reverse: disk refers into machine, and
  // channels is given machine, so machine has to come first.
  FakeMachine machine;
  FakeDisk& disk = machine.disk;
  Channels channels{machine};

  // at_end is asked before each read because read_line raises input_past_end at the end. The file
  // goes through channel 1, which must be free, and the channel is closed again afterwards.
  std::vector<std::string> read_lines(std::string_view bytes) {
    disk.add_file(input_path, bytes);
    channels.open_input(1, "in.txt");
    std::vector<std::string> lines;
    while (!channels.at_end(1)) lines.push_back(channels.read_line(1));
    channels.close_channel(1);
    return lines;
  }
  std::string written(const std::vector<std::string>& lines) {
    channels.open_output(2, "out.txt");
    for (const std::string& line : lines) channels.write_line(2, line);
    channels.close_channel(2);
    return disk.contents(output_path);
  }
};

class ChannelTest : public ::testing::Test, protected Rig {};

// ---- lines as read ---------------------------------------------------------

struct LineCase {
  const char* tag;
  std::string bytes;
  std::vector<std::string> lines;
};

// A CR takes a directly following LF with it; otherwise a CR or LF ends a line alone. So CR CR LF
// is an empty line ended by the first CR and another ended by CR LF, while a LF CR b has an empty
// line between the LF and the CR. NULs are dropped, and a Ctrl-Z ends the file where it stands.
TEST_F(ChannelTest, ReadsLinesByTheLineRules) {
  const std::string x511(511, 'x');
  const std::string a600(600, 'a');
  // A string with a NUL inside needs its length given, and a literal is split after \x1A where the
  // next letter would be read as a further hex digit. In the buffer case the 511 x put CR at the
  // last byte of the first 512 and LF at the start of the next block.
  const std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"no line end", "abc", {"abc"}},
      {"CR LF", "abc\r\n", {"abc"}},
      {"CR alone", "abc\r", {"abc"}},
      {"CR CR LF", "\r\r\n", {"", ""}},
      {"CR LF LF x CR LF", "\r\n\nx\r\n", {"", "", "x"}},
      {"a LF CR b", "a\n\rb", {"a", "", "b"}},
      {"a LF CR b CR LF", "a\n\rb\r\n", {"a", "", "b"}},
      {"LF-only lines", "one\ntwo\n\nthree\n", {"one", "two", "", "three"}},
      {"LF CR LF", "\n\r\n", {"", ""}},
      {"NUL inside", std::string("a\0b\r\n\0\r\n", 8), {"ab", ""}},
      {"Ctrl-Z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z at the start", "\x1A" "abc\r\n", {}},
      {"Ctrl-Z behind CR", "a\r\x1A\n", {"a"}},
      {"Ctrl-Z behind LF", "a\n\x1A", {"a"}},
      {"bytes pass unchanged", "\x80\xff\t \x1B\r\n", {"\x80\xff\t \x1B"}},
      {"CR LF across the buffer", x511 + "\r\ny", {x511, "y"}},
      {"600-byte line", a600 + "\r\nb", {a600, "b"}},
  };
  // The same lines from a disk that reads ahead, whose bytes the channel
  // then reads where the disk holds them, blocks of any size.
  for (const LineCase& c : cases) {
    // Unset means a disk that does not read ahead. Blocks of 1 and 2 bytes can split CR LF pairs,
    // 511 and 513 lie on either side of the buffer's 512, and 4096 holds each of these files
    // whole.
    for (std::optional<std::size_t> read_ahead : {std::optional<std::size_t>(), {1}, {2}, {511},
                                                  {513}, {4096}}) {
      Rig rig;
      rig.disk.read_ahead = read_ahead;
      EXPECT_EQ(rig.read_lines(c.bytes), c.lines) << c.tag << ", read ahead " << read_ahead.value_or(0);
    }
  }
}

// Plain lines are those whose bytes come back unchanged through read_line
// and write_line: only whole CR LF lines without NUL, a lone CR or LF, or
// Ctrl-Z, and only as far as the buffer holds them.
TEST_F(ChannelTest, PlainLinesAheadAreThoseThatReadAndWriteAsTheyAre) {
  const std::string long_line(508, 'x');  // with CR LF it ends at byte 510
  struct Case { const char* what; std::string file; std::string plain; };
  // A line whose end is not yet in the block is left out. After 508 x and CR LF, 510 bytes are
  // used and the last two hold ab, whose CR LF lies in the next block. With 511 x the CR is the
  // 512th byte and its LF cannot be seen yet, so nothing is plain.
  const Case cases[] = {
      {"CR LF lines", "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"a last line without its end", "ab\r\ncd", "ab\r\n"},
      {"a lone LF", "ab\r\ncd\nef\r\n", "ab\r\n"},
      {"a lone CR", "ab\rcd\r\n", ""},
      {"CR CR LF", "ab\r\r\n", ""},
      {"a NUL", "ab\r\nc\0d\r\n"s, "ab\r\n"},
      {"a Ctrl-Z", "ab\r\n\x1A" "cd\r\n", "ab\r\n"},
      {"an empty line", "\r\nab\r\n", "\r\nab\r\n"},
      {"a line across the block's end", long_line + "\r\nab\r\n", long_line + "\r\n"},
      {"CR at the block's last byte", std::string(511, 'x') + "\r\nab\r\n", ""},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.disk.add_file(input_path, c.file);
    rig.channels.open_input(1, "in.txt");
    ASSERT_FALSE(rig.channels.at_end(1)) << c.what;
    EXPECT_EQ(rig.channels.plain_lines_ahead(1), c.plain) << c.what;
  }

  // Taken and written in one piece, they leave both channels as line by
  // line reading and writing would.
  disk.add_file(input_path, "ab\r\ncd\r\nef\nlast");
  channels.open_input(1, "in.txt");
  channels.open_output(2, "out.txt");
  ASSERT_FALSE(channels.at_end(1));
  const std::string_view plain = channels.plain_lines_ahead(1);
  // The view is written out before it is taken: it lies over bytes that channel 1 still holds, and
  // taking them lets the channel go on past them.
  channels.write_plain_lines(2, plain);
  channels.take_plain_lines(1, plain.size());
  std::vector<std::string> rest;
  while (!channels.at_end(1)) rest.push_back(channels.read_line(1));
  EXPECT_EQ(rest, (std::vector<std::string>{"ef", "last"}));
  channels.write_line(2, "ef");
  channels.close_all_channels();
  EXPECT_EQ(disk.contents(output_path), "ab\r\ncd\r\nef\r\n");
}

// The plain lines ahead against the rule itself, with a byte out of place
// at every place of the first few blocks of sixty-four that a scan takes.
TEST_F(ChannelTest, PlainLinesAheadEndBeforeAnyByteOutOfPlace) {
  // Finds the next CR, LF, NUL or Ctrl-Z and goes past it only if it is a CR with its LF behind
  // it. In ab CR LF cd LF ef the first stop is at 2, so end becomes 4; the next, at 6, is a lone
  // LF, and the result is the first four bytes. The set's length of 4 is given because it contains
  // a NUL.
  auto plain_by_the_rule = [](std::string_view bytes) {
    std::size_t end = 0;
    for (std::size_t at = 0;;) {
      const std::size_t stop = bytes.find_first_of(std::string_view("\r\n\0\x1A", 4), at);
      if (stop == std::string_view::npos || stop + 1 >= bytes.size() || bytes[stop] != '\r' ||
          bytes[stop + 1] != '\n')
        return std::string(bytes.substr(0, end));
      at = end = stop + 2;
    }
  };
  std::string lines;
  for (int n = 0; lines.size() < 600; ++n) lines += std::string(n % 7 * 9, 'x') + "\r\n";
  // The odd bytes may land between a CR and its LF. An LF put at place 1, inside the first empty
  // line, gives CR LF LF, of which the first two bytes are still a plain line; the expected text
  // is therefore worked out from the rule and not cut at the place.
  for (const std::string& odd : {"\0"s, "\x1A"s, "\r"s, "\n"s, "\r\r"s, "\n\r"s}) {
    for (std::size_t place = 0; place < 260; ++place) {
      Rig rig;
      const std::string file = lines.substr(0, place) + odd + lines.substr(place);
      rig.disk.add_file(input_path, file);
      rig.channels.open_input(1, "in.txt");
      if (rig.channels.at_end(1)) continue;  // a Ctrl-Z at the start
      // With no read ahead set, the channel sees just the first 512 bytes, so the rule is given
      // the same.
      EXPECT_EQ(rig.channels.plain_lines_ahead(1), plain_by_the_rule(file.substr(0, 512)))
          << "place " << place << ", byte " << int(odd[0]);
    }
  }
}

// Where the disk holds the file ahead, the plain lines ahead reach as far
// as it holds them, past the buffer's 512 bytes.
TEST_F(ChannelTest, PlainLinesAheadReachAsFarAsTheDiskHoldsThem) {
  std::string file;
  for (int n = 0; n < 40; ++n) file += "line " + std::string(45, char('a' + n % 26)) + "\r\n";
  disk.read_ahead = 4096;
  disk.add_file(input_path, file);
  channels.open_input(1, "in.txt");
  std::string plain_taken;
  std::size_t longest = 0;
  while (!channels.at_end(1)) {
    const std::string_view plain = channels.plain_lines_ahead(1);
    // Lines can remain while none lies whole in the bytes held, as when one is broken by a block's
    // end. read_line then carries it over; without this branch nothing would be taken and the loop
    // would not end.
    if (plain.empty()) {
      plain_taken += channels.read_line(1) + "\r\n";
      continue;
    }
    longest = std::max(longest, plain.size());
    plain_taken += plain;
    channels.take_plain_lines(1, plain.size());
  }
  EXPECT_EQ(plain_taken, file);
  EXPECT_GT(longest, channel_buffer_size);
}

// Whole blocks of plain lines go to DOS in one write beside an empty
// buffer: the same blocks, at the same places in the file.
TEST_F(ChannelTest, WholeBlocksOfPlainLinesGoToDosInOneWrite) {
  std::string lines;
  while (lines.size() < 3000) lines += std::string(48, 'p') + "\r\n";
  channels.open_output(2, "out.txt");
  channels.write_line(2, std::string(100, 'x'));
  channels.write_plain_lines(2, lines);
  channels.close_channel(2);
  EXPECT_EQ(disk.contents(output_path), std::string(100, 'x') + "\r\n" + lines);
  std::vector<std::string> writes;
  for (const std::string& line : disk.log)
    if (line.starts_with("write")) writes.push_back(line);
  // The 102 bytes of the first line leave room for 410 more in the first block. Of the 3000 plain
  // bytes 2590 then remain: five whole blocks go out as one write of 2560, and rest is 30. The
  // write of 0 bytes at the front is the one that cuts the file.
  const std::size_t rest = 102 + lines.size() - 512 - 2560;
  EXPECT_EQ(writes, (std::vector<std::string>{"write 5 0 -> 0", "write 5 512 -> 512",
                                              "write 5 2560 -> 2560",
                                              "write 5 " + std::to_string(rest) + " -> " +
                                                  std::to_string(rest)}));
}

TEST_F(ChannelTest, ReadsWholeBlocksOf512) {
  disk.add_file(input_path, std::string(600, 'a') + "\r\nb");
  channels.open_input(1, "in.txt");
  while (!channels.at_end(1)) channels.read_line(1);
  std::vector<std::string> reads;
  for (const std::string& line : disk.log)
    if (line.starts_with("read")) reads.push_back(line);
  EXPECT_EQ(reads, (std::vector<std::string>{"read 5 512 -> 512",
                                             "read 5 512 -> 91",
                                             "read 5 512 -> 0"}));
}

TEST_F(ChannelTest, AtEndLooksOneByteAheadInTheBuffer) {
  disk.add_file(input_path, "ab\r\ncd\r\n");
  channels.open_input(1, "in.txt");
  EXPECT_EQ(disk.calls("read"), 0);
  EXPECT_FALSE(channels.at_end(1));  // fills the buffer
  EXPECT_FALSE(channels.at_end(1));
  EXPECT_EQ(channels.read_line(1), "ab");
  EXPECT_FALSE(channels.at_end(1));
  EXPECT_EQ(channels.read_line(1), "cd");
  EXPECT_EQ(disk.calls("read"), 1);
  EXPECT_TRUE(channels.at_end(1));  // the buffer is used up: DOS says 0
  EXPECT_EQ(disk.calls("read"), 2);
  EXPECT_TRUE(channels.at_end(1));
  EXPECT_EQ(disk.calls("read"), 2);
  EXPECT_EQ(raised_error([&] { channels.read_line(1); }), error::input_past_end);
}

TEST_F(ChannelTest, NothingBehindCtrlZIsEverRead) {
  disk.add_file(input_path, "a\x1A" + std::string(2000, 'z'));
  channels.open_input(1, "in.txt");
  EXPECT_EQ(channels.read_line(1), "a");
  EXPECT_TRUE(channels.at_end(1));
  EXPECT_EQ(raised_error([&] { channels.read_line(1); }), error::input_past_end);
  EXPECT_EQ(disk.calls("read"), 1);
}

TEST_F(ChannelTest, LinesUpTo32766Bytes) {
  Rig longest;
  EXPECT_EQ(longest.read_lines(std::string(longest_line, 'a') + "\r\n"),
            std::vector<std::string>{std::string(longest_line, 'a')});
  disk.add_file(input_path, std::string(longest_line + 1, 'a') + "\r\n");
  channels.open_input(1, "in.txt");
  EXPECT_EQ(raised_error([&] { channels.read_line(1); }),
            error::illegal_function_call);
}

TEST_F(ChannelTest, LineWithoutMemoryRaises14) {
  disk.add_file(input_path, std::string(5000, 'a') + "\r\n");
  channels.open_input(1, "in.txt");
  // Armed after the open, so that the channel's record is already there. The line's 5000 bytes
  // need a block above the 4096 threshold, while smaller allocations still succeed.
  AllocationsFailFrom larger_than_4k(4096);
  EXPECT_EQ(raised_error([&] { channels.read_line(1); }),
            error::out_of_string_space);
}

TEST_F(ChannelTest, RecordWithoutMemoryRaises7AndLeavesNothingOpen) {
  disk.add_file(input_path, "abc");
  {
    // The record is the allocation meant to fail. The scope ends before the checks below, which
    // show that an open that failed this way leaves neither a record nor a handle behind.
    AllocationsFailFrom records(sizeof(ChannelRecord));
    EXPECT_EQ(raised_error([&] { channels.open_input(1, "in.txt"); }),
              error::out_of_memory);
  }
  EXPECT_EQ(channels.record(1), nullptr);
  EXPECT_EQ(disk.open_handles(), 0);
}

// ---- lines as written --------------------------------------------------------

TEST_F(ChannelTest, WritesEachLineWithCrLf) {
  const std::string long_text(1000, 'q');
  EXPECT_EQ(written({"", "abc", long_text, "z\x1A\x80"}),
            "\r\nabc\r\n" + long_text + "\r\nz\x1A\x80\r\n");
  Rig none;
  EXPECT_EQ(none.written({}), "");
}

TEST_F(ChannelTest, OutputReachesDosOnlyInFullBlocksAndAtTheClose) {
  channels.open_output(2, "out.txt");
  channels.write_line(2, "abc");
  EXPECT_EQ(disk.calls("write"), 0);
  channels.write_line(2, std::string(1093, 'b'));  // 1,100 bytes in all
  channels.close_channel(2);
  std::vector<std::string> writes;
  for (const std::string& line : disk.log)
    if (line.starts_with("write")) writes.push_back(line);
  EXPECT_EQ(writes, (std::vector<std::string>{"write 5 0 -> 0",
                                              "write 5 512 -> 512",
                                              "write 5 512 -> 512",
                                              "write 5 76 -> 76"}));
}

// Opening for output leaves the old bytes alone; a write of 0 bytes just before the first real one
// cuts them off. A close does this even when no line was written, which is why the second part
// ends with an empty file.
TEST_F(ChannelTest, ExistingFileIsCutOnlyAtTheFirstWriteToDisk) {
  const std::string old_content(2000, 'o');
  disk.add_file(output_path, old_content);
  channels.open_output(2, "out.txt");
  channels.write_line(2, "one");
  channels.write_line(2, "two");
  channels.write_line(2, "three");
  EXPECT_EQ(disk.contents(output_path), old_content);
  channels.close_channel(2);
  EXPECT_EQ(disk.contents(output_path), "one\r\ntwo\r\nthree\r\n");

  disk.add_file(output_path, old_content);
  channels.open_output(2, "out.txt");
  channels.close_channel(2);
  EXPECT_EQ(disk.contents(output_path), "");

  disk.add_file(output_path, old_content);
  channels.open_output(2, "out.txt");
  // 510 bytes with CR LF fill the buffer exactly, and a full buffer is held until a further byte
  // needs room. The empty line's CR is that byte: the block goes out, and CR LF stays behind until
  // the close.
  const std::string block = std::string(510, 'n') + "\r\n";
  channels.write_line(2, std::string(510, 'n'));  // 512 bytes: still held
  EXPECT_EQ(disk.contents(output_path), old_content);
  channels.write_line(2, "");  // the 513th byte
  EXPECT_EQ(disk.contents(output_path), block);
  channels.close_channel(2);
  EXPECT_EQ(disk.contents(output_path), block + "\r\n");
}

TEST_F(ChannelTest, OutputOpenCreatesAMissingFile) {
  channels.open_output(2, "out.txt");
  // The missing file is created, its handle closed, and the path opened again for writing, so a
  // failure can also come from the create, the close or the second open.
  // RefusedOpensRaiseTheirErrors has rows for these. Comparing the whole log fixes the order of
  // the calls.
  EXPECT_EQ(disk.log, (std::vector<std::string>{
                          "current drive",
                          "current directory C",
                          "open C:\\BBS\\OUT.TXT write -> refused 2",
                          "create C:\\BBS\\OUT.TXT -> 5",
                          "close 5 -> 0",
                          "open C:\\BBS\\OUT.TXT write -> 5",
                          "device 5 -> 2",
                      }));
  EXPECT_EQ(disk.contents(output_path), "");
}

// ---- channel numbers and modes ------------------------------------------------

TEST_F(ChannelTest, OutputOpenOfAPathOpenOnAnotherChannelRaises55) {
  disk.add_file(input_path, "abc");
  channels.open_input(1, "in.txt");
  // Paths are compared in full, so .\IN.TXT counts as the file that channel 1 has open. The
  // refused open leaves channel 2 free, and the input open that follows takes it.
  EXPECT_EQ(raised_error([&] { channels.open_output(2, ".\\IN.TXT"); }),
            error::file_already_open);
  EXPECT_EQ(channels.record(2), nullptr);
  // An input open makes no such test.
  channels.open_input(2, "c:\\bbs\\in.txt");
  channels.open_output(3, "out.txt");
  channels.open_input(4, "out.txt");
  EXPECT_NE(channels.record(4), nullptr);
}

TEST_F(ChannelTest, ChannelNumbersAndNames) {
  disk.add_file(input_path, "abc");
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"input on 0", [&] { channels.open_input(0, "in.txt"); }},
      {"input on 256", [&] { channels.open_input(256, "in.txt"); }},
      {"output on 0", [&] { channels.open_output(0, "out.txt"); }},
      {"output on 256", [&] { channels.open_output(256, "out.txt"); }},
      {"empty name", [&] { channels.open_input(1, ""); }},
      {"empty output name", [&] { channels.open_output(1, ""); }},
      {"at_end unopened", [&] { channels.at_end(3); }},
      {"read_line unopened", [&] { channels.read_line(3); }},
      {"write_line unopened", [&] { channels.write_line(3, "x"); }},
      {"flush unopened", [&] { channels.flush_channel(3); }},
      {"at_end on 0", [&] { channels.at_end(0); }},
  };
  for (const auto& [tag, operation] : cases)
    EXPECT_EQ(raised_error(operation), error::bad_file_name_or_number) << tag;
  EXPECT_FALSE(disk.has_file(output_path));

  // The name is made into a path before the number is looked at.
  EXPECT_EQ(raised_error([&] { channels.open_input(0, "a+b"); }),
            error::bad_file_name);
  EXPECT_EQ(raised_error([&] { channels.open_input(1, "COM1:"); }),
            error::device_unavailable);
  // 255 is the highest number accepted, and one open at a time can hold it, whichever mode the
  // second open asks for.
  channels.open_input(255, "in.txt");
  EXPECT_EQ(raised_error([&] { channels.open_input(255, "in.txt"); }),
            error::file_already_open);
  EXPECT_EQ(raised_error([&] { channels.open_output(255, "out.txt"); }),
            error::file_already_open);
}

TEST_F(ChannelTest, ClosingANumberThatIsNotOpenDoesNothing) {
  std::size_t calls = disk.log.size();
  channels.close_channel(1);
  channels.close_channel(0);
  channels.close_channel(256);
  channels.close_all_channels();
  EXPECT_EQ(disk.log.size(), calls);
}

// An output channel answers at_end with bad_file_mode but read_line with input_past_end. The last
// read shows that the refused write and the flush left channel 1 as it was.
TEST_F(ChannelTest, ModeErrors) {
  disk.add_file(input_path, "abc");
  channels.open_input(1, "in.txt");
  channels.open_output(2, "out.txt");
  EXPECT_EQ(raised_error([&] { channels.at_end(2); }), error::bad_file_mode);
  EXPECT_EQ(raised_error([&] { channels.write_line(1, "x"); }),
            error::bad_file_mode);
  EXPECT_EQ(raised_error([&] { channels.read_line(2); }), error::input_past_end);
  channels.flush_channel(1);  // nothing to write out
  EXPECT_EQ(channels.read_line(1), "abc");
}

// ---- the end of the run -------------------------------------------------------

TEST_F(ChannelTest, CloseAllChannelsWritesOutBufferedLines) {
  disk.add_file(input_path, "abc");
  channels.open_input(1, "in.txt");
  channels.open_output(2, "out.txt");
  channels.open_output(7, "other.txt");
  channels.write_line(2, "kept");
  channels.write_line(7, "too");
  channels.close_all_channels();
  EXPECT_EQ(disk.contents(output_path), "kept\r\n");
  EXPECT_EQ(disk.contents("C:\\BBS\\OTHER.TXT"), "too\r\n");
  EXPECT_EQ(channels.record(1), nullptr);
  EXPECT_EQ(channels.record(2), nullptr);
  EXPECT_EQ(channels.record(7), nullptr);
  EXPECT_EQ(disk.open_handles(), 0);
}

// The first failure ends the pass: channel 1 is written out, fails at its close and is released,
// while channel 2 keeps its buffered line for the second pass. If the record of 1 stayed, a later
// pass would meet the same channel again.
TEST_F(ChannelTest, AFailedCloseReleasesItsChannelSoASecondPassEnds) {
  channels.open_output(1, "out.txt");
  channels.open_output(2, "other.txt");
  channels.write_line(1, "first");
  channels.write_line(2, "second");
  disk.close_fault = Fault{.calls_before = 0};  // the first close only
  EXPECT_EQ(raised_error([&] { channels.close_all_channels(); }),
            error::path_file_access_error);
  EXPECT_EQ(channels.record(1), nullptr);
  EXPECT_EQ(disk.contents(output_path), "first\r\n");
  channels.close_all_channels();
  EXPECT_EQ(disk.contents("C:\\BBS\\OTHER.TXT"), "second\r\n");
  EXPECT_EQ(disk.open_handles(), 0);
}

// 600 bytes force out a block of 512, of which 300 fit. A short write releases the channel, so
// closing all channels afterwards writes nothing more; a refused or critical write inside
// write_line leaves it open instead, as fault_points says. In the second part 10 of the 14 bytes,
// CR LF included, fit at the close.
TEST_F(ChannelTest, ShortWriteReleasesTheChannelAndKeepsWhatWasWritten) {
  disk.capacity = 300;
  channels.open_output(2, "out.txt");
  EXPECT_EQ(raised_error([&] { channels.write_line(2, std::string(600, 'w')); }),
            error::disk_full);
  EXPECT_EQ(channels.record(2), nullptr);
  EXPECT_EQ(disk.open_handles(), 0);
  EXPECT_EQ(disk.contents(output_path), std::string(300, 'w'));
  int writes = disk.calls("write");
  channels.close_all_channels();
  EXPECT_EQ(disk.calls("write"), writes);

  Rig at_close;
  at_close.disk.capacity = 10;
  at_close.channels.open_output(2, "out.txt");
  at_close.channels.write_line(2, "hello world!");
  EXPECT_EQ(raised_error([&] { at_close.channels.close_channel(2); }),
            error::disk_full);
  EXPECT_EQ(at_close.channels.record(2), nullptr);
  EXPECT_EQ(at_close.disk.contents(output_path), "hello worl");
}

// A host may hold writes back: the close commits them before it closes, and
// what the commit meets is raised there, with the channel released.
TEST_F(ChannelTest, CloseCommitsHeldWritesAndRaisesWhatTheCommitMeets) {
  channels.open_output(2, "out.txt");
  channels.write_line(2, "abc");
  channels.close_channel(2);
  std::vector<std::string> tail(disk.log.end() - 4, disk.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"write 5 0 -> 0", "write 5 5 -> 5", "commit 5 -> 0",
                                            "close 5 -> 0"}));
  struct Case { const char* what; DosReply reply; RuntimeError expected; };
  // A commit that went well answers 0. An answer of 3, though not a refusal, means that held bytes
  // did not fit and becomes disk_full; refusals and critical errors become the errors for their
  // codes.
  const Case cases[] = {
      {"held bytes did not fit", DosReply::ok(3), error::disk_full},
      {"refused", DosReply::refusal(dos_error::access_denied), error::path_file_access_error},
      {"write fault", DosReply::critical_error(critical_error::write_fault), error::device_fault},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.disk.commit_fault = Fault{.reply = c.reply};
    rig.channels.open_output(2, "out.txt");
    rig.channels.write_line(2, "abc");
    EXPECT_EQ(raised_error([&] { rig.channels.close_channel(2); }), c.expected) << c.what;
    EXPECT_EQ(rig.channels.record(2), nullptr) << c.what;
    EXPECT_EQ(rig.disk.open_handles(), 0) << c.what;
  }
}

// ---- DOS refusals and critical errors ------------------------------------------

struct OpenCase {
  const char* tag;
  bool output;
  const char* name;
  std::function<void(FakeMachine&)> arrange;
  RuntimeError expected;
};

TEST_F(ChannelTest, RefusedOpensRaiseTheirErrors) {
  auto refuse_opens = [](std::deque<std::optional<Refusal>> opens) {
    return [opens](FakeMachine& m) { m.disk.faults_of(input_path).opens = opens; };
  };
  // The list is used up one entry per open of that path. An unset entry lets that open go its
  // normal way: for new.txt the first open finds no file, the create follows, and the refusal in
  // the second entry meets the reopening.
  auto refuse_new_opens = [](std::deque<std::optional<Refusal>> opens) {
    return [opens](FakeMachine& m) {
      m.disk.faults_of("C:\\BBS\\NEW.TXT").opens = opens;
    };
  };
  auto refuse_create = [](Refusal refusal) {
    return [refusal](FakeMachine& m) {
      m.disk.faults_of("C:\\BBS\\NEW.TXT").create = refusal;
    };
  };
  // Sets version 2.10 and then applies another arrangement. DOS 2 has no extended error, so there
  // a sharing refusal looks like a plain refusal with code 5.
  auto on_dos_2 = [](std::function<void(FakeMachine&)> arrange) {
    return [arrange](FakeMachine& m) {
      m.version = {2, 10};
      arrange(m);
    };
  };
  auto nothing = [](FakeMachine&) {};
  // The first number is the code the call returns, the second what the extended error gives
  // afterwards. These three return 5, so the second number alone tells them apart.
  const Refusal denied{5, 0x05}, sharing{5, 0x20}, locking{5, 0x21};
  // The same refusal gives different errors by step and mode: having no free handle is
  // file_not_found for input and too_many_files for output, and a sharing refusal is
  // permission_denied at an open but path_file_access_error at the create. A create denied on DOS
  // 2 gives the same error as a full directory.
  const std::vector<OpenCase> cases = {
      {"input: no file", false, "none.txt", nothing, error::file_not_found},
      {"input: no directory", false, "nodir\\in.txt", nothing,
       error::path_not_found},
      {"input: wildcard directory", false, "x*\\in.txt", nothing,
       error::path_not_found},
      {"input: denied", false, "in.txt", refuse_opens({denied}),
       error::path_file_access_error},
      {"input: sharing", false, "in.txt", refuse_opens({sharing}),
       error::permission_denied},
      {"input: locking", false, "in.txt", refuse_opens({locking}),
       error::permission_denied},
      {"input: sharing on DOS 2", false, "in.txt",
       on_dos_2(refuse_opens({sharing})), error::path_file_access_error},
      {"input: no free handle", false, "in.txt",
       [](FakeMachine& m) { m.disk.handle_limit = 0; }, error::file_not_found},
      {"input: other code", false, "in.txt", refuse_opens({Refusal{12, 0}}),
       error::file_not_found},
      {"output: no directory", true, "nodir\\out.txt", nothing,
       error::path_not_found},
      {"output: read-only file", true, "in.txt",
       [](FakeMachine& m) { m.disk.files[FakeDisk::key(input_path)].read_only = true; },
       error::path_file_access_error},
      {"output: sharing", true, "in.txt", refuse_opens({sharing}),
       error::permission_denied},
      {"output: no free handle", true, "in.txt",
       [](FakeMachine& m) { m.disk.handle_limit = 0; }, error::too_many_files},
      {"output: other code", true, "in.txt", refuse_opens({Refusal{12, 0}}),
       error::too_many_files},
      {"create: directory full", true, "new.txt",
       refuse_create({5, extended_error::no_directory_entry}),
       error::too_many_files},
      {"create: denied", true, "new.txt", refuse_create(denied),
       error::path_file_access_error},
      {"create: sharing", true, "new.txt", refuse_create(sharing),
       error::path_file_access_error},
      {"create: denied on DOS 2", true, "new.txt",
       on_dos_2(refuse_create(denied)), error::too_many_files},
      {"create: no file", true, "new.txt", refuse_create({2, 2}),
       error::file_not_found},
      {"create: no path", true, "new.txt", refuse_create({3, 3}),
       error::too_many_files},
      {"create: no handle", true, "new.txt", refuse_create({4, 4}),
       error::too_many_files},
      {"second open: no file", true, "new.txt",
       refuse_new_opens({std::nullopt, Refusal{2, 2}}), error::file_not_found},
      {"second open: denied", true, "new.txt",
       refuse_new_opens({std::nullopt, denied}), error::path_file_access_error},
      {"second open: sharing", true, "new.txt",
       refuse_new_opens({std::nullopt, sharing}), error::permission_denied},
      {"second open: no path", true, "new.txt",
       refuse_new_opens({std::nullopt, Refusal{3, 3}}), error::too_many_files},
      {"second open: no handle", true, "new.txt",
       refuse_new_opens({std::nullopt, Refusal{4, 4}}), error::too_many_files},
      {"close after the create", true, "new.txt",
       [](FakeMachine& m) { m.disk.close_fault = Fault{}; },
       error::path_file_access_error},
  };
  for (const OpenCase& c : cases) {
    Rig rig;
    rig.disk.add_file(input_path, "abc");
    c.arrange(rig.machine);
    RuntimeError raised = raised_error([&] {
      if (c.output)
        rig.channels.open_output(2, c.name);
      else
        rig.channels.open_input(2, c.name);
    });
    EXPECT_EQ(raised, c.expected) << c.tag;
    EXPECT_EQ(rig.channels.record(2), nullptr) << c.tag;
    EXPECT_EQ(rig.disk.open_handles(), 0) << c.tag;
    // In these rows the create had succeeded before the failure, and the new file stays on the
    // disk, empty; it is not deleted again.
    if (std::string_view(c.tag).starts_with("second") ||
        std::string_view(c.tag).starts_with("close")) {
      EXPECT_EQ(rig.disk.contents("C:\\BBS\\NEW.TXT"), "") << c.tag;
    }
    if (rig.machine.version.major < 3) {
      EXPECT_EQ(rig.disk.calls("extended"), 0) << c.tag;
    }
  }
}

// Where a fault meets the channel layer: the arrangement before it, and
// the operation that meets it.
struct FaultPoint {
  const char* tag;
  // A pointer to member names which of the disk's faults to set, so check_failures can set it on
  // the disk of a new Rig for each case.
  std::optional<Fault> FakeDisk::*fault;
  std::function<void(Channels&)> arrange;
  std::function<void(Channels&)> operation;
  Channel channel;
  // True where a refusal or critical error leaves the channel in use, as in at_end and write_line.
  // Failed opens leave no channel, and failed closes release theirs.
  bool channel_stays_open;
};

std::vector<FaultPoint> fault_points() {
  auto nothing = [](Channels&) {};
  return {
      {"open", &FakeDisk::open_fault, nothing,
       [](Channels& c) { c.open_input(1, "in.txt"); }, 1, false},
      {"create", &FakeDisk::create_fault, nothing,
       [](Channels& c) { c.open_output(2, "new.txt"); }, 2, false},
      {"device information", &FakeDisk::device_information_fault, nothing,
       [](Channels& c) { c.open_input(1, "in.txt"); }, 1, false},
      {"read", &FakeDisk::read_fault,
       [](Channels& c) { c.open_input(1, "in.txt"); },
       [](Channels& c) { c.at_end(1); }, 1, true},
      {"write in write_line", &FakeDisk::write_fault,
       [](Channels& c) {
         c.open_output(2, "out.txt");
         // 510 bytes and CR LF fill the buffer without a write, so the next line makes the first
         // write, which is the one the fault waits for.
         c.write_line(2, std::string(510, 'w'));
       },
       [](Channels& c) { c.write_line(2, "x"); }, 2, true},
      {"write at the close", &FakeDisk::write_fault,
       [](Channels& c) {
         c.open_output(2, "out.txt");
         c.write_line(2, "x");
       },
       [](Channels& c) { c.close_channel(2); }, 2, false},
      {"close", &FakeDisk::close_fault,
       [](Channels& c) { c.open_input(1, "in.txt"); },
       [](Channels& c) { c.close_channel(1); }, 1, false},
  };
}

struct FailureCase {
  const char* tag;
  DosReply reply;
  std::uint16_t extended;
  std::uint8_t dos_major;
  RuntimeError expected;
};

void check_failures(const std::vector<FailureCase>& cases,
                    const std::vector<FaultPoint>& points) {
  // Each point is run with each case on a new Rig. The version is set before the arrangement and
  // the fault after it, so that the preparing calls succeed and the operation meets the fault at
  // its first matching call.
  for (const FaultPoint& point : points) {
    for (const FailureCase& c : cases) {
      Rig rig;
      rig.disk.add_file(input_path, "abc\r\n");
      rig.machine.version.major = c.dos_major;
      point.arrange(rig.channels);
      rig.disk.*point.fault = Fault{0, c.reply, c.extended};
      RuntimeError raised = raised_error([&] { point.operation(rig.channels); });
      EXPECT_EQ(raised, c.expected) << point.tag << ", " << c.tag;
      EXPECT_EQ(rig.channels.record(point.channel) != nullptr,
                point.channel_stays_open)
          << point.tag << ", " << c.tag;
      bool write_protected = c.reply.kind == DosReply::Kind::critical &&
                             c.reply.code == critical_error::write_protected;
      // A write-protected disk makes the layer reset the disk once; the other errors cause no
      // reset.
      EXPECT_EQ(rig.disk.calls("reset"), write_protected ? 1 : 0)
          << point.tag << ", " << c.tag;
      if (c.dos_major < 3) {
        EXPECT_EQ(rig.disk.calls("extended"), 0) << point.tag << ", " << c.tag;
      }
    }
  }
}

TEST_F(ChannelTest, CriticalErrorsRaiseByTheirCode) {
  using critical = DosReply;
  // An extended code of 0x20 or 0x21 outranks the critical code: 0x0A with 0x1D is device_fault,
  // with 0x20 it is permission_denied, and on DOS 2 it is device_fault again. Code 0x02 depends on
  // the flag for a device: disk_not_ready without it, device_timeout with it.
  const std::vector<FailureCase> cases = {
      {"write-protected", critical::critical_error(0x00), 0x13, 5,
       error::permission_denied},
      {"unknown unit", critical::critical_error(0x01), 0x14, 5,
       error::device_unavailable},
      {"out of paper", critical::critical_error(0x09, true), 0x1C, 5,
       error::out_of_paper},
      {"write fault", critical::critical_error(0x0A), 0x1D, 5,
       error::device_fault},
      {"disk not ready", critical::critical_error(0x02), 0x15, 5,
       error::disk_not_ready},
      {"device not ready", critical::critical_error(0x02, true), 0x15, 5,
       error::device_timeout},
      {"unknown media", critical::critical_error(0x07), 0x1A, 5,
       error::disk_media_error},
      {"read fault", critical::critical_error(0x0B), 0x1E, 5,
       error::device_io_error},
      {"general failure", critical::critical_error(0x0C), 0x1F, 5,
       error::device_io_error},
      {"sharing violation", critical::critical_error(0x0A), 0x20, 5,
       error::permission_denied},
      {"lock violation", critical::critical_error(0x02), 0x21, 5,
       error::permission_denied},
      {"sharing code on DOS 2", critical::critical_error(0x0A), 0x20, 2,
       error::device_fault},
  };
  check_failures(cases, fault_points());
}

TEST_F(ChannelTest, RefusedReadsWritesAndClosesRaise70Or75) {
  // Opens and creates are left out because their refusals follow rules of their own, tested in
  // RefusedOpensRaiseTheirErrors. The remaining points, the device information call among them,
  // share one set of expected errors.
  std::vector<FaultPoint> points;
  for (const FaultPoint& point : fault_points())
    if (point.fault != &FakeDisk::open_fault && point.fault != &FakeDisk::create_fault)
      points.push_back(point);
  const std::vector<FailureCase> cases = {
      {"denied", DosReply::refusal(5), 0x05, 5, error::path_file_access_error},
      {"bad handle", DosReply::refusal(6), 0x06, 5, error::path_file_access_error},
      {"sharing violation", DosReply::refusal(5), 0x20, 5, error::permission_denied},
      {"lock violation", DosReply::refusal(33), 0x21, 5, error::permission_denied},
      {"sharing code on DOS 2", DosReply::refusal(5), 0x20, 2,
       error::path_file_access_error},
  };
  check_failures(cases, points);
}

TEST_F(ChannelTest, ErrorsNameTheCallersSite) {
  disk.add_file(input_path, "abc");
  // The 3 bytes of in.txt already use the whole capacity, so the write in the last row has no room
  // and comes out short.
  disk.capacity = 3;
  channels.open_input(1, "in.txt");
  channels.open_output(2, "out.txt");
  disk.read_fault = Fault{0, DosReply::critical_error(0x02)};
  const std::vector<std::pair<const char*, std::function<void(CallSite)>>> cases = {
      {"refused open", [&](CallSite s) { channels.open_input(3, "none", s); }},
      {"bad name", [&](CallSite s) { channels.open_output(3, "a+b", s); }},
      {"critical read", [&](CallSite s) { channels.at_end(1, s); }},
      {"short write", [&](CallSite s) {
         channels.write_line(2, std::string(600, 'x'), s);
       }},
  };
  for (const auto& [tag, operation] : cases) {
    CallSite site = CallSite::current();
    try {
      operation(site);
      ADD_FAILURE() << tag << ": nothing raised";
    } catch (const RunTimeErrorRaised& raised) {
      EXPECT_EQ(raised.where(), CodeLocation::of(site)) << tag;
    }
  }
}

// ---- character devices -----------------------------------------------------------

TEST_F(ChannelTest, DeviceInputComesAByteAtATimeWithCtrlZOrdinary) {
  for (Byte b : std::string_view("ab\x1A\r\ncd")) disk.device("CON").input.push_back(b);
  channels.open_input(1, "con");
  ASSERT_NE(channels.record(1), nullptr);
  EXPECT_TRUE(channels.record(1)->character_device);
  // Opening a device also switches it to raw mode; if that fails the open fails, as
  // RefusedRawModeRaises57 shows.
  EXPECT_TRUE(disk.device("CON").raw);
  std::vector<std::string> lines;
  while (!channels.at_end(1)) lines.push_back(channels.read_line(1));
  EXPECT_EQ(lines, (std::vector<std::string>{"ab\x1A", "cd"}));
  EXPECT_EQ(disk.calls("read"), 8);  // seven bytes and the end
  for (const std::string& line : disk.log)
    if (line.starts_with("read")) {
      EXPECT_TRUE(line.starts_with("read 5 1 ")) << line;
    }
}

TEST_F(ChannelTest, DeviceOutputDropsCtrlZAndIsWrittenAfterEachLine) {
  disk.device("CON");
  // The path names the device CON in spite of its directory and extension.
  channels.open_output(2, "c:\\bbs\\con.txt");
  channels.write_line(2, "x\x1Ay");
  EXPECT_EQ(disk.device("CON").output, "xy\r\n");  // before any close
  EXPECT_EQ(disk.calls("write"), 4);  // no cut, one byte per write
  channels.close_channel(2);
  EXPECT_EQ(disk.device("CON").output, "xy\r\n");
  // Two channels may write to one device.
  channels.open_output(1, "con");
  channels.open_output(2, "con");
}

TEST_F(ChannelTest, RefusedRawModeRaises57) {
  // The device opens but then refuses raw mode, so the handle has to be closed again and no record
  // kept. A refusal becomes device_io_error, while a critical error goes by its code, here to
  // device_timeout.
  disk.device("CON").raw_mode_failure = DosReply::refusal(5);
  EXPECT_EQ(raised_error([&] { channels.open_input(1, "con"); }),
            error::device_io_error);
  EXPECT_EQ(channels.record(1), nullptr);
  EXPECT_EQ(disk.open_handles(), 0);
  disk.device("CON").raw_mode_failure = DosReply::critical_error(0x02, true);
  EXPECT_EQ(raised_error([&] { channels.open_output(1, "con"); }),
            error::device_timeout);
  EXPECT_EQ(channels.record(1), nullptr);
}

// ---- the fake disk's own contract -------------------------------------------------

TEST(FakeDiskTest, FilesHandlesAndFaults) {
  // The steps build on one another: handles, file sizes, the read count and the capacity carry
  // over, so a line put in between can change what later lines expect.
  FakeDisk disk;
  disk.add_file("c:/bbs/abcdefgh.ijk", "0123456789");
  EXPECT_TRUE(disk.has_file("C:\\BBS\\ABCDEFGH.IJKL"));  // compared at 8.3
  EXPECT_TRUE(disk.has_file("C:\\BBS\\abcdefgh.ijk "));
  EXPECT_EQ(disk.open_file("C:\\BBS\\X", Access::read_only).code, 2);
  EXPECT_EQ(disk.open_file("C:\\NONE\\X", Access::read_only).code, 3);
  EXPECT_EQ(disk.open_file("D:\\X", Access::read_only).code, 3);
  EXPECT_EQ(disk.current_directory('D'), std::nullopt);

  DosReply opened = disk.open_file("C:\\BBS\\ABCDEFGH.IJK", Access::read_only);
  ASSERT_TRUE(opened.done());
  Handle handle = static_cast<Handle>(opened.value);
  EXPECT_EQ(handle, 5);
  std::array<Byte, 4> buffer{};
  EXPECT_EQ(disk.read_file(handle, buffer).value, 4u);
  EXPECT_EQ(disk.read_file(handle, buffer).value, 4u);
  EXPECT_EQ(disk.read_file(handle, buffer).value, 2u);
  EXPECT_EQ(disk.read_file(handle, buffer).value, 0u);  // past the end: 0
  EXPECT_EQ(disk.write_file(handle, buffer).code, 5);   // opened for reading
  EXPECT_EQ(disk.extended_error(), 5);

  DosReply created = disk.create_file("C:\\BBS\\NEW");
  Handle out = static_cast<Handle>(created.value);
  EXPECT_EQ(out, 6);
  const Byte bytes[] = {'a', 'b', 'c'};
  disk.write_file(out, bytes);
  disk.close_file(out);
  opened = disk.open_file("C:\\BBS\\NEW", Access::write_only);
  out = static_cast<Handle>(opened.value);
  EXPECT_EQ(out, 6);  // the lowest free handle again
  disk.write_file(out, std::span<const Byte>(bytes, 1));
  // The pointer stands at 1 after the single a, so cutting there removes the old bc.
  disk.write_file(out, {});  // cuts at the pointer
  EXPECT_EQ(disk.contents("C:\\BBS\\NEW"), "a");

  // The capacity counts the bytes of both files: 10 in ABCDEFGH.IJK and 1 in NEW leave room for
  // one of the three.
  disk.capacity = 12;
  EXPECT_EQ(disk.write_file(out, bytes).value, 1u);  // 11 bytes were there
  // The 1 lets one read through before the fault strikes. The failed read still counts in the log,
  // which makes seven with the four above.
  disk.read_fault = Fault{1, DosReply::critical_error(0x0B), 0x1E};
  EXPECT_TRUE(disk.read_file(handle, buffer).done());
  EXPECT_EQ(disk.read_file(handle, buffer).kind, DosReply::Kind::critical);
  EXPECT_EQ(disk.extended_error(), 0x1E);
  EXPECT_TRUE(disk.read_file(handle, buffer).done());  // transient
  EXPECT_EQ(disk.calls("read"), 7);
  EXPECT_EQ(disk.rename_file("C:\\BBS\\NEW", "C:\\BBS\\ABCDEFGH.IJK").code, 5);
  // NEW still has an open handle here; the fake disk renames and deletes it all the same.
  EXPECT_TRUE(disk.rename_file("C:\\BBS\\NEW", "C:\\BBS\\OLD").done());
  EXPECT_TRUE(disk.delete_file("C:\\BBS\\OLD").done());
  EXPECT_EQ(disk.delete_file("C:\\BBS\\OLD").code, 2);

  DosVersion old_dos{2, 10};
  // Up to here no version was set and extended codes were given; through this pointer the disk now
  // answers as DOS 2 would.
  disk.machine_version = &old_dos;
  EXPECT_EQ(disk.extended_error(), 0);  // no function 59h before DOS 3
}

}  // namespace
}  // namespace quorvel
