#pragma once
// Runs format_number against the exact reference over many bit patterns,
// spread over every core: either every finite single-precision pattern or a
// fixed sample of them.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "runtime/number_format.h"
#include "tests/tools/number_text_reference.h"

namespace quorvel::sweep {

struct Difference {
  std::uint32_t bits;
  std::string produced;
  std::string expected;
};

struct Report {
  std::uint64_t checked = 0;
  std::uint64_t differed = 0;
  std::vector<Difference> first_differences;  // lowest patterns first
};

inline constexpr std::size_t differences_kept = 10;

inline bool is_finite_pattern(std::uint32_t bits) {
  return (bits & 0x7F800000) != 0x7F800000;
}

inline void check_one(std::uint32_t bits, Report& report) {
  if (!is_finite_pattern(bits)) return;
  ++report.checked;
  std::string produced = format_number(std::bit_cast<float>(bits));
  std::string expected = reference::number_text(bits);
  if (produced == expected) return;
  ++report.differed;
  if (report.first_differences.size() < differences_kept)
    report.first_differences.push_back(
        {bits, std::move(produced), std::move(expected)});
}

inline void merge(Report& into, const Report& part) {
  into.checked += part.checked;
  into.differed += part.differed;
  into.first_differences.insert(into.first_differences.end(),
                                part.first_differences.begin(),
                                part.first_differences.end());
  std::sort(
      into.first_differences.begin(), into.first_differences.end(),
      [](const Difference& a, const Difference& b) { return a.bits < b.bits; });
  if (into.first_differences.size() > differences_kept)
    into.first_differences.resize(differences_kept);
}

// Calls check_block(first, last, report) for blocks [first, last) of
// [0, count), handed out to one thread per core.
template <typename CheckBlock>
Report run_in_blocks(std::uint64_t count, std::uint64_t block_size,
                     CheckBlock check_block) {
  std::atomic<std::uint64_t> next_block{0};
  std::mutex merge_lock;
  Report total;
  auto worker = [&] {
    Report mine;
    for (;;) {
      const std::uint64_t first = next_block.fetch_add(1) * block_size;
      if (first >= count) break;
      check_block(first, std::min(first + block_size, count), mine);
    }
    std::lock_guard lock(merge_lock);
    merge(total, mine);
  };
  const unsigned thread_count =
      std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> threads;
  for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back(worker);
  threads.clear();  // joins
  return total;
}

inline Report check_every_pattern() {
  constexpr std::uint64_t pattern_count = std::uint64_t{1} << 32;
  return run_in_blocks(pattern_count, std::uint64_t{1} << 20,
                       [](std::uint64_t first, std::uint64_t last, Report& r) {
                         for (std::uint64_t bits = first; bits < last; ++bits)
                           check_one(static_cast<std::uint32_t>(bits), r);
                       });
}

inline Report check_patterns(std::span<const std::uint32_t> patterns) {
  return run_in_blocks(
      patterns.size(), 4096,
      [patterns](std::uint64_t first, std::uint64_t last, Report& r) {
        for (std::uint64_t i = first; i < last; ++i) check_one(patterns[i], r);
      });
}

// Every 4099th pattern, and in both signs every power of two and the two
// values on either side of the single-precision value nearest every power
// of ten, where the digits and the form change.
inline std::vector<std::uint32_t> sample_patterns() {
  std::vector<std::uint32_t> patterns;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4099)
    patterns.push_back(static_cast<std::uint32_t>(bits));

  std::vector<std::uint32_t> magnitudes;
  for (int power = -149; power <= 127; ++power)
    magnitudes.push_back(std::bit_cast<std::uint32_t>(std::ldexp(1.0f, power)));
  for (int power = -45; power <= 38; ++power) {
    const auto nearest = std::bit_cast<std::uint32_t>(
        static_cast<float>(std::pow(10.0L, power)));
    // Magnitudes are ordered like their patterns, so neighbours are +-1.
    for (std::uint32_t bits = nearest - std::min(nearest, 2u);
         bits <= nearest + 2; ++bits)
      if (is_finite_pattern(bits)) magnitudes.push_back(bits);
  }
  for (std::uint32_t magnitude : magnitudes) {
    patterns.push_back(magnitude);
    patterns.push_back(magnitude | 0x80000000u);
  }
  return patterns;
}

}  // namespace quorvel::sweep
