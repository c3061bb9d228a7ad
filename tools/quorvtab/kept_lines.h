#pragma once
// Lines of the table kept with their numbers, in order, in one byte buffer
// that holds little more than their texts: a table of short lines that
// are not records (ten million line ends) must not take many times its
// size. Each entry is a head (the text's length and two marks), the gap
// to its line number where it is not the next line, the count of lines
// that repeat it where equal lines follow one another, and the text; the
// numbers are written seven bits a byte. A line of up to 31 bytes takes
// no more than it took in the table with its line end, a longer one a
// byte or two more, a gap a few bytes for lines kept elsewhere (records,
// of 31 bytes at least), and a run of equal lines a few bytes in all.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::quorvtab {

class KeptLines {
 public:
  // Room for the bytes at once, taken when the first line comes: pages not
  // written take no memory, and nothing is copied as the lines grow.
  void expect_bytes(std::uint64_t bytes) { expected_ = bytes; }
  // A line after all those added before (a higher number).
  void add(std::size_t line, std::string_view text);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::size_t last_line() const { return last_line_; }
  // The bytes the lines take here.
  std::size_t bytes_held() const { return bytes_.size(); }

  // Calls each(first line, count, text) for every run of equal lines that
  // follow one another, in order; the text lasts while the lines are kept.
  template <class Each>
  void for_each_run(Each&& each) const {
    std::size_t at = 0, line = 0;
    while (at < bytes_.size()) {
      const std::uint64_t head = number_at(at);
      const std::size_t length = static_cast<std::size_t>(head >> 2);
      line += (head & gap_mark) ? static_cast<std::size_t>(number_at(at)) + 2 : 1;
      const std::size_t count = (head & run_mark) ? static_cast<std::size_t>(number_at(at)) + 2 : 1;
      each(line, count, std::string_view(bytes_).substr(at, length));
      at += length;
      line += count - 1;
    }
  }
  // Calls each(line, text) for every line, in order.
  template <class Each>
  void for_each(Each&& each) const {
    for_each_run([&](std::size_t first, std::size_t count, std::string_view text) {
      for (std::size_t line = first; line < first + count; ++line) each(line, text);
    });
  }

 private:
  static constexpr std::uint64_t gap_mark = 1, run_mark = 2;
  void append_number(std::uint64_t value);
  std::uint64_t number_at(std::size_t& at) const;
  void append_entry(std::size_t gap, std::size_t count, std::string_view text);

  std::string bytes_;
  std::uint64_t expected_ = 0;
  std::size_t count_ = 0;
  std::size_t last_line_ = 0;
  // The last entry, which a repeat of its text extends.
  std::size_t last_entry_ = 0, last_gap_ = 0, last_count_ = 0, last_text_ = 0;
};

}  // namespace quorvel::quorvtab
