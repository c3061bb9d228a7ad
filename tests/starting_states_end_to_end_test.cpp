// The real door started on every state its three files can be found in:
// missing, empty, whole, cut short, read-only, a hard link to another of
// them or to an outside file, a symbolic link, a directory. Run as the
// table's owner and as another user of a group that shares the door's
// directory. Whatever it finds, no table is lost or cut, no outside file
// is written, nothing is left more readable than the table, and a run ends
// 0 only with the new table in place.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::DoorOptions;
using testing::DoorRun;
using testing::drop_file;
using testing::run_door;
using testing::ScratchDirectory;

const std::string lord = "Lord Of The Late Night 0      333.33 3      1000  \r\n";
const std::string old_record = "Test Caller            12     8      10     80    \r\n";
const std::string new_record = "TEST CALLER            16     6.25   40     250   \r\n";
const std::string old_table = lord + old_record + "free text of the sysop's\r\n";
const std::string new_table = lord + new_record + "free text of the sysop's\r\n";
const std::string notes = "the sysop's notes, secret\r\n";

// Who the door runs as: the table's owner (the tests' own user), or
// another user of the group that owns the door's directory (nobody, the
// files belonging to a third user of nobody's group).
enum class User { owner, group_member };

constexpr uid_t third_user = 12345;
constexpr gid_t shared_group = 65534;

// What the run must leave.
enum class Table { old_one, new_one, missing };
enum class Left { nothing, as_it_was };

struct StartingState {
  const char* what;
  std::function<void(const ScratchDirectory&)> set_up;
  int status;
  Table table;
  Left temporary;  // what stands under quorv.tmp afterwards
  std::string updated = new_table;  // the new table, when it is in place
  // Where another user ends otherwise: a file only its owner may open.
  std::optional<int> status_as_member = std::nullopt;
};

void write_file(const ScratchDirectory& dir, const std::string& name, const std::string& bytes,
                mode_t mode = 0664) {
  dir.write(name, bytes);
  ::chmod((dir / name).c_str(), mode);
}

// The states, one file changed at a time from a door directory holding
// the old table alone.
std::vector<StartingState> states() {
  auto link_to = [](const char* target, const char* name) {
    return [=](const ScratchDirectory& dir) {
      fs::create_hard_link(dir / target, dir / name);
    };
  };
  return {
      {"quorv.dat missing", [](const ScratchDirectory& dir) { fs::remove(dir / "quorv.dat"); },
       53, Table::missing, Left::nothing},
      {"quorv.dat empty", [](const ScratchDirectory& dir) { write_file(dir, "quorv.dat", ""); },
       0, Table::new_one, Left::nothing, new_record},
      {"quorv.dat whole", [](const ScratchDirectory&) {}, 0, Table::new_one, Left::nothing},
      {"quorv.dat cut short in a line",
       [](const ScratchDirectory& dir) {
         write_file(dir, "quorv.dat", old_table + "a line cut sh");
       },
       0, Table::new_one, Left::nothing, new_table + "a line cut sh\r\n"},
      {"quorv.dat read-only",
       [](const ScratchDirectory& dir) { ::chmod((dir / "quorv.dat").c_str(), 0444); }, 75,
       Table::old_one, Left::nothing},
      {"quorv.dat with a second name (the sysop's backup link)", link_to("quorv.dat", "backup"),
       0, Table::new_one, Left::nothing},
      {"quorv.dat a hard link to quorv.lck", link_to("quorv.dat", "quorv.lck"), 0,
       Table::new_one, Left::nothing},
      {"quorv.dat a symbolic link",
       [](const ScratchDirectory& dir) {
         fs::rename(dir / "quorv.dat", dir / "target");
         fs::create_symlink("target", dir / "quorv.dat");
       },
       0, Table::new_one, Left::nothing},
      {"quorv.dat a directory",
       [](const ScratchDirectory& dir) {
         fs::remove(dir / "quorv.dat");
         fs::create_directory(dir / "quorv.dat");
       },
       75, Table::missing, Left::nothing},

      {"quorv.tmp empty", [](const ScratchDirectory& dir) { write_file(dir, "quorv.tmp", ""); },
       0, Table::new_one, Left::nothing},
      {"quorv.tmp a whole table", [](const ScratchDirectory& dir) {
         write_file(dir, "quorv.tmp", old_table);
       }, 0, Table::new_one, Left::nothing},
      {"quorv.tmp a part of a table, never finished (mode 0)",
       [](const ScratchDirectory& dir) { write_file(dir, "quorv.tmp", lord, 0); }, 0,
       Table::new_one, Left::nothing},
      {"quorv.tmp read-only",
       [](const ScratchDirectory& dir) { write_file(dir, "quorv.tmp", old_table, 0444); }, 0,
       Table::new_one, Left::nothing},
      {"quorv.tmp a hard link to quorv.dat", link_to("quorv.dat", "quorv.tmp"), 0,
       Table::new_one, Left::nothing},
      {"quorv.tmp a hard link to an outside file", link_to("outside", "quorv.tmp"), 0,
       Table::new_one, Left::nothing},
      {"quorv.tmp a symbolic link to an outside file",
       [](const ScratchDirectory& dir) { fs::create_symlink("outside", dir / "quorv.tmp"); }, 0,
       Table::new_one, Left::nothing},
      {"quorv.tmp a symbolic link to nothing",
       [](const ScratchDirectory& dir) { fs::create_symlink("nowhere", dir / "quorv.tmp"); }, 0,
       Table::new_one, Left::nothing},
      {"quorv.tmp a directory",
       [](const ScratchDirectory& dir) {
         fs::create_directory(dir / "quorv.tmp");
         dir.write("quorv.tmp/inside", "kept");
       },
       75, Table::old_one, Left::as_it_was},

      {"quorv.lck empty", [](const ScratchDirectory& dir) { write_file(dir, "quorv.lck", ""); },
       0, Table::new_one, Left::nothing},
      {"quorv.lck holding bytes",
       [](const ScratchDirectory& dir) { write_file(dir, "quorv.lck", "12345\n"); }, 0,
       Table::new_one, Left::nothing},
      {"quorv.lck a hard link to an outside file", link_to("outside", "quorv.lck"), 0,
       Table::new_one, Left::nothing, new_table, 75},
      {"quorv.lck a symbolic link",
       [](const ScratchDirectory& dir) { fs::create_symlink("outside", dir / "quorv.lck"); }, 75,
       Table::old_one, Left::nothing},
      {"quorv.lck a directory",
       [](const ScratchDirectory& dir) { fs::create_directory(dir / "quorv.lck"); }, 75,
       Table::old_one, Left::nothing},
      // Made by a run as root with the umask's mode, before the lock file
      // was made with the table's: another user may not write it.
      {"quorv.lck root's, writable by root alone",
       [](const ScratchDirectory& dir) {
         write_file(dir, "quorv.lck", "", 0644);
         ASSERT_EQ(::chown((dir / "quorv.lck").c_str(), 0, 0), 0);
       },
       0, Table::old_one, Left::nothing, new_table, 75},
  };
}

std::string outcome(const ScratchDirectory& dir) {
  std::string listing;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    listing += entry.path().filename().string();
    if (entry.is_symlink()) listing += " (link)";
    if (entry.is_directory()) listing += " (directory)";
    listing += "; ";
  }
  return listing;
}

void run_state(const StartingState& state, User user) {
  const bool as_member = user == User::group_member;
  SCOPED_TRACE(std::string(state.what) + (as_member ? ", as a member of the group" : ", as the owner"));
  ScratchDirectory dir;
  write_file(dir, "quorv.dat", old_table, as_member ? 0664 : 0640);
  write_file(dir, "outside", notes, 0600);
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  ::chmod((dir / "DOOR.SYS").c_str(), 0644);
  state.set_up(dir);
  if (as_member) {
    // A third user's directory and files, shared with nobody's group; new
    // files there take the group (set-group-id directory).
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename() != "outside") {
        ASSERT_EQ(::lchown(entry.path().c_str(), third_user, shared_group), 0) << entry.path();
      }
    ASSERT_EQ(::chown(dir.path().c_str(), third_user, shared_group), 0);
    ::chmod(dir.path().c_str(), 02775);
  }
  struct stat table_before {};
  const bool had_table = ::stat((dir / "quorv.dat").c_str(), &table_before) == 0;
  struct stat temporary_before {};
  const bool had_temporary = ::lstat((dir / "quorv.tmp").c_str(), &temporary_before) == 0;
  struct stat lock_before {};
  const bool had_lock = ::lstat((dir / "quorv.lck").c_str(), &lock_before) == 0;
  struct stat directory_before {};
  ASSERT_EQ(::stat(dir.path().c_str(), &directory_before), 0);

  DoorOptions options;
  options.unprivileged = as_member;
  DoorRun run = run_door(dir.path(), options);
  ::chmod(dir.path().c_str(), 0755);

  const std::string after = outcome(dir);
  const int expected_status =
      as_member && state.status_as_member ? *state.status_as_member : state.status;
  EXPECT_EQ(run.status, expected_status) << run.output << "\n" << after;
  // A run that fails leaves the table as it found it.
  const Table table = expected_status == 0                ? Table::new_one
                      : state.table == Table::new_one ? Table::old_one
                                                      : state.table;
  switch (table) {
    case Table::new_one:
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "quorv.dat"))) << after;
      EXPECT_EQ(dir.read("quorv.dat"), state.updated) << after;
      break;
    case Table::old_one:
      EXPECT_EQ(dir.read("quorv.dat"), old_table) << after;
      break;
    case Table::missing:
      break;
  }
  if (state.temporary == Left::nothing) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "quorv.tmp"))) << after;
  } else {
    struct stat now {};
    ASSERT_EQ(::lstat((dir / "quorv.tmp").c_str(), &now), 0) << after;
    EXPECT_TRUE(had_temporary && now.st_ino == temporary_before.st_ino) << after;
  }
  // A second name of the old table keeps the old table.
  if (dir.exists("backup")) {
    EXPECT_EQ(dir.read("backup"), old_table) << after;
  }
  // An outside file linked in is never written, and is never given away.
  EXPECT_EQ(dir.read("outside"), notes) << after;
  struct stat outside {};
  ASSERT_EQ(::stat((dir / "outside").c_str(), &outside), 0);
  EXPECT_EQ(outside.st_mode & 07777, 0600u) << after;
  // The table is never left more readable than it was.
  struct stat table_after {};
  if (had_table && S_ISREG(table_before.st_mode) &&
      ::stat((dir / "quorv.dat").c_str(), &table_after) == 0) {
    EXPECT_EQ(table_after.st_mode & 07777 & ~(table_before.st_mode & 07777), 0u) << after;
  }
  // A lock file is made only beside a table, with the table's group, open
  // to the owner and to each class that may write the table, and to no
  // one who may only read it (who could hold a read lock and keep every
  // node waiting); beside a table nobody may write (which another
  // interpreter may still delete), with the directory's group, open to
  // each class that may change the directory.
  struct stat lock {};
  if (!had_lock && ::lstat((dir / "quorv.lck").c_str(), &lock) == 0 && had_table &&
      S_ISREG(table_before.st_mode)) {
    const bool writable = (table_before.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    const struct stat& model = writable ? table_before : directory_before;
    const mode_t writers = model.st_mode & (S_IWGRP | S_IWOTH);
    EXPECT_EQ(lock.st_mode & 0777, 0600u | writers | (writers << 1)) << after;
    EXPECT_EQ(lock.st_gid, model.st_gid) << after;
  }
  if (!had_table && !had_temporary) {
    EXPECT_FALSE(dir.exists("quorv.lck")) << after;
  }
}

TEST(StartingStates, NoStateOfTheDoorsFilesCostsATableOrAnOutsideFile) {
  for (const StartingState& state : states()) {
    run_state(state, User::owner);
    if (::geteuid() == 0) run_state(state, User::group_member);
  }
}

// The table's group is one the door's user is not in (a sysop let a web
// server's group read it): the new table cannot be given that group, and
// then gives its own group nothing, rather than the table's group bits.
TEST(StartingStates, ATableOfAGroupTheRunIsNotInGivesNoOtherGroupItsBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files over";
  constexpr gid_t web_group = 4;  // a group nobody is not in
  ScratchDirectory dir;
  write_file(dir, "quorv.dat", old_table, 0640);
  dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, shared_group), 0);
  ASSERT_EQ(::chown((dir / "quorv.dat").c_str(), 65534, web_group), 0);
  ASSERT_EQ(::chown((dir / "DOOR.SYS").c_str(), 65534, shared_group), 0);
  DoorOptions options;
  options.unprivileged = true;
  DoorRun run = run_door(dir.path(), options);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("quorv.dat"), new_table);
  struct stat table {};
  ASSERT_EQ(::stat((dir / "quorv.dat").c_str(), &table), 0);
  EXPECT_NE(table.st_gid, web_group);
  EXPECT_EQ(table.st_mode & 0777, 0600u);
}


// The lock file a run makes is open to its owner and to each class of
// users that may write the table (or, where the table waits in quorv.tmp
// alone, that file), and to nobody who may only read it. Beside a table
// nobody may write, which another interpreter's delete still removes, or
// where no regular file is the model (a link at the table's name), it is
// modelled on the directory: open to each class that may change it, with
// its group.
TEST(StartingStates, TheLockFileIsOpenToWhoMayWriteTheTable) {
  struct Case {
    const char* what;
    const char* model;  // the file the lock file takes its bits from
    mode_t mode;
    mode_t directory_mode;
    mode_t lock;
    bool from_directory;
  };
  const Case cases[] = {
      {"the owner's alone", "quorv.dat", 0644, 0755, 0600, false},
      {"owner and group", "quorv.dat", 0664, 0755, 0660, false},
      {"the group alone may write (0464)", "quorv.dat", 0464, 0755, 0660, false},
      {"the group alone may read and write", "quorv.dat", 0060, 0755, 0660, false},
      {"others may write, not the group", "quorv.dat", 0646, 0755, 0606, false},
      {"others alone may write", "quorv.dat", 0442, 0755, 0606, false},
      {"everybody", "quorv.dat", 0666, 0755, 0666, false},
      {"nobody may write, the directory the owner's", "quorv.dat", 0444, 0755, 0600, true},
      {"nobody may write, the directory the group's", "quorv.dat", 0444, 02775, 0660, true},
      {"nobody may write, everybody may change the directory", "quorv.dat", 0444, 0777, 0666,
       true},
      {"a table waiting in quorv.tmp alone", "quorv.tmp", 0620, 0755, 0660, false},
      {"a link to a device at the table's name", "", 0, 02775, 0660, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.write("DOOR.SYS", drop_file("TEST CALLER", "250", "40"));
    if (*c.model) {
      write_file(dir, c.model, old_table, c.mode);
    } else {
      ASSERT_EQ(::symlink("/dev/zero", (dir / "quorv.dat").c_str()), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), c.directory_mode), 0);
    struct stat model {};
    ASSERT_EQ(::stat(c.from_directory ? dir.path().c_str() : (dir / c.model).c_str(), &model), 0);
    DoorRun run = run_door(dir.path(), {});
    ::chmod(dir.path().c_str(), 0755);
    struct stat lock {};
    ASSERT_EQ(::lstat((dir / "quorv.lck").c_str(), &lock), 0) << run.output;
    EXPECT_EQ(lock.st_mode & 07777, c.lock) << run.output;
    EXPECT_EQ(lock.st_gid, model.st_gid);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    // Whatever became of the run, the table is whole.
    if (*c.model) {
      const std::string table =
          dir.exists("quorv.dat") ? dir.read("quorv.dat") : dir.read("quorv.tmp");
      EXPECT_TRUE(table == old_table || table == new_table) << run.output;
    } else {
      EXPECT_EQ(run.status, 68) << run.output;
    }
  }
}

}  // namespace
}  // namespace quorvel
