// How fast the figures' integer arithmetic is beside the x87's own 80-bit
// floating point (on x86 and x86-64; elsewhere only the integer arithmetic
// is timed). Each operation runs over a fixed set of operand pairs: whole
// counts as a drop file holds them, and single-precision values from the
// whole range. "figures" is the door's whole computation for one caller:
// both counts converted, calls / messages stored as single, and
// round_down(messages * 100 / calls) stored as single.

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "runtime/arithmetic.h"
#include "tests/support/x87_arithmetic.h"

namespace {

using namespace quorvel;

struct Pair {
  float a;
  float b;
};

// Counts of 1 to 20000 and finite single values of either sign whose
// quotients and products stay within single precision.
std::vector<Pair> operand_pairs() {
  std::mt19937 random(1224);
  std::vector<Pair> pairs;
  while (pairs.size() < 4096) {
    if (pairs.size() % 2 == 0) {
      pairs.push_back({static_cast<float>(random() % 20000 + 1),
                       static_cast<float>(random() % 20000 + 1)});
    } else {
      // Sign and fraction at random, exponents from 2^-50 to 2^49.
      const auto draw = [&random] {
        const auto bits = static_cast<std::uint32_t>(random());
        return std::bit_cast<float>((bits & 0x807FFFFFu) | (bits % 100 + 77) << 23);
      };
      const float a = draw();
      pairs.push_back({a, draw()});
    }
  }
  return pairs;
}

std::uint64_t sink = 0;
const Extended hundred = from_whole(100);

void use(Extended value) { sink += value.significand ^ value.sign_exponent; }
#if QUORVEL_HAVE_X87
void use(long double value) { use(x87::to_extended(value)); }
#endif
void use(float value) { sink += std::bit_cast<std::uint32_t>(value); }
void use(std::int64_t value) { sink += static_cast<std::uint64_t>(value); }

// Nanoseconds per operation, the best of five rounds over every pair.
template <typename Operation>
double nanoseconds_per_operation(const std::vector<Pair>& pairs, Operation operation) {
  constexpr int repeats = 200;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int repeat = 0; repeat < repeats; ++repeat)
      for (const Pair& pair : pairs) operation(pair);
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / (repeats * static_cast<double>(pairs.size())));
  }
  return best;
}

struct Row {
  const char* what;
  void (*soft)(const Pair&);
  void (*hard)(const Pair&);
};

}  // namespace

int main() {
  const std::vector<Pair> pairs = operand_pairs();
#if QUORVEL_HAVE_X87
#define HARD(body) [](const Pair& p) { body; }
#else
#define HARD(body) nullptr
#endif
  const Row rows[] = {
      {"convert a single", [](const Pair& p) { use(from_single(p.a)); },
       HARD(use(static_cast<long double>(p.a)))},
      {"a * b", [](const Pair& p) { use(multiply(from_single(p.a), from_single(p.b))); },
       HARD(use(x87::multiply(p.a, p.b)))},
      {"a / b", [](const Pair& p) { use(divide(from_single(p.a), from_single(p.b))); },
       HARD(use(x87::divide(p.a, p.b)))},
      {"a + b", [](const Pair& p) { use(add(from_single(p.a), from_single(p.b))); },
       HARD(use(x87::add(p.a, p.b)))},
      {"a < b", [](const Pair& p) { use(std::int64_t{less(from_single(p.a), from_single(p.b))}); },
       HARD(use(std::int64_t{x87::less(p.a, p.b)}))},
      {"store_single(a / b)",
       [](const Pair& p) { use(store_single(divide(from_single(p.a), from_single(p.b)))); },
       HARD(use(x87::store_single(x87::divide(p.a, p.b))))},
      {"round_down(a / b)",
       [](const Pair& p) { use(round_down(divide(from_single(p.a), from_single(p.b)))); },
       HARD(use(x87::round_down(x87::divide(p.a, p.b))))},
      {"figures",
       [](const Pair& p) {
         const Extended calls = from_single(p.a), messages = from_single(p.b);
         use(store_single(divide(calls, messages)));
         use(store_single(round_down(divide(multiply(messages, hundred), calls))));
       },
       HARD({
         use(x87::store_single(x87::divide(p.a, p.b)));
         use(x87::store_single(x87::round_down(x87::divide(x87::multiply(p.b, 100), p.a))));
       })},
  };
  std::printf("%-22s %12s %12s %8s\n", "operation", "integer ns", "x87 ns", "ratio");
  for (const Row& row : rows) {
    const double soft = nanoseconds_per_operation(pairs, row.soft);
    if (row.hard == nullptr) {
      std::printf("%-22s %12.1f %12s %8s\n", row.what, soft, "-", "-");
      continue;
    }
    const double hard = nanoseconds_per_operation(pairs, row.hard);
    std::printf("%-22s %12.1f %12.1f %7.1fx\n", row.what, soft, hard, soft / hard);
  }
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
