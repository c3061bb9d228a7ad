// The fuzz targets' seed corpus, replayed on every test run, so that what
// the fuzzers found once stays fixed also where no fuzzer is built.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/targets.h"

namespace quorvel::fuzz {
namespace {

namespace fs = std::filesystem;

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputHoldsTheTargetsInvariant) {
  const fs::path corpus = fs::path(QUORVEL_SOURCE_DIR) / "fuzz" / "corpus" / GetParam().name;
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (Finding finding = GetParam().run(bytes))
      ADD_FAILURE() << entry.path().filename() << ": " << *finding;
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no seed in " << corpus;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(targets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::fuzz
