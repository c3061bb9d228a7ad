#pragma once
// Fuzz targets. Each takes one input of arbitrary bytes, runs a part of the
// door on the fake machine and answers what went wrong, if anything: a
// crash is a finding too, and so is whatever the sanitizers catch.
// libFuzzer drives them (libfuzzer_main.cpp, `make fuzz`); the test suite
// replays the seed corpus in fuzz/corpus/<name>/ through them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fuzz {

using Input = std::span<const std::uint8_t>;
using Finding = std::optional<std::string>;

// First byte: the most bytes one read may deliver (0: as many as asked);
// the rest: a file, read line by line on a channel. The lines must be the
// lines of lines_read, or error 5 for a line over 32,766 bytes.
Finding read_line(Input input);
// The input as a text: parse_number raises nothing but 6 or 13, gives a
// finite value and never -0, skips leading blanks, and reads a plain
// decimal to within one unit in the last place.
Finding parse_number(Input input);
// The input as a file name: canonical_path gives error 64 or 68, or a full
// DOS path in upper case, of 8.3 components (8.4 behind a dot put in), at
// most 129 characters, that is its own full path.
Finding canonical_path(Input input);
// Two bytes choose a failure to inject, two more the drop file's length;
// then the drop file and the old table. The whole run either ends with a
// numbered error and leaves the table whole (the old table in quorv.dat;
// after the delete the new one in quorv.tmp; once the new table was put in
// place, by a rename or the checked replacement, the new one in
// quorv.dat), or ends with status 0 and
// a new table that is the old one's lines up to any Ctrl-Z, in order, each
// unchanged or replaced by the caller's record, plus at most one record
// appended.
Finding whole_run(Input input);
#if !defined(_WIN32)
// The input as a compiled terminal description, and as one capability of
// the parameter language (both are what TERMINFO may hand the door): the
// reader refuses it with a reason, or gives strings that lie in the file;
// every capability, at the screen's parameters and at the extremes of 32
// bits, sends at most a use's bound or breaks a named bound and sends
// nothing; and every screen operation of controls made from it stays
// within what its capabilities and plain fallbacks may send. Also as what
// a terminal sends the door: it falls into whole pieces.
Finding terminal(Input input);
#endif

struct Target {
  const char* name;
  Finding (*run)(Input);
};

inline constexpr Target targets[] = {
    {"read_line", read_line},
    {"parse_number", parse_number},
    {"canonical_path", canonical_path},
    {"whole_run", whole_run},
#if !defined(_WIN32)
    {"terminal", terminal},
#endif
};

// The lines of a file as the channels read them, by the plain rules: the
// data ends at the first Ctrl-Z; CR, CR LF and a lone LF end a line; NUL
// bytes are dropped; the last line needs no line end. Nothing when a line
// is longer than 32,766 bytes.
std::optional<std::vector<std::string>> lines_read(std::string_view bytes);

}  // namespace quorvel::fuzz
