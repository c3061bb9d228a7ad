// The other lines of the table as the tool keeps them for list and check:
// each comes back with its number and its bytes, and ten million short
// lines take no more memory than the table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quorvtab/kept_lines.h"

namespace quorvel::quorvtab {
namespace {

struct Line {
  std::size_t number;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> kept_again(const KeptLines& kept) {
  std::vector<Line> lines;
  kept.for_each([&](std::size_t number, std::string_view text) { lines.push_back({number, std::string(text)}); });
  return lines;
}

TEST(KeptLines, EveryLineComesBackWithItsNumberAndBytes) {
  const std::string long_line(32766, 'x');
  const std::vector<Line> lines = {
      {1, ""},          {2, ""},           {3, ""},            {5, "a"},       {6, "a"},
      {7, "b"},         {8, ""},           {9, "a"},           {200, "gap"},   {201, "gap"},
      {70000, "far"},   {70001, long_line}, {70002, long_line}, {70003, long_line + "y"},
      {(std::size_t{1} << 40) + 3, std::string("\0\x1a\xff", 3)},
  };
  KeptLines kept;
  for (const Line& line : lines) kept.add(line.number, line.text);
  EXPECT_EQ(kept_again(kept), lines);
  EXPECT_EQ(kept.size(), lines.size());
  EXPECT_EQ(kept.last_line(), lines.back().number);

  std::vector<std::pair<std::size_t, std::size_t>> runs;
  kept.for_each_run([&](std::size_t first, std::size_t count, std::string_view) { runs.emplace_back(first, count); });
  EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::size_t>>{
                      {1, 3}, {5, 2}, {7, 1}, {8, 1}, {9, 1}, {200, 2}, {70000, 1}, {70001, 2},
                      {70003, 1}, {(std::size_t{1} << 40) + 3, 1}}));
}

// A run of equal lines is one entry, and lines of their own take no more
// than they took in the table with their line ends.
TEST(KeptLines, ShortLinesTakeNoMoreThanTheTable) {
  KeptLines blank;
  for (std::size_t line = 1; line <= 10'000'000; ++line) blank.add(line, "");
  EXPECT_LE(blank.bytes_held(), 8u);
  EXPECT_EQ(blank.size(), 10'000'000u);

  KeptLines alternating;
  std::size_t table_bytes = 0;
  for (std::size_t line = 1; line <= 100'000; ++line) {
    const std::string text = line % 2 ? "" : std::string(line % 31, 'z');
    alternating.add(line, text);
    table_bytes += text.size() + 1;
  }
  EXPECT_LE(alternating.bytes_held(), table_bytes);
}

}  // namespace
}  // namespace quorvel::quorvtab
