// Checks format_number for every finite single-precision value (or, with
// --sample, for a fixed sample of them) against an exact reference worked
// out with whole-number arithmetic. Exit status 1 on any difference.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/tools/format_number_sweep.h"

int main(int argc, char** argv) {
  using namespace quorvel::sweep;
  const bool sample = argc == 2 && std::strcmp(argv[1], "--sample") == 0;
  if (argc > 2 || (argc == 2 && !sample)) {
    std::fprintf(stderr, "usage: %s [--sample]\n", argv[0]);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const Report report =
      sample ? check_patterns(sample_patterns()) : check_every_pattern();
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;

  std::printf("%s: %llu patterns checked, %llu differed (%.1f s)\n",
              sample ? "sample" : "every finite pattern",
              static_cast<unsigned long long>(report.checked),
              static_cast<unsigned long long>(report.differed),
              elapsed.count());
  for (const Difference& difference : report.first_differences)
    std::printf("  %08X: format_number \"%s\", exact \"%s\"\n",
                static_cast<unsigned>(difference.bits),
                difference.produced.c_str(), difference.expected.c_str());
  return report.differed == 0 ? 0 : 1;
}
