#pragma once
// The ratio table as the sysop's tool reads it: every line as the door
// reads it (Channels::read_line), numbered from 1, and each line in the
// shape of a ratio record (has_record_shape) taken for a caller's record,
// with its figures read by the run-time's number parser, as the door reads
// numbers. Every other line is kept apart, in its place.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/channels.h"

namespace quorvel::quorvtab {

// The record's figures in the order the record holds them.
enum class Figure : std::size_t { per_hundred, per_message, messages, calls };
inline constexpr std::size_t figure_count = 4;

struct CallerRecord {
  std::size_t line = 0;  // 1-based
  std::string text;      // the whole line, as read
  std::string name;      // the name field without its trailing blanks
  // The figures' texts as the record holds them, and their values as the
  // door reads them; a value that cannot be read (beyond the range of a
  // double) is NaN.
  std::array<std::string, figure_count> texts;
  std::array<double, figure_count> values{};

  const std::string& text_of(Figure figure) const {
    return texts[static_cast<std::size_t>(figure)];
  }
  double value_of(Figure figure) const { return values[static_cast<std::size_t>(figure)]; }
};

struct TableLine {
  std::size_t line = 0;  // 1-based
  std::string text;
};

struct TableView {
  std::vector<CallerRecord> records;
  std::vector<TableLine> other_lines;
};

// The record a line in the record shape stands for.
CallerRecord caller_record(std::size_t line, std::string_view text);

// Every line of the file open for input on the channel, up to its end.
std::vector<TableLine> read_lines(Channels& channels, Channel channel);

// The lines sorted into records and others.
TableView view_of(const std::vector<TableLine>& lines);

}  // namespace quorvel::quorvtab
