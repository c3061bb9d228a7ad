// The Linux host's file services on real directories under /tmp. Each test
// runs in a fresh directory of its own, which is also the working directory.

#include "runtime/host/linux/directory_sync.h"
#include "runtime/host/linux/host_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channels.h"
#include "runtime/file_errors.h"
#include "runtime/host/linux/linux_machine.h"
#include "tests/support/raised.h"

namespace quorvel::host {
namespace {

namespace fs = std::filesystem;

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  // The DOS path of a name in the working directory.
  std::string dos(std::string_view name) {
    return "C:\\" + files.current_directory('C').value() + "\\" + std::string(name);
  }
  void make(const fs::path& relative, std::string_view bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string contents(const fs::path& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> entries(const fs::path& relative = ".") {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / relative))
      names.insert(entry.path().filename().string());
    return names;
  }
  // All bytes of a DOS path, read in 512-byte blocks.
  std::string read_all(std::string_view path) {
    DosReply opened = files.open_file(path, Access::read_only);
    EXPECT_TRUE(opened.done()) << path << " refused " << opened.code;
    if (!opened.done()) return "";
    Handle handle = static_cast<Handle>(opened.value);
    std::string bytes;
    std::array<Byte, 512> block;
    while (true) {
      DosReply read = files.read_file(handle, block);
      EXPECT_TRUE(read.done());
      if (!read.done() || read.value == 0) break;
      bytes.append(reinterpret_cast<const char*>(block.data()), read.value);
    }
    EXPECT_TRUE(files.close_file(handle).done());
    return bytes;
  }
  void write(Handle handle, std::string_view bytes) {
    DosReply written = files.write_file(
        handle, {reinterpret_cast<const Byte*>(bytes.data()), bytes.size()});
    EXPECT_EQ(written.value, bytes.size());
  }

  // A run takes its working directory once: a test that moves makes a new
  // one.
  void move_to(const fs::path& directory) {
    fs::current_path(directory);
    new_run();
  }
  // A run lists a directory once (see AListingKeptForTheRunGivesWay...):
  // a test that lays out other files for the next case starts a new run.
  void new_run() { holder_.emplace(); }

  std::optional<HostFiles> holder_{std::in_place};
  HostFiles& files = *holder_;
  fs::path root_;
  fs::path previous_;
};

TEST_F(HostFilesTest, CurrentDirectoryInDosForm) {
  fs::create_directories(root_ / "Mixed.Case.dir" / "a_long_directory_name");
  move_to(root_ / "Mixed.Case.dir" / "a_long_directory_name");
  std::string directory = files.current_directory('C').value();
  EXPECT_TRUE(directory.ends_with("\\MIXED.CAS\\A_LONG_D.IRE")) << directory;
  EXPECT_EQ(directory.find('/'), std::string::npos);
  EXPECT_EQ(files.current_directory('D'), std::nullopt);
  EXPECT_EQ(files.current_drive(), 'C');
}

TEST_F(HostFilesTest, FindsAFileWhateverItsLetterCase) {
  for (const char* on_disk : {"DOOR.SYS", "door.sys", "Door.SYS"}) {
    make(on_disk, on_disk);
    for (const char* asked : {"DOOR.SYS", "door.sys", "DoOr.SyS"})
      EXPECT_EQ(read_all(dos(asked)), on_disk) << on_disk << " as " << asked;
    fs::remove(root_ / on_disk);
  }
}

// A file is found by its name in any letter case; where two entries are
// that name, neither is taken: the wrong one could be read, or deleted
// while the rename then stumbles on the other.
TEST_F(HostFilesTest, AFileIsFoundByItsOwnNameAndNeverGuessed) {
  struct Case {
    std::vector<std::string> on_disk;
    std::string found;  // empty: the open is refused
    std::uint16_t refusal;
  };
  const std::vector<Case> cases = {
      {{"door.sys"}, "door.sys", 0},
      {{"Door.SYS"}, "Door.SYS", 0},
      {{"door.sys~", "DOOR.SYS"}, "DOOR.SYS", 0},       // own name over look-alike
      {{"door.sysop"}, "", dos_error::file_not_found},  // a look-alike alone
      {{"DOOR.SYS", "door.sys"}, "", dos_error::access_denied},
      {{"Door.SYS", "DOOR.sys", "x"}, "", dos_error::access_denied},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.on_disk) make("case/" + name, name);
    new_run();
    if (c.refusal == 0) {
      EXPECT_EQ(read_all(dos("CASE\\DOOR.SYS")), c.found) << c.found;
    } else {
      DosReply opened = files.open_file(dos("CASE\\DOOR.SYS"), Access::read_only);
      EXPECT_EQ(opened.code, c.refusal) << c.on_disk.size();
    }
    if (c.refusal == dos_error::access_denied) {
      EXPECT_FALSE(files.delete_file(dos("CASE\\DOOR.SYS")).done());
      EXPECT_EQ(files.create_file(dos("CASE\\DOOR.SYS")).code, c.refusal);
      EXPECT_FALSE(files.rename_file(dos("CASE\\DOOR.SYS"), dos("CASE\\OTHER.SYS")).done());
      for (const std::string& name : c.on_disk) EXPECT_EQ(contents("case/" + name), name);
    }
    fs::remove_all(root_ / "case");
  }
}

// Only directories count for a directory's name, and the working path is
// always itself, even beside a directory whose own name is its DOS form.
TEST_F(HostFilesTest, DirectoriesAreFoundAmongDirectories) {
  make("LongDirectoryName/door.sys", "long");
  make("LongDirectoryNotes", "a file that looks alike");
  EXPECT_EQ(read_all(dos("LONGDIRE.CTO\\DOOR.SYS")), "long");
  make("data", "a file named like the directory");
  make("DATA/door.sys", "in data");
  new_run();
  EXPECT_EQ(read_all(dos("DATA\\DOOR.SYS")), "in data");

  make("longdire.cto/door.sys", "own name");
  const std::string root = dos("");
  move_to(root_ / "LongDirectoryName");
  EXPECT_EQ(read_all(root + "LONGDIRE.CTO\\DOOR.SYS"), "long");
  EXPECT_EQ(read_all(root + "LONGDIRE.CTO//DOOR.SYS"), "long");  // a doubled separator
  EXPECT_EQ(files.open_file(root + "LONGDIRE.CTO\\DOOR.SYS\\", Access::read_only).code,
            dos_error::path_not_found);
}

TEST_F(HostFilesTest, LongDirectoryNamesAreReachedAtEightDotThree) {
  make("LongDirectoryName/door.sys", "long");
  EXPECT_EQ(read_all(dos("LONGDIRE.CTO\\DOOR.SYS")), "long");
  // The channel layer keeps four characters behind a dot it puts in.
  EXPECT_EQ(read_all(dos("LONGDIRE.CTOR\\DOOR.SYS")), "long");
  EXPECT_EQ(read_all(dos("longdire.cto/door.sys")), "long");
}

// A file is reached only by its own name: a look-alike of the same DOS form
// (a backup beside the ratio table) is never read, emptied or renamed over.
TEST_F(HostFilesTest, LookAlikeFilesAreNeverTakenForTheFile) {
  for (const char* look_alike : {"quorv.dat~", "quorv.dat.bak", "QUORV.DAT.old", "quorv.data"}) {
    make(look_alike, "backup");
    make("quorv.tmp", "new");
    new_run();
    EXPECT_EQ(files.open_file(dos("QUORV.DAT"), Access::read_only).code,
              dos_error::file_not_found) << look_alike;
    EXPECT_TRUE(files.rename_file(dos("QUORV.TMP"), dos("QUORV.DAT")).done()) << look_alike;
    EXPECT_EQ(contents("quorv.dat"), "new") << look_alike;
    EXPECT_EQ(contents(look_alike), "backup") << look_alike;
    EXPECT_TRUE(files.delete_file(dos("QUORV.DAT")).done()) << look_alike;
    EXPECT_EQ(contents(look_alike), "backup") << look_alike;
    fs::remove(root_ / look_alike);
  }
}

TEST_F(HostFilesTest, TheWorkingDirectoryWinsOverALookAlike) {
  fs::create_directories(root_ / "workdir_aaa1");
  fs::create_directories(root_ / "workdir_aaa2");
  make("workdir_aaa1/door.sys", "sibling");
  make("workdir_aaa2/door.sys", "working");
  // From the parent the name could mean either: neither is guessed.
  EXPECT_EQ(files.open_file(dos("WORKDIR_.AAA\\DOOR.SYS"), Access::read_only).code,
            dos_error::path_not_found);

  move_to(root_ / "workdir_aaa2");
  std::string here = "C:\\" + files.current_directory('C').value();
  EXPECT_TRUE(here.ends_with("\\WORKDIR_.AAA")) << here;
  EXPECT_EQ(read_all(here + "\\DOOR.SYS"), "working");
  DosReply created = files.create_file(here + "\\QUORV.TMP");
  ASSERT_TRUE(created.done());
  files.close_file(static_cast<Handle>(created.value));
  EXPECT_TRUE(fs::exists(root_ / "workdir_aaa2" / "quorv.tmp"));
  EXPECT_FALSE(fs::exists(root_ / "workdir_aaa1" / "quorv.tmp"));
}

// A run lists a directory once and keeps the listing, but never where it
// could mislead: the run's own changes are written into it; an entry it
// names that is gone sends the lookup to the directory again (the entry
// may stand there under another letter case, or a directory of the path
// be another one); and the directory's turn reads every directory anew, so
// that a second entry of a name made before it is refused.
TEST_F(HostFilesTest, AListingKeptForTheRunGivesWayWhereItCouldMislead) {
  make("door.sys", "drop file");
  make("sub/quorv.dat", "table");
  ASSERT_EQ(read_all(dos("DOOR.SYS")), "drop file");
  ASSERT_EQ(read_all(dos("SUB\\QUORV.DAT")), "table");

  DosReply made = files.create_new_file(dos("QUORV.TMP"), false);
  ASSERT_TRUE(made.done());
  files.close_file(static_cast<Handle>(made.value));
  EXPECT_EQ(read_all(dos("QUORV.TMP")), "");
  ASSERT_TRUE(files.remove_entry(dos("QUORV.TMP"), std::nullopt).done());
  made = files.create_new_file(dos("QUORV.TMP"), false);
  EXPECT_TRUE(made.done());
  if (made.done()) files.close_file(static_cast<Handle>(made.value));

  fs::rename(root_ / "sub" / "quorv.dat", root_ / "sub" / "Quorv.Dat");
  EXPECT_EQ(read_all(dos("SUB\\QUORV.DAT")), "table");
  fs::rename(root_ / "sub", root_ / "old");
  make("sub/QUORV.DAT", "another table");
  EXPECT_EQ(read_all(dos("SUB\\QUORV.DAT")), "another table");

  make("DOOR.SYS", "look-alike");
  ASSERT_TRUE(files.take_turn(dos("QUORV.LCK"), dos("DOOR.SYS")).done());
  EXPECT_EQ(files.open_file(dos("DOOR.SYS"), Access::read_only).code, dos_error::access_denied);
  files.let_go_turn();
}

// A listing the run keeps can miss a file another program made since (or,
// on btrfs, one renamed while the listing was read, as another run's
// exchange of the two tables' names can hide both): an open of a name the
// listing lacks, and a look at what stands there (the run's first look,
// before its turn), still ask the host for it, in the form the door makes
// it.
TEST_F(HostFilesTest, AnOpenAndALookAskTheHostForANameItsListingLacks) {
  make("door.sys", "drop file");
  EXPECT_EQ(read_all(dos("DOOR.SYS")), "drop file");  // the directory is listed, and kept
  make("quorv.dat", "a table");
  make("quorv.tmp", "");
  const std::optional<EntryStatus> table = files.entry_status(dos("QUORV.DAT"));
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->kind, EntryStatus::Kind::file);
  EXPECT_EQ(table->size, 7u);
  const std::optional<EntryStatus> new_table = files.entry_status(dos("QUORV.TMP"));
  ASSERT_TRUE(new_table.has_value());
  EXPECT_EQ(new_table->kind, EntryStatus::Kind::file);
  EXPECT_EQ(read_all(dos("QUORV.DAT")), "a table");
  EXPECT_EQ(files.open_file(dos("NONE.DAT"), Access::read_only).code, dos_error::file_not_found);
  const std::optional<EntryStatus> none = files.entry_status(dos("NONE.DAT"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->kind, EntryStatus::Kind::missing);
}

TEST_F(HostFilesTest, CreatedNamesAreLowerCase8Dot3) {
  for (const char* name : {"QUORV.TMP", "ABCDEFGH.IJKL", "NEW"}) {
    DosReply created = files.create_file(dos(name));
    ASSERT_TRUE(created.done()) << name;
    files.close_file(static_cast<Handle>(created.value));
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"quorv.tmp", "abcdefgh.ijk", "new"}));

  // An existing file of the same DOS name is emptied in its place.
  make("Ratio.DAT", "old content");
  new_run();
  DosReply created = files.create_file(dos("RATIO.DAT"));
  ASSERT_TRUE(created.done());
  files.close_file(static_cast<Handle>(created.value));
  EXPECT_EQ(contents("Ratio.DAT"), "");
  EXPECT_FALSE(fs::exists(root_ / "ratio.dat"));
}

TEST_F(HostFilesTest, WriteOfNoBytesCutsAtThePointer) {
  make("out.txt", "old content, long");
  DosReply opened = files.open_file(dos("OUT.TXT"), Access::write_only);
  ASSERT_TRUE(opened.done());
  Handle handle = static_cast<Handle>(opened.value);
  EXPECT_EQ(contents("out.txt"), "old content, long");  // an open cuts nothing
  EXPECT_TRUE(files.write_file(handle, {}).done());
  EXPECT_EQ(contents("out.txt"), "");
  write(handle, "new");
  EXPECT_EQ(contents("out.txt"), "");  // held back
  EXPECT_EQ(files.commit_file(handle).value, 0u);
  EXPECT_EQ(contents("out.txt"), "new");
  write(handle, "er");
  EXPECT_TRUE(files.write_file(handle, {}).done());  // cuts behind what is held
  EXPECT_EQ(contents("out.txt"), "newer");
  EXPECT_TRUE(files.close_file(handle).done());
}

TEST_F(HostFilesTest, WritesAreHeldBackAndWrittenInWholeBlocks) {
  make("out.txt", "");
  HostFiles small_blocks(1000, 1000);
  DosReply opened = small_blocks.open_file(dos("OUT.TXT"), Access::write_only);
  ASSERT_TRUE(opened.done());
  const auto handle = static_cast<Handle>(opened.value);
  auto write_block = [&](char c, std::size_t size) {
    const std::string bytes(size, c);
    return small_blocks.write_file(handle, {reinterpret_cast<const Byte*>(bytes.data()), size})
        .value;
  };
  EXPECT_EQ(write_block('a', 512), 512u);
  EXPECT_EQ(contents("out.txt"), "");
  EXPECT_EQ(write_block('b', 512), 512u);  // does not fit beside the first
  EXPECT_EQ(contents("out.txt"), std::string(512, 'a'));
  EXPECT_EQ(write_block('c', 3000), 3000u);  // longer than a block: straight
  EXPECT_EQ(contents("out.txt"), std::string(512, 'a') + std::string(512, 'b') +
                                     std::string(3000, 'c'));
  EXPECT_EQ(write_block('d', 10), 10u);
  EXPECT_TRUE(small_blocks.close_file(handle).done());  // a close writes what is held
  EXPECT_EQ(contents("out.txt").size(), 4034u);
  EXPECT_TRUE(contents("out.txt").ends_with("cdddddddddd"));
}

TEST_F(HostFilesTest, ReadAheadHandsOutTheExactBytes) {
  std::string bytes(200'003, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  make("big.bin", bytes);
  EXPECT_EQ(read_all(dos("BIG.BIN")), bytes);
  HostFiles small_blocks(1000);  // blocks that 512 does not divide
  DosReply opened = small_blocks.open_file(dos("BIG.BIN"), Access::read_only);
  ASSERT_TRUE(opened.done());
  std::string read;
  std::array<Byte, 512> block;
  for (DosReply got; (got = small_blocks.read_file(
                          static_cast<Handle>(opened.value), block)).value > 0;)
    read.append(reinterpret_cast<const char*>(block.data()), got.value);
  EXPECT_EQ(read, bytes);
}

TEST_F(HostFilesTest, RefusalsOfMissingNames) {
  make("dir/file.txt", "x");
  struct Case {
    const char* tag;
    std::string path;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {"missing file", dos("NONE.TXT"), dos_error::file_not_found},
      {"missing directory", dos("NODIR\\FILE.TXT"), dos_error::path_not_found},
      {"file as a directory", dos("DIR\\FILE.TXT\\X"), dos_error::path_not_found},
      {"other drive", "D:\\FILE.TXT", dos_error::path_not_found},
      {"no file name", dos("DIR\\"), dos_error::path_not_found},
      {"directory as a file", dos("DIR"), dos_error::access_denied},
  };
  for (const Case& c : cases) {
    DosReply opened = files.open_file(c.path, Access::read_only);
    EXPECT_EQ(opened.kind, DosReply::Kind::refused) << c.tag;
    EXPECT_EQ(opened.code, c.code) << c.tag;
    EXPECT_EQ(files.extended_error(), c.code) << c.tag;  // 2 to 5: the same
  }
  EXPECT_EQ(files.create_file(dos("NODIR\\NEW.TXT")).code, dos_error::path_not_found);
  EXPECT_EQ(files.create_file("D:\\NEW.TXT").code, dos_error::path_not_found);
}

// (As root, whom permissions do not bind, the host's services are asked
// by a child that has become another user, nobody, whose files these are.)
TEST_F(HostFilesTest, ReadOnlyDirectoryRefusesTheCreate) {
  fs::create_directories(root_ / "locked");
  make("locked/old.txt", "x");
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(root_ / "locked/old.txt", fs::perms::owner_read);
  const bool as_another_user = ::geteuid() == 0;
  if (as_another_user) {
    for (const fs::path& path : {root_, root_ / "locked", root_ / "locked/old.txt"})
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  int answers[2];
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (as_another_user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(1);
    HostFiles asking;
    const std::string directory = "C:\\" + asking.current_directory('C').value() + "\\";
    const std::uint16_t replies[3] = {
        asking.create_file(directory + "LOCKED\\NEW.TXT").code, asking.extended_error(),
        asking.open_file(directory + "LOCKED\\OLD.TXT", Access::write_only).code};
    ::_exit(::write(answers[1], replies, sizeof replies) == sizeof replies ? 0 : 1);
  }
  ::close(answers[1]);
  std::uint16_t replies[3] = {};
  const bool answered = ::read(answers[0], replies, sizeof replies) == sizeof replies;
  ::close(answers[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_TRUE(answered && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(replies[0], dos_error::access_denied);
  EXPECT_EQ(replies[1], 0x05);
  EXPECT_EQ(replies[2], dos_error::access_denied);
}

TEST_F(HostFilesTest, FullFileGivesAShortWrite) {
  // A file-size limit stands in for a full disk.
  struct sigaction ignore {}, previous_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous_action);
  rlimit previous_limit{};
  ::getrlimit(RLIMIT_FSIZE, &previous_limit);
  DosReply created = files.create_file(dos("FULL.TXT"));
  ASSERT_TRUE(created.done());
  Handle handle = static_cast<Handle>(created.value);
  rlimit limit = previous_limit;
  limit.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::string bytes(1500, 'f');
  DosReply first = files.write_file(
      handle, {reinterpret_cast<const Byte*>(bytes.data()), bytes.size()});
  DosReply second = files.write_file(
      handle, {reinterpret_cast<const Byte*>(bytes.data()), bytes.size()});
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);
  EXPECT_TRUE(first.done());
  EXPECT_EQ(first.value, 1000u);
  EXPECT_TRUE(second.done());
  EXPECT_EQ(second.value, 0u);
  files.close_file(handle);
  EXPECT_EQ(contents("full.txt"), std::string(1000, 'f'));
}

TEST_F(HostFilesTest, AFullDiskMetByHeldWritesIsAShortWriteOrAShortCommit) {
  struct sigaction ignore {}, previous_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous_action);
  rlimit previous_limit{};
  ::getrlimit(RLIMIT_FSIZE, &previous_limit);
  make("a.txt", "");
  make("b.txt", "");
  HostFiles small_blocks(1000, 1000);
  const auto a = static_cast<Handle>(small_blocks.open_file(dos("A.TXT"), Access::write_only).value);
  const auto b = static_cast<Handle>(small_blocks.open_file(dos("B.TXT"), Access::write_only).value);
  const std::string block(512, 'x');
  const std::span<const Byte> bytes{reinterpret_cast<const Byte*>(block.data()), block.size()};
  rlimit limit = previous_limit;
  limit.rlim_cur = 700;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // A write that makes room for itself meets the full disk: it is short,
  // and so is every later one.
  const std::uint32_t a_writes[] = {small_blocks.write_file(a, bytes).value,
                                    small_blocks.write_file(a, bytes).value,
                                    small_blocks.write_file(a, bytes).value,
                                    small_blocks.write_file(a, bytes).value};
  // The commit writes what is held and tells what did not fit.
  small_blocks.write_file(b, bytes);
  const DosReply first_commit = small_blocks.commit_file(b);
  small_blocks.write_file(b, bytes);
  const DosReply second_commit = small_blocks.commit_file(b);
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);

  EXPECT_EQ(std::vector<std::uint32_t>(std::begin(a_writes), std::end(a_writes)),
            (std::vector<std::uint32_t>{512, 512, 0, 0}));
  EXPECT_EQ(contents("a.txt").size(), 700u);
  EXPECT_TRUE(first_commit.done());
  EXPECT_EQ(first_commit.value, 0u);
  EXPECT_TRUE(second_commit.done());
  EXPECT_EQ(second_commit.value, 512u - 188u);
  EXPECT_EQ(contents("b.txt").size(), 700u);
  EXPECT_TRUE(small_blocks.close_file(a).done());
  EXPECT_TRUE(small_blocks.close_file(b).done());
}

// A write of a whole block or more goes out at once, behind what is held,
// in one host call; when the disk fills during it, it counts only the
// bytes of its own that were written: none while what was held did not
// all fit (never a count wrapped below zero), and every later write none.
TEST_F(HostFilesTest, AShortWholeBlockWriteCountsOnlyItsOwnBytes) {
  struct Case {
    const char* what;
    rlim_t room;  // bytes the file may take (the file-size limit)
    std::uint32_t counted;
  };
  constexpr std::size_t held = 100, block = 20000;  // a block of 16 KiB or more
  const Case cases[] = {
      {"room for all", held + block, block},
      {"room for what was held and part of the block", held + 10000, 10000},
      {"room for what was held alone", held, 0},
      {"room for part of what was held", 50, 0},
  };
  struct sigaction ignore {}, previous_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous_action);
  rlimit previous_limit{};
  ::getrlimit(RLIMIT_FSIZE, &previous_limit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("big.txt", "");
    const auto handle = static_cast<Handle>(files.open_file(dos("BIG.TXT"), Access::write_only).value);
    const std::string first(held, 'h'), whole(block, 'b');
    rlimit limit = previous_limit;
    limit.rlim_cur = c.room;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const DosReply kept = files.write_file(handle, {reinterpret_cast<const Byte*>(first.data()), held});
    const DosReply written =
        files.write_file(handle, {reinterpret_cast<const Byte*>(whole.data()), block});
    const DosReply later =
        files.write_file(handle, {reinterpret_cast<const Byte*>(whole.data()), block});
    ::setrlimit(RLIMIT_FSIZE, &previous_limit);
    EXPECT_TRUE(kept.done());
    EXPECT_EQ(kept.value, held);  // held back: it counts in full
    ASSERT_TRUE(written.done());
    EXPECT_EQ(written.value, c.counted);
    EXPECT_TRUE(later.done());
    EXPECT_EQ(later.value, c.room >= held + 2 * block ? block : 0u);
    EXPECT_TRUE(files.close_file(handle).done() || c.room < held + block);
    EXPECT_EQ(contents("big.txt"),
              (first + whole).substr(0, std::min<std::size_t>(c.room, held + block)));
  }
  ::sigaction(SIGXFSZ, &previous_action, nullptr);
}

// Only regular files open: a FIFO would wait for a writer, /dev/zero would
// never end. Each is refused at once as a unit DOS does not know.
TEST_F(HostFilesTest, FifosSocketsAndDevicesAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (root_ / "socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  struct Case {
    std::string path;
    Access access;
  };
  const Case cases[] = {
      {dos("FIFO"), Access::read_only},  {dos("FIFO"), Access::write_only},
      {dos("SOCKET"), Access::read_only}, {"C:\\DEV\\ZERO", Access::read_only},
      {"C:\\DEV\\URANDOM", Access::read_only}, {"C:\\DEV\\NULL", Access::write_only},
      {"C:\\DEV\\TTY", Access::read_only},
  };
  for (const Case& c : cases) {
    DosReply opened = files.open_file(c.path, c.access);
    EXPECT_EQ(opened.kind, DosReply::Kind::critical) << c.path;
    EXPECT_EQ(opened.code, critical_error::unknown_unit) << c.path;
  }
  // A FIFO with a reader at its other end is refused all the same.
  int reader = ::open((root_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(files.open_file(dos("FIFO"), Access::write_only).code, critical_error::unknown_unit);
  ::close(reader);
  ::close(listener);
  EXPECT_EQ(entries(), (std::set<std::string>{"fifo", "socket"}));
}

// A link planted at the name of a file the door writes could send the
// table into another file; it is refused as access denied, and nothing
// is written through it. Links among the directories still lead on.
TEST_F(HostFilesTest, AFileOpenedForWritingIsNeverALink) {
  make("target.txt", "keep");
  fs::create_symlink(root_ / "target.txt", root_ / "quorv.tmp");
  fs::create_symlink(root_ / "made-through-link", root_ / "dangling.tmp");
  EXPECT_EQ(files.open_file(dos("QUORV.TMP"), Access::write_only).code,
            dos_error::access_denied);
  EXPECT_EQ(files.extended_error(), 0x05);
  EXPECT_EQ(files.create_file(dos("QUORV.TMP")).code, dos_error::access_denied);
  EXPECT_EQ(files.open_file(dos("DANGLING.TMP"), Access::write_only).code,
            dos_error::access_denied);
  EXPECT_EQ(files.create_file(dos("DANGLING.TMP")).code, dos_error::access_denied);
  EXPECT_EQ(contents("target.txt"), "keep");
  EXPECT_FALSE(fs::exists(root_ / "made-through-link"));
  EXPECT_EQ(read_all(dos("QUORV.TMP")), "keep");  // reading may follow it

  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "linked");
  new_run();
  DosReply created = files.create_file(dos("LINKED\\NEW.TXT"));
  ASSERT_TRUE(created.done());
  write(static_cast<Handle>(created.value), "new");
  EXPECT_TRUE(files.close_file(static_cast<Handle>(created.value)).done());
  EXPECT_EQ(contents("real/new.txt"), "new");
}

TEST_F(HostFilesTest, StandardHandles) {
  make("plain.txt", "x");
  DosReply opened = files.open_file(dos("PLAIN.TXT"), Access::read_only);
  Handle handle = static_cast<Handle>(opened.value);
  EXPECT_EQ(files.device_information(handle).value, 0u);
  EXPECT_FALSE(files.set_raw_mode(handle).done());
  files.close_file(handle);
  EXPECT_EQ(files.read_file(handle, {}).code, dos_error::invalid_handle);

  // The standard handles stay open whatever the program closes.
  EXPECT_TRUE(files.close_file(standard_output).done());
  EXPECT_NE(::fcntl(1, F_GETFD), -1);
}

TEST_F(HostFilesTest, DeleteAndRenameNeverReplace) {
  make("Quorv.Dat", "table");
  make("QUORV.TMP", "new table");
  fs::create_directories(root_ / "sub");
  EXPECT_EQ(files.rename_file(dos("QUORV.TMP"), dos("QUORV.DAT")).code,
            dos_error::access_denied);
  EXPECT_EQ(contents("Quorv.Dat"), "table");
  EXPECT_EQ(files.delete_file(dos("SUB")).code, dos_error::access_denied);
  EXPECT_EQ(files.delete_file(dos("NONE")).code, dos_error::file_not_found);
  EXPECT_TRUE(files.delete_file(dos("quorv.dat")).done());
  EXPECT_TRUE(files.rename_file(dos("QUORV.TMP"), dos("QUORV.DAT")).done());
  EXPECT_EQ(entries(), (std::set<std::string>{"quorv.dat", "sub"}));
  EXPECT_EQ(contents("quorv.dat"), "new table");
  EXPECT_EQ(files.rename_file(dos("NONE"), dos("OTHER")).code,
            dos_error::file_not_found);

  // Into or out of another directory, each name is looked for in its own.
  make("sub/other.dat", "in the way");
  make("sub/quorv.tmp", "from sub");
  EXPECT_EQ(files.rename_file(dos("QUORV.DAT"), dos("SUB\\OTHER.DAT")).code,
            dos_error::access_denied);
  EXPECT_TRUE(files.rename_file(dos("SUB\\QUORV.TMP"), dos("QUORV.TMP")).done());
  EXPECT_EQ(contents("quorv.tmp"), "from sub");
  EXPECT_EQ(entries("sub"), (std::set<std::string>{"other.dat"}));
}

TEST_F(HostFilesTest, ChannelsOnTheLinuxMachine) {
  LinuxMachine machine;
  Channels channels(machine);
  make("Quorv.Dat", std::string(2000, 'o'));
  make("Door.Sys", "name\r\n\r\ncalls\nmessages\x1Alost");
  channels.open_input(1, "door.sys");
  std::vector<std::string> lines;
  while (!channels.at_end(1)) lines.push_back(channels.read_line(1));
  channels.close_channel(1);
  EXPECT_EQ(lines, (std::vector<std::string>{"name", "", "calls", "messages"}));

  channels.open_output(2, "quorv.dat");
  channels.write_line(2, "one");
  channels.write_line(2, "two");
  EXPECT_EQ(contents("Quorv.Dat"), std::string(2000, 'o'));
  channels.close_channel(2);
  EXPECT_EQ(contents("Quorv.Dat"), "one\r\ntwo\r\n");

  channels.open_output(2, "quorv.tmp");
  channels.close_all_channels();
  EXPECT_EQ(entries(), (std::set<std::string>{"Door.Sys", "Quorv.Dat", "quorv.tmp"}));
  EXPECT_EQ(testing::raised_error([&] { channels.open_input(1, "none\\x"); }),
            error::path_not_found);
}

// A directory is synced through a descriptor opened on it; only a
// directory the user may change but not read is passed over (it cannot be
// opened for reading): any other failure to open it is the sync's failure.
TEST_F(HostFilesTest, ADirectoryThatCannotBeOpenedForItsSyncIsAFailure) {
  make("a-file", "not a directory");
  EXPECT_EQ(host::sync_directory((root_ / "a-file").string()), ENOTDIR);
  EXPECT_EQ(host::sync_directory((root_ / "missing").string()), ENOENT);
  EXPECT_EQ(host::sync_directory(root_.string()), 0);
}

TEST(HostErrorTest, EachHostErrorHasItsDosAnswer) {
  using Op = HostOperation;
  struct Case {
    int error_number;
    Op operation;
    DosReply::Kind kind;
    std::uint16_t code;
    std::uint16_t extended;
  };
  constexpr auto refused = DosReply::Kind::refused;
  constexpr auto critical = DosReply::Kind::critical;
  const std::vector<Case> cases = {
      {ENOENT, Op::open, refused, 2, 0x02},
      {ENOENT, Op::create, refused, 3, 0x03},
      {ENOTDIR, Op::open, refused, 3, 0x03},
      {ENAMETOOLONG, Op::create, refused, 3, 0x03},
      {ELOOP, Op::open, refused, 3, 0x03},
      {EACCES, Op::open, refused, 5, 0x05},
      {EPERM, Op::remove, refused, 5, 0x05},
      {EISDIR, Op::open, refused, 5, 0x05},
      {ETXTBSY, Op::open, refused, 5, 0x20},
      {EBUSY, Op::rename, refused, 5, 0x20},
      {EMFILE, Op::open, refused, 4, 0x04},
      {ENFILE, Op::create, refused, 4, 0x04},
      {ENOSPC, Op::create, refused, 5, 0x52},
      {EDQUOT, Op::create, refused, 5, 0x52},
      {ENOSPC, Op::write, DosReply::Kind::done, 0, 0},  // a short count
      {EDQUOT, Op::write, DosReply::Kind::done, 0, 0},
      {EROFS, Op::create, critical, 0x00, 0x13},
      {EROFS, Op::write, critical, 0x00, 0x13},
      {EIO, Op::read, critical, 0x0B, 0x1E},
      {EIO, Op::write, critical, 0x0A, 0x1D},
      {EIO, Op::close, critical, 0x0A, 0x1D},
      {ENXIO, Op::open, critical, 0x01, 0x14},
      {ENODEV, Op::open, critical, 0x01, 0x14},
      {EBADF, Op::read, refused, 6, 0x06},
      {EINVAL, Op::open, refused, 5, 0x05},  // anything else
      // A directory's sync writes its changes; one that finds no room has
      // no room for the directory's entries.
      {EIO, Op::sync, critical, 0x0A, 0x1D},
      {ENOSPC, Op::sync, refused, 5, 0x52},
      {EROFS, Op::sync, critical, 0x00, 0x13},
      // A lock another holds is a lock violation; any other failure to
      // lock (no locks on the file system) is no turn at all.
      {EAGAIN, Op::lock, refused, 5, 0x21},
      {EACCES, Op::lock, refused, 5, 0x21},
      {ENOLCK, Op::lock, refused, 5, 0x05},
      {EIO, Op::lock, refused, 5, 0x05},
      // A program that cannot be started answers as load and execute does.
      {ENOENT, Op::execute, refused, 2, 0x02},
      {ENOTDIR, Op::execute, refused, 3, 0x03},
      {ENOMEM, Op::execute, refused, 8, 0x08},
      {EAGAIN, Op::execute, refused, 8, 0x08},
      {ENOEXEC, Op::execute, refused, 11, 0x0B},
      {EACCES, Op::execute, refused, 5, 0x05},
      {ELOOP, Op::execute, refused, 5, 0x05},
  };
  for (const Case& c : cases) {
    DosFailure failure = dos_failure_for(c.error_number, c.operation);
    std::string tag = std::string(::strerrorname_np(c.error_number)) + " in " +
                      std::to_string(static_cast<int>(c.operation));
    EXPECT_EQ(failure.reply.kind, c.kind) << tag;
    EXPECT_EQ(failure.reply.code, c.code) << tag;
    EXPECT_EQ(failure.extended_error, c.extended) << tag;
  }
}

// The sysop's tool names its own files by host paths: a host error there
// goes the same way as the door's, to its DOS answer and then to the
// run-time error, by the tool's own rules.
TEST(HostErrorTest, TheToolsOwnFilesRaiseWhatTheirHostErrorsMean) {
  using Op = HostOperation;
  struct Case {
    int error_number;
    Op operation;
    FileStep step;
    RuntimeError raised;
  };
  constexpr FileStep file = FileStep::tool_file, output = FileStep::tool_output;
  const Case cases[] = {
      {ENOENT, Op::open, file, error::path_not_found},  // no such directory to enter
      {ENOENT, Op::create, file, error::path_not_found},
      {ENOENT, Op::rename, file, error::path_not_found},
      {ENOTDIR, Op::open, file, error::path_not_found},
      {ENAMETOOLONG, Op::create, file, error::path_not_found},
      {ELOOP, Op::open, file, error::path_not_found},
      {EACCES, Op::open, file, error::permission_denied},
      {EACCES, Op::create, file, error::permission_denied},
      {EPERM, Op::create, file, error::permission_denied},
      {EROFS, Op::create, file, error::permission_denied},
      {EROFS, Op::rename, file, error::permission_denied},
      {ENOSPC, Op::create, file, error::disk_full},
      {EDQUOT, Op::create, file, error::disk_full},
      {ENOSPC, Op::write, file, error::disk_full},
      {EFBIG, Op::write, file, error::disk_full},
      {ENOSPC, Op::rename, file, error::disk_full},
      {ENOSPC, Op::sync, file, error::disk_full},
      {EIO, Op::write, file, error::device_io_error},
      {EIO, Op::sync, file, error::device_io_error},
      {EIO, Op::open, file, error::device_io_error},
      {EMFILE, Op::create, file, error::device_io_error},
      {ENXIO, Op::open, file, error::device_io_error},
      {ENOSPC, Op::write, output, error::disk_full},
      {EDQUOT, Op::write, output, error::disk_full},
      {EBADF, Op::write, output, error::bad_file_name_or_number},
      {EIO, Op::write, output, error::device_io_error},
      {EAGAIN, Op::write, output, error::device_io_error},
      {EACCES, Op::write, output, error::device_io_error},
  };
  for (const Case& c : cases) {
    const DosFailure failure = dos_failure_for(c.error_number, c.operation);
    EXPECT_EQ(file_error_for(failure.reply, failure.extended_error, c.step), c.raised)
        << ::strerrorname_np(c.error_number) << " in " << static_cast<int>(c.operation)
        << (c.step == output ? " on standard output" : "");
  }
}

}  // namespace
}  // namespace quorvel::host
