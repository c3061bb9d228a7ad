#pragma once
// The ratio table as the sysop's tool reads it: every line as the door
// reads it (Channels::read_line), numbered from 1, and each line in the
// shape of a ratio record (has_record_shape) taken for a caller's record,
// with its figures read by the run-time's number parser, as the door reads
// numbers. Every other line is kept apart, in its place.
//
// A record here is a view of its line: it lasts as long as the line's text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::quorvtab {

// The record's figures in the order the record holds them.
enum class Figure : std::size_t { per_hundred, per_message, messages, calls };
inline constexpr std::size_t figure_count = 4;

struct Record {
  std::size_t line = 0;    // 1-based
  std::string_view text;   // the whole line, as read
  std::string_view name;   // the name field without its trailing blanks
  // The figures' texts as the record holds them.
  std::array<std::string_view, figure_count> texts;

  std::string_view text_of(Figure figure) const {
    return texts[static_cast<std::size_t>(figure)];
  }
};

// The record a line stands for, or nothing for a line that is not in the
// shape of a ratio record.
std::optional<Record> record_of(std::size_t line, std::string_view text);

// A figure's text read as the door reads numbers; NaN for one that cannot
// be read at all (beyond the range of a double, a bad type mark).
double figure_value(std::string_view text);

// The record's figure: nothing where its text cannot be read, and no calls
// per message for a caller with no messages (the door writes 0 there for
// want of a figure, and such a caller is no keener a poster than any).
std::optional<double> record_figure(const Record& record, Figure figure);

// A Ctrl-Z that ends the table before the file's end: the door reads
// nothing from it on, and its next update of the table keeps nothing of it.
struct EndMark {
  bool found = false;
  std::size_t line = 0;           // the line it stands in, 1-based
  std::uint64_t bytes_after = 0;  // from it (not counted) to the file's end
};

struct TableLine {
  std::size_t line = 0;  // 1-based
  std::string text;
};

}  // namespace quorvel::quorvtab
