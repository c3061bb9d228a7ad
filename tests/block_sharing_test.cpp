// The new table's blocks shared with the table's (block_sharing.h), on the
// Linux host. The door's whole run, in this process, with the host's share
// call replaced by one that copies the range itself and can refuse or fail
// where a case wants: whatever the host answers, the new table holds
// exactly the door's bytes, and only what the door wrote unchanged at its
// own offset is ever shared. Then the real door on whatever file system
// the temporary directory is on (make check-filesystems puts it on each),
// where blocks are really shared where the file system can.
#if !defined(_WIN32)

#include "runtime/host/linux/block_sharing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/door.h"
#include "runtime/host/linux/linux_machine.h"
#include "runtime/program.h"
#include "tests/support/door_process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

const std::string callers_old_line = "Test Caller            12     8      10     80    \r\n";
const std::string callers_record = "TEST CALLER            16     6.25   40     250   \r\n";

// A table of other callers with the caller's line after the first `before`.
std::string table_of(int lines, int before, const std::string& callers_line,
                     const std::string& line_end = "\r\n") {
  std::string table;
  char line[64];
  for (int n = 0; n < lines; ++n) {
    if (n == before) table += callers_line;
    std::snprintf(line, sizeof line, "Caller %-15d %-6d 3.5    %-6d %-6d", n, n % 100, n % 1000,
                  n % 7000);
    table += line + line_end;
  }
  return table;
}

// Where two tables first differ, for a failure worth reading ("" when the
// same): a table of megabytes is not printed whole.
std::string difference(const std::string& found, const std::string& wanted) {
  if (found == wanted) return "";
  std::size_t at = 0;
  while (at < found.size() && at < wanted.size() && found[at] == wanted[at]) ++at;
  return "the tables first differ at byte " + std::to_string(at) + " of " +
         std::to_string(found.size()) + " (wanted " + std::to_string(wanted.size()) + ")";
}

std::string replaced(std::string table, const std::string& old_line, const std::string& line) {
  const std::size_t at = table.find(old_line);
  if (at == std::string::npos) return table + line;
  return table.replace(at, old_line.size(), line);
}

// ---- the host's share call replaced -------------------------------------------

struct Shares {
  int calls = 0;
  int fail_at = 0;  // the call that fails (from 1), 0: none
  int error = 0;
  bool garbage_first = false;  // the failed call leaves zeros in its range
  int change_at = 0;  // the call before which another program changes the table there
  // Called before the share it names (from 1) is made, with its range.
  int before_at = 0;
  std::function<void(int source, std::uint64_t offset, std::uint64_t length)> before;
  // The share call itself: the copy below, or the file system's own.
  bool the_file_systems = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shared;  // offset, length
};
Shares shares;

void copy_range(int from, int to, std::uint64_t offset, std::uint64_t length) {
  std::vector<char> bytes(length);
  const ssize_t got = ::pread(from, bytes.data(), length, static_cast<off_t>(offset));
  ASSERT_EQ(got, static_cast<ssize_t>(length));
  ASSERT_EQ(::pwrite(to, bytes.data(), length, static_cast<off_t>(offset)),
            static_cast<ssize_t>(length));
}

// Does what a file system that shares would make of the range: the same
// bytes as the source's there.
int copying_share(int source, int destination, std::uint64_t offset, std::uint64_t length) {
  ++shares.calls;
  if (shares.calls == shares.change_at) {
    // Another program writes into the table in place, where the door read.
    const int writer =
        ::open(("/proc/self/fd/" + std::to_string(source)).c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    EXPECT_EQ(::pwrite(writer, "CHANGED", 7, static_cast<off_t>(offset + 100)), 7);
    ::close(writer);
  }
  if (shares.calls == shares.before_at && shares.before) shares.before(source, offset, length);
  if (shares.the_file_systems) {
    file_clone_range range{};
    range.src_fd = source;
    range.src_offset = offset;
    range.src_length = length;
    range.dest_offset = offset;
    if (::ioctl(destination, FICLONERANGE, &range) != 0) return errno;
    shares.shared.emplace_back(offset, length);
    return 0;
  }
  if (shares.calls == shares.fail_at) {
    if (shares.garbage_first) {
      const std::vector<char> zeros(length);
      EXPECT_EQ(::pwrite(destination, zeros.data(), zeros.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(zeros.size()));
    }
    return shares.error;
  }
  copy_range(source, destination, offset, length);
  shares.shared.emplace_back(offset, length);
  return 0;
}

// The door's run in this process, in the directory, on the Linux machine.
int door_here(const fs::path& directory) {
  const fs::path previous = fs::current_path();
  fs::current_path(directory);
  // The banner is no concern of these tests.
  const int output = ::dup(1);
  const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(nothing, 1);
  ::close(nothing);
  int status = -1;
  {
    host::LinuxMachine machine;
    status = run_program(machine, run_door);
  }
  ::dup2(output, 1);
  ::close(output);
  fs::current_path(previous);
  return status;
}

// Whether the door shares at all on this file system: it must count a
// file's pieces and keep its times finer than whole seconds.
std::string why_the_door_never_shares(const fs::path& directory) {
  const fs::path probe = directory / "probe";
  { std::ofstream(probe) << std::string(8192, 'x'); }
  std::string why;
  struct stat status {};
  const int descriptor = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  fiemap map{};
  map.fm_length = FIEMAP_MAX_OFFSET;
  if (::ioctl(descriptor, FS_IOC_FIEMAP, &map) != 0)
    why = "this file system cannot count a file's pieces (FIEMAP)";
  else if (::fstat(descriptor, &status) == 0 && status.st_mtim.tv_nsec == 0 &&
           status.st_ctim.tv_nsec == 0)
    why = "this file system keeps times in whole seconds";
  ::close(descriptor);
  fs::remove(probe);
  return why;
}

class SharedBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = why_the_door_never_shares(scratch.path()); !why.empty())
      GTEST_SKIP() << "the door never shares here: " << why;
    shares = Shares{};
    host::block_sharing::set_share_call_for_tests(copying_share);
    scratch.write("DOOR.SYS", testing::drop_file("TEST CALLER", "250", "40"));
  }
  void TearDown() override { host::block_sharing::set_share_call_for_tests(nullptr); }
  ScratchDirectory scratch;
};

// 240,000 lines (12.5 MB): three of the pieces the host shares ahead at
// once, and a hundred of its read-ahead blocks.
const int big = 240000;
const std::string big_table = table_of(big, big / 2, callers_old_line);
const std::string big_new_table = replaced(big_table, callers_old_line, callers_record);

TEST_F(SharedBlocks, OnlyBlocksWrittenUnchangedAtTheirOwnOffsetAreShared) {
  const std::string shorter_line = "Test Caller            1 2 3\r\n";
  const std::string lf_line = callers_old_line.substr(0, 50) + "\n";
  const std::string lf_table = table_of(big, big / 2, lf_line, "\n");
  // A long line of the caller's near the end: the new table ends well
  // before the blocks the host shared ahead.
  const std::string long_line = "Test Caller            " + std::string(20000, '.') + "\r\n";
  const std::string long_table = table_of(big, big - 10, long_line);
  struct Case {
    const char* what;
    std::string table;
    std::string new_table;
    // Where the new table first differs from the table, and whether the
    // rest moved: no share begins after that.
    std::size_t changed;
    bool rest_moved;
    int fewest_shares;
  };
  const std::vector<Case> cases = {
      {"the caller's line rewritten in its place", big_table, big_new_table,
       big_table.find(callers_old_line), false, 3},
      {"the caller's line of another length: the rest moves",
       table_of(big, big / 2, shorter_line),
       replaced(table_of(big, big / 2, shorter_line), shorter_line, callers_record),
       table_of(big, big / 2, shorter_line).find(shorter_line), true, 2},
      {"the new table shorter than the blocks shared ahead", long_table,
       replaced(long_table, long_line, callers_record), long_table.find(long_line), true, 3},
      {"a new caller appended", table_of(big, big, ""), table_of(big, big, "") + callers_record,
       table_of(big, big, "").size(), false, 3},
      {"lines ending in LF alone: every line gets its CR", lf_table,
       replaced(table_of(big, big / 2, callers_old_line), callers_old_line, callers_record), 0,
       true, 0},
      {"a short table: nothing worth sharing", table_of(1000, 500, callers_old_line),
       replaced(table_of(1000, 500, callers_old_line), callers_old_line, callers_record), 0, true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shares = Shares{};
    scratch.write("quorv.dat", c.table);
    ASSERT_EQ(door_here(scratch.path()), 0);
    EXPECT_EQ(difference(scratch.read("quorv.dat"), c.new_table), "");
    EXPECT_FALSE(scratch.exists("quorv.tmp"));
    EXPECT_GE(static_cast<int>(shares.shared.size()), c.fewest_shares);
    // A few calls for many megabytes: once blocks are shared, the table is
    // read in blocks as large as a share.
    EXPECT_LE(shares.calls, static_cast<int>(c.table.size() / (4 << 20)) + 3);
    if (c.fewest_shares == 0) {
      EXPECT_EQ(shares.calls, 0);
    }
    std::uint64_t shared_bytes = 0, next = 0;
    for (const auto& [offset, length] : shares.shared) {
      EXPECT_EQ(offset % 4096, 0u);
      EXPECT_EQ(length % 4096, 0u);
      EXPECT_GE(offset, next) << "shared twice";
      next = offset + length;
      shared_bytes += length;
      if (c.rest_moved) {
        EXPECT_LE(offset, c.changed);
      }
    }
    if (!c.rest_moved && c.fewest_shares != 0) {
      EXPECT_GE(shared_bytes + 4 * 4096, c.table.size()) << "blocks written that were the table's";
    }
  }
}

// However the host answers a share, the new table is the door's: a
// refused share, or a failed one that may have left anything in its range,
// is written from the bytes in hand, and nothing more is tried in the run.
TEST_F(SharedBlocks, ARefusalOrAFailureIsWrittenAsWithoutSharing) {
  // The caller's long line near the end: the last piece shared reaches
  // beyond the new table's end.
  const std::string long_line = "Test Caller            " + std::string(20000, '.') + "\r\n";
  const std::string long_table = table_of(big, big - 10, long_line);
  const std::string long_new_table = replaced(long_table, long_line, callers_record);
  struct Case {
    const char* what;
    int fail_at;
    int error;
    bool garbage_first;
    int calls;  // made in all
    bool shorter = false;  // the long table
  };
  const std::vector<Case> cases = {
      {"refused at the first try (ext4, tmpfs)", 1, EOPNOTSUPP, false, 1},
      {"refused at the first try (FUSE)", 1, ENOTTY, false, 1},
      {"refused midway (another file system, EXDEV)", 3, EXDEV, false, 3},
      {"refused midway (EINVAL)", 2, EINVAL, false, 2},
      {"an I/O error in a shared range, after a part was shared", 3, EIO, true, 3},
      {"no room for the share, after a part was shared", 2, ENOSPC, true, 2},
      {"an I/O error in the last piece, reaching beyond the new table's end", 3, EIO, true, 3,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shares = Shares{};
    shares.fail_at = c.fail_at;
    shares.error = c.error;
    shares.garbage_first = c.garbage_first;
    scratch.write("quorv.dat", c.shorter ? long_table : big_table);
    ASSERT_EQ(door_here(scratch.path()), 0);
    EXPECT_EQ(difference(scratch.read("quorv.dat"), c.shorter ? long_new_table : big_new_table),
              "");
    EXPECT_EQ(shares.calls, c.calls);
    EXPECT_EQ(static_cast<int>(shares.shared.size()), c.fail_at - 1);
  }
}

// Another program writes into the table in place while the door copies it:
// a share made after that would hold bytes the door never read. The table
// is seen changed right after the share, and nothing more is shared; and
// the run, finding the table not as it read it, replaces nothing: the
// changed table stays, and its new table goes.
TEST_F(SharedBlocks, ATableChangedDuringTheCopyIsNotSharedFrom) {
  shares.change_at = 2;
  scratch.write("quorv.dat", big_table);
  ASSERT_EQ(door_here(scratch.path()), 75);
  ASSERT_EQ(shares.shared.size(), 2u);
  std::string changed = big_table;
  changed.replace(shares.shared[1].first + 100, 7, "CHANGED");
  EXPECT_EQ(difference(scratch.read("quorv.dat"), changed), "");
  EXPECT_FALSE(scratch.exists("quorv.tmp"));
  EXPECT_EQ(shares.calls, 2);
}

// A change that leaves the table's times as they were when the door opened
// it: a page dirtied through a shared writable mapping before the open
// takes later stores without a trace (as a write under way at the open
// copies its bytes later). A share takes the table's bytes as they are
// when it is made, so it reaches only bytes the door has read, and those
// are compared with what the share took, and written where they differ;
// a store into bytes not yet read is read by the door and written as it
// is. Either way the new table holds the bytes the door read. With the share the file system's own, the store reaches the
// disk's blocks through the share's own flush, as it would from another
// program (xfs, btrfs; elsewhere the share is refused and nothing is
// shared).
TEST_F(SharedBlocks, AChangeThatLeavesNoTraceInTheTimesIsNeverShared) {
  struct Case {
    const char* what;
    bool the_file_systems;
    std::uint64_t store_at;  // from the first share's offset
    bool read_before_the_share;
  };
  // Into a name field (a line's 8th byte): the table's lines stay lines.
  const std::uint64_t read_first = 2 * 52 + 7, read_later = 40330 * 52 + 7;  // 2 MiB on
  const std::vector<Case> cases = {
      {"a store into bytes the door read", false, read_first, true},
      {"a store into bytes the door reads after the share", false, read_later, false},
      {"a store into bytes the door read, the file system's share", true, read_first, true},
      {"a store into bytes the door reads after it, the file system's share", true, read_later,
       false},
  };
  const std::string stored = "STORED!";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shares = Shares{};
    shares.the_file_systems = c.the_file_systems;
    scratch.write("quorv.dat", big_table);
    const int table = ::open((scratch / "quorv.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(table, 0);
    void* mapped = ::mmap(nullptr, big_table.size(), PROT_READ | PROT_WRITE, MAP_SHARED, table, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<char*>(mapped);
    // The page dirtied now, before the door's open: its times are set now.
    // (Through volatile: a store of the byte it holds is no store to the
    // compiler.)
    volatile char* page = bytes + c.store_at;
    *page = *page;
    bool seen = false;  // the store set the times after all (the page was written out)
    shares.before_at = 1;
    shares.before = [&](int source, std::uint64_t offset, std::uint64_t length) {
      ASSERT_EQ(offset, 0u);
      // A share reaches no further than the door has read.
      EXPECT_EQ(length > c.store_at, c.read_before_the_share);
      struct stat then {}, now {};
      ::fstat(source, &then);
      std::memcpy(bytes + offset + c.store_at, stored.data(), stored.size());
      ::fstat(source, &now);
      seen = then.st_mtim.tv_nsec != now.st_mtim.tv_nsec || then.st_ctim.tv_nsec != now.st_ctim.tv_nsec;
    };
    const int status = door_here(scratch.path());
    ::munmap(mapped, big_table.size());
    ::close(table);
    std::string changed = big_table;
    changed.replace(c.store_at, stored.size(), stored);
    ASSERT_GE(shares.calls, 1) << "nothing was shared";
    EXPECT_FALSE(scratch.exists("quorv.tmp"));
    if (seen) {
      // The times show the change: the changed table is kept.
      EXPECT_EQ(status, 75);
      EXPECT_EQ(difference(scratch.read("quorv.dat"), changed), "");
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(difference(scratch.read("quorv.dat"),
                         replaced(c.read_before_the_share ? big_table : changed, callers_old_line,
                                  callers_record)),
              "");
  }
}

// ---- the real door, on the file system of the temporary directory --------------

// Whether this file system shares blocks between files at all.
bool shares_blocks_here(const fs::path& directory) {
  const std::string one = (directory / "probe-one").string(), two = (directory / "probe-two").string();
  const int a = ::open(one.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int b = ::open(two.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(65536, 'x');
  bool shares = a >= 0 && b >= 0 &&
                ::write(a, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
                ::fsync(a) == 0 && ::ioctl(b, FICLONE, a) == 0;
  ::close(a);
  ::close(b);
  ::unlink(one.c_str());
  ::unlink(two.c_str());
  return shares;
}

struct Extents {
  std::uint64_t count = 0;
  std::uint64_t shared_bytes = 0;
  std::uint64_t compressed_bytes = 0;
};

Extents extents_of(const fs::path& file) {
  Extents found;
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return found;
  constexpr unsigned room = 4096;
  auto map = std::unique_ptr<fiemap, void (*)(void*)>(
      static_cast<fiemap*>(std::calloc(1, sizeof(fiemap) + room * sizeof(fiemap_extent))),
      std::free);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = room;
  if (::ioctl(descriptor, FS_IOC_FIEMAP, map.get()) == 0) {
    found.count = map->fm_mapped_extents;
    for (unsigned n = 0; n < map->fm_mapped_extents; ++n)
      if (map->fm_extents[n].fe_flags & FIEMAP_EXTENT_SHARED)
        found.shared_bytes += map->fm_extents[n].fe_length;
    for (unsigned n = 0; n < map->fm_mapped_extents; ++n)
      if (map->fm_extents[n].fe_flags & FIEMAP_EXTENT_ENCODED)
        found.compressed_bytes += map->fm_extents[n].fe_length;
  }
  ::close(descriptor);
  return found;
}

// Where the file system shares blocks, the new table holds the door's
// bytes and shares all but the changed block and the last with the table
// it replaced (kept here under a second name, so that its blocks stay its
// own); where it cannot, the same bytes are written. A table with holes
// (read as NULs, which the door drops) shares nothing after them. The old
// table, and another file that shares its blocks, keep their bytes.
TEST(SharedBlocksEndToEnd, TheNewTableIsTheDoorsBytesWhereverItsBlocksLie) {
  ScratchDirectory scratch;
  const bool sharing = shares_blocks_here(scratch.path());
  std::printf("[ this file system %s blocks ]\n", sharing ? "shares" : "does not share");
  scratch.write("DOOR.SYS", testing::drop_file("TEST CALLER", "250", "40"));
  struct Case {
    const char* what;
    std::string table;
    std::string new_table;
    bool mostly_shared;
    off_t hole_at = -1;  // a hole of 64 KiB punched into the table there
  };
  const std::string with_hole = table_of(40000, 30000, callers_old_line);
  std::string hole_new = replaced(with_hole, callers_old_line, callers_record);
  hole_new.erase(262144, 65536);  // the hole's NULs are dropped
  const std::vector<Case> cases = {
      {"the caller's line in its place", big_table, big_new_table, true},
      {"a table with a hole", with_hole, hole_new, false, 262144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch.write("quorv.dat", c.table);
    if (c.hole_at >= 0) {
      const int table = ::open((scratch / "quorv.dat").c_str(), O_WRONLY | O_CLOEXEC);
      // Where holes cannot be made (FUSE), the same NULs are written.
      if (::fallocate(table, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, c.hole_at, 65536) != 0) {
        const std::string zeros(65536, '\0');
        ASSERT_EQ(::pwrite(table, zeros.data(), zeros.size(), c.hole_at), 65536);
      }
      ::close(table);
    }
    fs::remove(scratch / "kept.dat");
    fs::create_hard_link(scratch / "quorv.dat", scratch / "kept.dat");
    // Another file already shares all of the table's blocks (a copy made
    // with cp --reflink, a snapshot's); where it cannot, a plain copy.
    const std::string old = scratch.read("quorv.dat");
    fs::remove(scratch / "twin.dat");
    {
      const int table = ::open((scratch / "quorv.dat").c_str(), O_RDONLY | O_CLOEXEC);
      const int twin = ::open((scratch / "twin.dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (::ioctl(twin, FICLONE, table) != 0) {
        ASSERT_EQ(::write(twin, old.data(), old.size()), static_cast<ssize_t>(old.size()));
      }
      ::close(twin);
      ::close(table);
    }
    const testing::DoorRun run = testing::run_door(scratch.path(), {});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(difference(scratch.read("quorv.dat"), c.new_table), "");
    EXPECT_FALSE(scratch.exists("quorv.tmp"));
    EXPECT_EQ(difference(scratch.read("kept.dat"), old), "") << "the old table changed";
    EXPECT_EQ(difference(scratch.read("twin.dat"), old), "") << "a file sharing its blocks changed";
    const Extents extents = extents_of(scratch / "quorv.dat");
    if (!sharing) {
      EXPECT_EQ(extents.shared_bytes, 0u);
    } else if (c.mostly_shared) {
      EXPECT_GE(extents.shared_bytes + 3 * 4096, c.new_table.size());
    } else {
      EXPECT_LE(extents.shared_bytes, static_cast<std::uint64_t>(c.hole_at));
    }
  }
}

// Each update that shares leaves the table in a few more pieces; once they
// pass the bound, the next update writes the table whole, in one piece
// again, and only then. The bound counts each piece by its own flags: a
// table compressed only from some update on (btrfs, its directory made to
// compress after the table was written) holds few compressed bytes and
// gets little more room for them, whatever its first piece is. The table
// replaced is kept under a second name, so that the pieces a new table
// shares with it show.
TEST(SharedBlocksEndToEnd, ATableInTooManyPiecesIsWrittenWholeAndOnlyThen) {
  struct Case {
    const char* what;
    bool compressed_later;
  };
  const Case cases[] = {
      {"the table as the file system stores it", false},
      {"new bytes compressed from the first update on", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    const bool sharing = shares_blocks_here(scratch.path());
    std::string table = table_of(80000, 80000, "");  // 4 MB
    scratch.write("quorv.dat", table);
    if (const int fresh = ::open((scratch / "quorv.dat").c_str(), O_RDONLY | O_CLOEXEC);
        fresh >= 0) {
      ::fsync(fresh);
      ::close(fresh);
    }
    if (c.compressed_later) {
      const int directory = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      const bool compresses = ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 &&
                              (flags |= FS_COMPR_FL, ::ioctl(directory, FS_IOC_SETFLAGS, &flags) == 0);
      ::close(directory);
      if (!compresses) {
        std::printf("[ %s: this file system does not compress ]\n", c.what);
        continue;
      }
    }
    const bool compressed_at_first = extents_of(scratch / "quorv.dat").compressed_bytes != 0;
    bool passed = false;
    std::uint64_t most = 0;
    for (int update = 0; update < 40; ++update) {
      // A caller at another place each time.
      const int caller = (update * 7919) % 80000;
      const std::string name = "Caller " + std::to_string(caller);
      scratch.write("DOOR.SYS", testing::drop_file(name, "250", "40"));
      fs::remove(scratch / "kept.dat");
      fs::create_hard_link(scratch / "quorv.dat", scratch / "kept.dat");
      const Extents before = extents_of(scratch / "quorv.dat");
      const std::uint64_t bound =
          host::block_sharing::most_extents(table.size(), before.compressed_bytes);
      const testing::DoorRun run = testing::run_door(scratch.path(), {});
      ASSERT_EQ(run.status, 0) << run.output;
      char record[64];
      std::snprintf(record, sizeof record, "%-22s 16     6.25   40     250   \r\n", name.c_str());
      char line[64];
      std::snprintf(line, sizeof line, "Caller %-15d ", caller);
      const std::size_t at = table.find(line);
      ASSERT_NE(at, std::string::npos);
      table.replace(at, table.find("\r\n", at) + 2 - at, record);
      ASSERT_EQ(difference(scratch.read("quorv.dat"), table), "") << "update " << update;
      const Extents after = extents_of(scratch / "quorv.dat");
      most = std::max(most, after.count);
      if (!sharing) continue;
      const bool written_whole = after.shared_bytes < table.size() / 2;
      EXPECT_EQ(written_whole, before.count > bound)
          << "update " << update << " of a table in " << before.count << " pieces, "
          << before.compressed_bytes << " bytes of them compressed, the bound " << bound;
      EXPECT_LE(after.count, std::max(bound, host::block_sharing::most_extents(
                                                 table.size(), after.compressed_bytes)) + 3)
          << "update " << update;
      passed = passed || written_whole;
    }
    std::printf("[ %s: at most %llu pieces%s ]\n", c.what, static_cast<unsigned long long>(most),
                passed ? ", passed the bound and written whole" : "");
    // Where a piece or two more come with each update (xfs, btrfs), 40
    // updates pass the bound (not the larger one of a table compressed
    // from the start).
    if (sharing && !compressed_at_first) {
      EXPECT_TRUE(passed) << "the table was never written whole";
    }
  }
}

}  // namespace
}  // namespace quorvel

#endif
