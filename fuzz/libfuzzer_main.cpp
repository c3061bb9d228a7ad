// The entry point libFuzzer calls, for the target named by
// QUORVEL_FUZZ_TARGET at build time. A finding stops the run.

#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto finding = quorvel::fuzz::QUORVEL_FUZZ_TARGET({data, size})) {
    std::fprintf(stderr, "finding: %s\n", finding->c_str());
    std::abort();
  }
  return 0;
}
