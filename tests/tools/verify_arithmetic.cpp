// Checks the figures' integer arithmetic against the x87's own 80-bit
// floating point, bit for bit, over two full sweeps:
//   quotients: n / d for every whole n from 0 to 100000 and d from 1 to
//     10000: the intermediate quotient, its single-precision value and its
//     round_down;
//   figures: the calls per message and messages per hundred calls that the
//     door works out (compute_stats, from the count texts) for every calls
//     and messages count from 0 to 10000, against the same steps done by
//     the x87.
// Exit status 1 on any difference; 2 where there is no x87 to compare with.
//   verify_arithmetic [--threads N]

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/arithmetic.h"
#include "table/caller_stats.h"
#include "tests/support/x87_arithmetic.h"

#if QUORVEL_HAVE_X87

namespace {

using namespace quorvel;

constexpr int largest_dividend = 100000;
constexpr int largest_divisor = 10000;
constexpr int largest_count = 10000;

struct Tally {
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> differed{0};
  std::mutex printing;

  void differ(const std::string& what) {
    if (differed.fetch_add(1) >= 10) return;
    std::lock_guard<std::mutex> lock(printing);
    std::printf("  %s\n", what.c_str());
  }
};

bool same(Extended soft, long double hard) {
  const Extended bits = x87::to_extended(hard);
  return soft.sign_exponent == bits.sign_exponent && soft.significand == bits.significand;
}

bool same(float soft, float hard) {
  return std::bit_cast<std::uint32_t>(soft) == std::bit_cast<std::uint32_t>(hard);
}

// Rows of the sweep handed out to the threads one at a time.
template <typename Row>
void sweep(int first, int last, unsigned threads, Row row) {
  std::atomic<int> next{first};
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      for (int n; (n = next.fetch_add(1)) <= last;) row(n);
    });
}

void check_quotients(unsigned threads, Tally& tally) {
  sweep(0, largest_dividend, threads, [&](int n) {
    const Extended dividend = from_whole(n);
    const long double hard_dividend = n;
    for (int d = 1; d <= largest_divisor; ++d) {
      const Extended soft = divide(dividend, from_whole(d));
      const long double hard = x87::divide(hard_dividend, static_cast<long double>(d));
      if (!same(soft, hard) || !same(store_single(soft), x87::store_single(hard)) ||
          !same(round_down(soft), x87::round_down(hard)))
        tally.differ(std::to_string(n) + " / " + std::to_string(d));
    }
    tally.checked += largest_divisor;
  });
}

void check_figures(unsigned threads, Tally& tally) {
  sweep(0, largest_count, threads, [&](int calls) {
    const std::string calls_text = std::to_string(calls);
    const auto hard_calls = static_cast<float>(calls);
    for (int messages = 0; messages <= largest_count; ++messages) {
      const CallerStats soft = compute_stats("", calls_text, std::to_string(messages));
      float hard_per_message = 0, hard_per_hundred = 0;
      const auto hard_messages = static_cast<float>(messages);
      if (hard_messages != 0 && hard_calls != 0) {
        hard_per_message = x87::store_single(x87::divide(hard_calls, hard_messages));
        hard_per_hundred = x87::store_single(
            x87::round_down(x87::divide(x87::multiply(hard_messages, 100), hard_calls)));
      }
      if (!same(soft.calls, hard_calls) || !same(soft.messages, hard_messages) ||
          !same(soft.calls_per_message, hard_per_message) ||
          !same(soft.messages_per_hundred, hard_per_hundred))
        tally.differ("calls " + calls_text + ", messages " + std::to_string(messages));
    }
    tally.checked += largest_count + 1;
  });
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) {
    threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--threads N]\n", argv[0]);
    return 2;
  }
  bool all_same = true;
  const struct {
    const char* what;
    void (*check)(unsigned, Tally&);
  } sweeps[] = {
      {"quotients of 0..100000 by 1..10000", check_quotients},
      {"figures for calls and messages 0..10000", check_figures},
  };
  for (const auto& each : sweeps) {
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    each.check(threads, tally);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%s: %llu checked, %llu differed (%.1f s)\n", each.what,
                static_cast<unsigned long long>(tally.checked.load()),
                static_cast<unsigned long long>(tally.differed.load()), elapsed.count());
    all_same = all_same && tally.differed == 0;
  }
  return all_same ? 0 : 1;
}

#else

int main() {
  std::fprintf(stderr, "verify_arithmetic compares with the x87: run it on x86 or x86-64\n");
  return 2;
}

#endif
