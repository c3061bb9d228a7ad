// The machine's file services by their contract in runtime/machine.h, on
// the fake machine the door's tests run on and on this build's host alike
// (Linux, or Windows under the emulator): each state the contract names is
// made on each side, and each side must give the answer the contract
// names. A fake that answered otherwise would let a test of the door pass
// against behaviour no host has.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "runtime/host/windows/windows_machine.h"
#else
#include "runtime/host/linux/linux_machine.h"
#endif
#include "runtime/ascii_case.h"
#include "tests/fake/fake_machine.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// One machine and the scratch directory its files are made in. A host
// keeps the listings it read (see the Linux host's RunListings): what the
// test makes is made before the machine first looks, as another program's
// new file is seen by a run only at its next turn.
class Side {
 public:
  virtual ~Side() = default;
  virtual Machine& machine() = 0;
  // The DOS path of a name in the scratch directory.
  std::string dos(std::string_view name) {
    const char drive = machine().current_drive();
    return std::string(1, drive) + ":\\" + machine().current_directory(drive).value() + "\\" +
           std::string(name);
  }
  virtual void make_file(std::string_view name, std::string_view bytes,
                         bool read_only = false) = 0;
  virtual void make_directory(std::string_view name) = 0;
  // The bytes of the file of the name; nothing where no file stands.
  virtual std::optional<std::string> contents(std::string_view name) = 0;
  virtual bool is_directory(std::string_view name) = 0;
  // The host lets this run write a file nobody may write (a privileged
  // run): DOS's refusal of such a write is then the fake's alone.
  virtual bool writes_read_only_files() const { return false; }

  FileIdentity identity(std::string_view name) {
    const std::optional<EntryStatus> status = machine().entry_status(dos(name));
    return status ? status->identity : FileIdentity{};
  }
};

class FakeSide final : public Side {
 public:
  Machine& machine() override { return machine_; }
  void make_file(std::string_view name, std::string_view bytes, bool read_only) override {
    machine_.disk.add_file(dos(name), bytes, read_only);
  }
  void make_directory(std::string_view name) override { machine_.disk.add_directory(dos(name)); }
  std::optional<std::string> contents(std::string_view name) override {
    if (!machine_.disk.has_file(dos(name))) return std::nullopt;
    return machine_.disk.contents(dos(name));
  }
  bool is_directory(std::string_view name) override {
    return machine_.disk.directories.count(testing::FakeDisk::key(dos(name))) != 0;
  }

 private:
  testing::FakeMachine machine_;
};

class HostSide final : public Side {
 public:
  HostSide() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("quorvel-contract-" + std::to_string(random()));
    fs::create_directories(root_);
    previous_ = fs::current_path();
    fs::current_path(root_);
    writes_read_only_files_ = may_write_a_file_nobody_may_write();
    // Made in the directory, which a host takes as its working directory.
#ifdef _WIN32
    machine_ = std::make_unique<host::WindowsMachine>();
#else
    machine_ = std::make_unique<host::LinuxMachine>();
#endif
  }
  ~HostSide() override {
    machine_.reset();
    fs::current_path(previous_);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  Machine& machine() override { return *machine_; }
  void make_file(std::string_view name, std::string_view bytes, bool read_only) override {
    std::ofstream(at(name), std::ios::binary) << bytes;
    if (read_only)
      fs::permissions(at(name),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
  }
  void make_directory(std::string_view name) override { fs::create_directory(at(name)); }
  std::optional<std::string> contents(std::string_view name) override {
    if (!fs::is_regular_file(at(name))) return std::nullopt;
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool is_directory(std::string_view name) override { return fs::is_directory(at(name)); }
  bool writes_read_only_files() const override { return writes_read_only_files_; }

 private:
  // Whether this process may write a file nobody may write (a privileged
  // run: root, or an emulator run as root), tried on a file of its own.
  bool may_write_a_file_nobody_may_write() {
    make_file("PROBE", "", true);
    const bool written = std::ofstream(at("PROBE"), std::ios::in | std::ios::out).is_open();
    fs::permissions(at("PROBE"), fs::perms::owner_write, fs::perm_options::add);
    fs::remove(at("PROBE"));
    return written;
  }

  // A name in the scratch directory; a file the host made for a DOS name
  // is found in the letter case the host gave it.
  fs::path at(std::string_view name) const {
    const fs::path path = root_ / std::string(name);
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(path, ignored))) return path;
    for (const auto& entry : fs::directory_iterator(root_, ignored))
      if (to_upper_ascii(entry.path().filename().string()) == to_upper_ascii(name))
        return entry.path();
    return path;
  }

  fs::path root_;
  fs::path previous_;
  bool writes_read_only_files_ = false;
  std::unique_ptr<Machine> machine_;
};

using SideMaker = std::function<std::unique_ptr<Side>()>;

// Each case on a side of its own, made afresh.
class MachineContract : public ::testing::TestWithParam<SideMaker> {
 protected:
  std::unique_ptr<Side> fresh_side() { return GetParam()(); }
};

// What a service answers: done, or refused with the code.
std::string answer(const DosReply& reply) {
  switch (reply.kind) {
    case DosReply::Kind::done: return "done";
    case DosReply::Kind::refused: return "refused " + std::to_string(reply.code);
    case DosReply::Kind::critical: return "critical " + std::to_string(reply.code);
  }
  return "?";
}
const std::string done = "done";
std::string refused(std::uint16_t code) { return "refused " + std::to_string(code); }

// What stands at a name before a service is asked.
enum class Standing { nothing, file, read_only_file, directory, no_directory };

// Makes it at the name, and answers the path the service is given: a name
// in a directory that does not exist for no_directory.
std::string make(Side& side, Standing standing, std::string_view name) {
  switch (standing) {
    case Standing::nothing: break;
    case Standing::file: side.make_file(name, "old"); break;
    case Standing::read_only_file: side.make_file(name, "old", true); break;
    case Standing::directory: side.make_directory(name); break;
    case Standing::no_directory: return side.dos("NONE\\" + std::string(name));
  }
  return side.dos(name);
}

TEST_P(MachineContract, OpenAndCreateAnswerByWhatStandsAtTheName) {
  enum class Service { open_to_read, open_to_write, create, create_new };
  const struct {
    const char* what;
    Service service;
    Standing standing;
    std::string expected;
    bool denied_by_dos_alone = false;  // a write the host lets a privileged run make
  } cases[] = {
      {"open a file to read", Service::open_to_read, Standing::file, done},
      {"open a file to write", Service::open_to_write, Standing::file, done},
      {"open a read-only file to read", Service::open_to_read, Standing::read_only_file, done},
      {"open a read-only file to write", Service::open_to_write, Standing::read_only_file,
       refused(dos_error::access_denied), true},
      {"open nothing", Service::open_to_read, Standing::nothing,
       refused(dos_error::file_not_found)},
      {"open in no directory", Service::open_to_read, Standing::no_directory,
       refused(dos_error::path_not_found)},
      {"open a directory", Service::open_to_read, Standing::directory,
       refused(dos_error::access_denied)},
      {"create over nothing", Service::create, Standing::nothing, done},
      {"create over a file", Service::create, Standing::file, done},
      {"create over a read-only file", Service::create, Standing::read_only_file,
       refused(dos_error::access_denied), true},
      {"create over a directory", Service::create, Standing::directory,
       refused(dos_error::access_denied)},
      {"create in no directory", Service::create, Standing::no_directory,
       refused(dos_error::path_not_found)},
      {"create a new file over nothing", Service::create_new, Standing::nothing, done},
      {"create a new file over a file", Service::create_new, Standing::file,
       refused(dos_error::file_exists)},
      {"create a new file over a directory", Service::create_new, Standing::directory,
       refused(dos_error::file_exists)},
      {"create a new file in no directory", Service::create_new, Standing::no_directory,
       refused(dos_error::path_not_found)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<Side> side = fresh_side();
    if (c.denied_by_dos_alone && side->writes_read_only_files()) continue;
    Machine& machine = side->machine();
    side->make_file("MODEL.DAT", "its permissions for a new file");
    const std::string path = make(*side, c.standing, "CASE.DAT");
    DosReply reply;
    switch (c.service) {
      case Service::open_to_read: reply = machine.open_file(path, Access::read_only); break;
      case Service::open_to_write: reply = machine.open_file(path, Access::write_only); break;
      case Service::create: reply = machine.create_file(path); break;
      case Service::create_new: reply = machine.create_new_file(path); break;
    }
    EXPECT_EQ(answer(reply), c.expected);
    if (!reply.done()) continue;
    const auto handle = static_cast<Handle>(reply.value);
    if (c.service == Service::create_new) {
      const DosReply model = machine.open_file(side->dos("MODEL.DAT"), Access::read_only);
      ASSERT_TRUE(model.done());
      EXPECT_TRUE(machine.finish_new_file_like(handle, static_cast<Handle>(model.value)).done());
      EXPECT_TRUE(machine.close_file(static_cast<Handle>(model.value)).done());
    }
    EXPECT_TRUE(machine.close_file(handle).done());
    // A create empties the file, or makes it; an open leaves it as it was.
    const bool created = c.service == Service::create || c.service == Service::create_new;
    EXPECT_EQ(side->contents("CASE.DAT"), created ? "" : "old");
  }
}

TEST_P(MachineContract, DeleteKeepsDirectoriesAndReadOnlyFiles) {
  const struct {
    const char* what;
    Standing standing;
    std::string expected;
  } cases[] = {
      {"a file", Standing::file, done},
      {"nothing", Standing::nothing, refused(dos_error::file_not_found)},
      {"no directory", Standing::no_directory, refused(dos_error::path_not_found)},
      {"a directory", Standing::directory, refused(dos_error::access_denied)},
      {"a read-only file", Standing::read_only_file, refused(dos_error::access_denied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<Side> side = fresh_side();
    const std::string path = make(*side, c.standing, "CASE.DAT");
    EXPECT_EQ(answer(side->machine().delete_file(path)), c.expected);
    EXPECT_EQ(side->is_directory("CASE.DAT"), c.standing == Standing::directory);
    EXPECT_EQ(side->contents("CASE.DAT").has_value(), c.standing == Standing::read_only_file);
  }
}

TEST_P(MachineContract, RenameNeverReplaces) {
  const struct {
    const char* what;
    Standing at_old, at_new;
    std::string expected;
  } cases[] = {
      {"a file to a free name", Standing::file, Standing::nothing, done},
      {"nothing", Standing::nothing, Standing::nothing, refused(dos_error::file_not_found)},
      {"a file over a file", Standing::file, Standing::file, refused(dos_error::access_denied)},
      {"a file over a directory", Standing::file, Standing::directory,
       refused(dos_error::access_denied)},
      {"a file in no directory", Standing::no_directory, Standing::nothing,
       refused(dos_error::path_not_found)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<Side> side = fresh_side();
    const std::string old_path = make(*side, c.at_old, "OLD.DAT");
    if (c.at_new == Standing::file) side->make_file("NEW.DAT", "in the way");
    if (c.at_new == Standing::directory) side->make_directory("NEW.DAT");
    EXPECT_EQ(answer(side->machine().rename_file(old_path, side->dos("NEW.DAT"))), c.expected);
    if (c.expected == done) {
      EXPECT_EQ(side->contents("NEW.DAT"), "old");
      EXPECT_EQ(side->contents("OLD.DAT"), std::nullopt);
    } else if (c.at_old == Standing::file) {
      EXPECT_EQ(side->contents("OLD.DAT"), "old");
      if (c.at_new == Standing::file) {
        EXPECT_EQ(side->contents("NEW.DAT"), "in the way");
      }
    }
  }
}

TEST_P(MachineContract, RemoveEntryRemovesAnyFileButOnlyTheOneNamed) {
  const struct {
    const char* what;
    Standing standing;
    bool another_identity;
    std::string expected;
  } cases[] = {
      {"a file", Standing::file, false, done},
      {"a read-only file", Standing::read_only_file, false, done},
      {"nothing", Standing::nothing, false, refused(dos_error::file_not_found)},
      {"a directory", Standing::directory, false, refused(dos_error::access_denied)},
      {"a file not the one named", Standing::file, true, refused(dos_error::file_not_found)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<Side> side = fresh_side();
    side->make_file("OTHER", "another file");
    const std::string path = make(*side, c.standing, "CASE.DAT");
    std::optional<FileIdentity> only;
    if (c.another_identity) only = side->identity("OTHER");
    EXPECT_EQ(answer(side->machine().remove_entry(path, only)), c.expected);
    EXPECT_EQ(side->is_directory("CASE.DAT"), c.standing == Standing::directory);
    EXPECT_EQ(side->contents("CASE.DAT").has_value(), c.another_identity);
    EXPECT_EQ(side->contents("OTHER"), "another file");
  }
}

TEST_P(MachineContract, EntryStatusTellsWhatStandsAtTheName) {
  const std::unique_ptr<Side> side = fresh_side();
  side->make_file("A.DAT", "12345");
  side->make_directory("SUB");
  Machine& machine = side->machine();
  const std::optional<EntryStatus> file = machine.entry_status(side->dos("A.DAT"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, EntryStatus::Kind::file);
  EXPECT_EQ(file->size, 5u);
  EXPECT_TRUE(file->finished);
  EXPECT_EQ(machine.entry_status(side->dos("SUB"))->kind, EntryStatus::Kind::directory);
  EXPECT_EQ(machine.entry_status(side->dos("NONE"))->kind, EntryStatus::Kind::missing);
  EXPECT_EQ(machine.entry_status(side->dos("NONE\\A.DAT"))->kind, EntryStatus::Kind::missing);
  EXPECT_NE(side->identity("A.DAT"), side->identity("SUB"));
}

TEST_P(MachineContract, TheTurnIsTakenOnAFileOnly) {
  const std::unique_ptr<Side> side = fresh_side();
  side->make_file("QUORV.DAT", "table");
  side->make_directory("DIR.LCK");
  Machine& machine = side->machine();
  EXPECT_EQ(answer(machine.take_turn(side->dos("DIR.LCK"), side->dos("QUORV.DAT"))),
            refused(dos_error::access_denied));
  EXPECT_EQ(answer(machine.take_turn(side->dos("QUORV.LCK"), side->dos("QUORV.DAT"))), done);
  EXPECT_EQ(answer(machine.confirm_turn()), done);
  machine.let_go_turn();
  EXPECT_EQ(answer(machine.sync_directory(side->dos("QUORV.DAT"))), done);
}

// The replacement's one step: the new table takes the table's place only
// while both are the files the run made and read, and never over DOS's
// read-only file or a directory.
TEST_P(MachineContract, TheReplacementTakesThePlaceOfTheTableReadOnly) {
  struct Case {
    const char* what;
    bool read_only = false;
    bool table_a_directory = false;
    bool no_table = false;
    bool no_new_table = false;
    bool new_table_not_the_runs = false;
    bool table_not_the_one_read = false;
    std::optional<std::uint16_t> refused;  // nothing: done
  };
  const Case cases[] = {
      {"the run's new table and the table it read", false, false, false, false, false, false,
       std::nullopt},
      {"a read-only table", true, false, false, false, false, false, dos_error::access_denied},
      {"a directory at the table's name", false, true, false, false, false, false,
       dos_error::access_denied},
      {"no table", false, false, true, false, false, false, dos_error::file_not_found},
      {"no new table", false, false, false, true, false, false, dos_error::file_not_found},
      {"a new table not the run's", false, false, false, false, true, false,
       dos_error::access_denied},
      {"a table not the one read", false, false, false, false, false, true,
       dos_error::access_denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<Side> side = fresh_side();
    if (c.table_a_directory) side->make_directory("QUORV.DAT");
    else if (!c.no_table) side->make_file("QUORV.DAT", "old", c.read_only);
    if (!c.no_new_table) side->make_file("QUORV.TMP", "new");
    side->make_file("OTHER", "another file");
    const FileIdentity made = side->identity(c.new_table_not_the_runs ? "OTHER" : "QUORV.TMP");
    const FileIdentity read = side->identity(c.table_not_the_one_read ? "OTHER" : "QUORV.DAT");
    const DosReply reply =
        side->machine().replace_file(side->dos("QUORV.TMP"), side->dos("QUORV.DAT"), made, read);
    EXPECT_EQ(answer(reply), c.refused ? refused(*c.refused) : done);
    if (!c.refused) {
      EXPECT_EQ(side->contents("QUORV.DAT"), "new");
      EXPECT_EQ(side->contents("QUORV.TMP"), std::nullopt);
    } else {
      if (!c.no_table && !c.table_a_directory) {
        EXPECT_EQ(side->contents("QUORV.DAT"), "old");
      }
      if (!c.no_new_table) {
        EXPECT_EQ(side->contents("QUORV.TMP"), "new");
      }
    }
    EXPECT_EQ(side->contents("OTHER"), "another file");
  }
}

INSTANTIATE_TEST_SUITE_P(
    FakeAndHost, MachineContract,
    ::testing::Values(SideMaker([] { return std::unique_ptr<Side>(std::make_unique<FakeSide>()); }),
                      SideMaker([] { return std::unique_ptr<Side>(std::make_unique<HostSide>()); })),
    [](const ::testing::TestParamInfo<SideMaker>& info) {
      return info.index == 0 ? std::string("TheFakeMachine") : std::string("ThisHost");
    });

}  // namespace
}  // namespace quorvel
