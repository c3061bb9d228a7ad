// quorvtab remove while eight nodes run the real door on the same table
// over and over: the removal takes the table's turn as a door run does, so
// no node's update is lost and no other caller's line goes, and the
// removed caller is gone unless a door run added the caller again after.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "tests/quorvtab/tool_support.h"

namespace quorvel::quorvtab {
namespace {

using Clock = std::chrono::steady_clock;
using testing::DoorOptions;
using testing::drop_file;
using testing::ScratchDirectory;

std::string record(const std::string& name, int calls) {
  std::string line = name;
  line.resize(22, ' ');
  std::string count = std::to_string(calls);
  count.resize(6, ' ');
  return line + " 0      0      0      " + count;
}

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

struct Span {
  Clock::time_point start, end;
};

TEST(QuorvtabBesideNodes, RemoveWhileEightDoorsUpdateTheTableLosesNoOtherLine) {
  constexpr int nodes = 8, runs_per_node = 8, removals = 4;
  const std::string gone = "Gone Caller";
  std::vector<std::string> others;
  for (int n = 1; n <= 2000; ++n) others.push_back(record("Other Caller " + std::to_string(n), n));
  ScratchDirectory dir;
  {
    std::string table;
    for (std::size_t at = 0; at < others.size(); ++at) {
      if (at == others.size() / 2) table += record(gone, 1) + "\r\n";
      table += others[at] + "\r\n";
    }
    dir.write("quorv.dat", table);
  }

  // Node 8 calls in for the removed caller every other run, so that some
  // of its runs come after a removal and some before.
  std::mutex mutex;
  std::vector<std::string> latest(nodes + 1);
  std::vector<Span> gone_runs;
  std::string gone_latest;
  std::vector<std::string> failures;
  auto node_loop = [&](int node) {
    for (int run = 1; run <= runs_per_node; ++run) {
      const bool for_gone = node == nodes && run % 2 == 0;
      const std::string name = for_gone ? gone : "Node " + std::to_string(node) + " Caller";
      const int calls = 100 * run + node;
      const std::string drop = "node" + std::to_string(node) + ".sys";
      dir.write(drop, drop_file(name, std::to_string(calls), ""));
      DoorOptions options;
      options.arguments = {drop};
      const Span span{Clock::now(), {}};
      const testing::DoorRun door = testing::wait_for_door(
          testing::start_door(dir.path(), options, "-node" + std::to_string(node)));
      std::lock_guard lock(mutex);
      if (door.status != 0) failures.push_back("node " + std::to_string(node) + ": " + door.output);
      if (for_gone) {
        gone_runs.push_back({span.start, Clock::now()});
        gone_latest = record(name, calls);
      } else {
        latest[node] = record(name, calls);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int node = 1; node <= nodes; ++node) threads.emplace_back(node_loop, node);

  std::vector<Span> removal_runs;
  for (int removal = 0; removal < removals; ++removal) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Span span{Clock::now(), {}};
    const testing::ToolRun run = testing::run_quorvtab(dir.path(), {"remove", gone});
    removal_runs.push_back({span.start, Clock::now()});
    // 1: the caller was gone already, and nobody had added it again.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
    if (run.status == 0) {
      EXPECT_EQ(run.out.rfind("removed line ", 0), 0u) << run.out;
    }
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(failures.empty()) << failures.front();

  const std::vector<std::string> table = lines_of(dir.read("quorv.dat"));
  EXPECT_FALSE(dir.exists("quorv.tmp"));
  // Every other caller's line, in its order, first.
  ASSERT_GE(table.size(), others.size());
  EXPECT_TRUE(std::equal(others.begin(), others.end(), table.begin()));
  std::multiset<std::string> rest(table.begin() + static_cast<long>(others.size()), table.end());
  for (int node = 1; node < nodes; ++node) EXPECT_EQ(rest.count(latest[node]), 1u) << latest[node];
  EXPECT_EQ(rest.count(latest[nodes]), 1u) << latest[nodes];

  const Span last_removal = removal_runs.back();
  const bool added_after = std::any_of(gone_runs.begin(), gone_runs.end(), [&](const Span& run) {
    return run.start > last_removal.end;
  });
  const bool all_before = std::all_of(gone_runs.begin(), gone_runs.end(), [&](const Span& run) {
    return run.end < last_removal.start;
  });
  const std::size_t gone_lines =
      std::count_if(table.begin(), table.end(), [&](const std::string& line) {
        return line.starts_with(record(gone, 0).substr(0, 22));
      });
  if (added_after) {
    EXPECT_EQ(gone_lines, 1u);
    EXPECT_EQ(rest.count(gone_latest), 1u) << "the latest run's record";
  } else if (all_before) {
    EXPECT_EQ(gone_lines, 0u);
  } else {
    EXPECT_LE(gone_lines, 1u);
  }
  EXPECT_EQ(table.size(), others.size() + nodes + gone_lines);
}

}  // namespace
}  // namespace quorvel::quorvtab
