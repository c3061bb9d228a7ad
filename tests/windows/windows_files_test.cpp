// The Windows host's file services, on real files in a scratch directory.

#include "runtime/host/windows/windows_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "runtime/channels.h"
#include "runtime/host/windows/windows_machine.h"
#include "tests/support/raised.h"

namespace quorvel::host {
namespace {

namespace fs = std::filesystem;

// Every test gets a scratch directory of its own and works inside it. The directory change holds
// for the whole process, so tests of this fixture must not run on several threads at once.
class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directories.
    root_ = fs::temp_directory_path() /
            ("quorvel-windows-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(::GetTickCount64()));
    fs::create_directories(root_);
    // Kept before the move, because TearDown needs somewhere outside the scratch directory to go
    // back to.
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // Windows does not remove a directory that is some process's working directory, so the test
    // steps out before deleting it.
    fs::current_path(previous_);
    // A test that stops early can leave a file read-only, and Windows can refuse to delete such a
    // file.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_);
  }

  // The DOS path of a name in the working directory.
  std::string dos(std::string_view name) {
    // The directory comes back without its drive and first backslash, so both are put in front
    // here: drive C, directory TEMP\X and name NUL give C:\TEMP\X\NUL. The working directory is
    // asked for at each call, so a test that moves must call this after moving.
    const char drive = files.current_drive();
    return std::string(1, drive) + ":\\" + files.current_directory(drive).value() + "\\" +
           std::string(name);
  }
  void make(const fs::path& relative, std::string_view bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string contents(const fs::path& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
      names.insert(entry.path().filename().string());
    return names;
  }
  // A refusal is recorded as a failure but does not stop the test, and the reply's value is then
  // still passed on as a handle.
  Handle opened(DosReply reply) {
    EXPECT_TRUE(reply.done()) << "refused " << reply.code;
    return static_cast<Handle>(reply.value);
  }
  void write(Handle handle, std::string_view bytes) {
    DosReply written =
        files.write_file(handle, {reinterpret_cast<const Byte*>(bytes.data()), bytes.size()});
    EXPECT_EQ(written.value, bytes.size());
  }

  // Constructed before SetUp changes the directory, so the tests rely on it looking up the working
  // directory at each call.
  WindowsFiles files;
  fs::path root_;
  fs::path previous_;
};

TEST_F(WindowsFilesTest, TheWorkingDirectoryInDosFormLeadsBackToIt) {
  fs::create_directories(root_ / "A Long Directory Name" / "Mixed.Case.dir");
  fs::current_path(root_ / "A Long Directory Name" / "Mixed.Case.dir");
  const std::string directory = files.current_directory(files.current_drive()).value();
  // A long name without a dot runs on into the extension: eight characters "A LONG D", then "IRE".
  // With dots, the first part is "MIXED" and three letters of the second follow, while the last
  // part is dropped.
  EXPECT_TRUE(directory.ends_with("\\A LONG D.IRE\\MIXED.CAS")) << directory;
  make("A Long Directory Name/Mixed.Case.dir/Door.Sys", "x");
  EXPECT_TRUE(files.close_file(opened(files.open_file(dos("DOOR.SYS"), Access::read_only))).done());
  const DWORD drives = ::GetLogicalDrives();
  // Bit 0 of the mask is A and bit 25 is Z; the search goes down from Z to the first letter
  // without a drive.
  char missing = 'Z';
  while (missing > 'A' && (drives & (1u << (missing - 'A')))) --missing;
  EXPECT_EQ(files.current_directory(missing), std::nullopt) << missing;
}

TEST_F(WindowsFilesTest, LongDirectoriesAreReachedAtEightDotThreeUnlessTwoShareTheForm) {
  make("Node Directory One/door.sys", "one");
  make("temporary_node1/door.sys", "1");
  make("temporary_node2/door.sys", "2");
  Handle found = opened(files.open_file(dos("NODE DIR.ECT\\DOOR.SYS"), Access::read_only));
  EXPECT_TRUE(files.close_file(found).done());
  // Both temporary_node directories shorten to TEMPORAR.Y_N. The path is refused as not found
  // rather than led to either of them.
  DosReply ambiguous = files.open_file(dos("TEMPORAR.Y_N\\DOOR.SYS"), Access::read_only);
  EXPECT_EQ(ambiguous.kind, DosReply::Kind::refused);
  EXPECT_EQ(ambiguous.code, dos_error::path_not_found);
}

TEST_F(WindowsFilesTest, CreatedNamesAreLowerCaseAndAWriteOfNoBytesCuts) {
  // The fourth letter of the extension is dropped and the rest reaches the disk in lower case.
  Handle handle = opened(files.create_file(dos("ABCDEFGH.IJKL")));
  write(handle, "0123456789");
  EXPECT_TRUE(files.close_file(handle).done());
  EXPECT_EQ(entries(), std::set<std::string>{"abcdefgh.ijk"});

  // Opening for writing keeps the ten bytes already there. "ab" covers the first two and the empty
  // write ends the file at that position, so "ab" remains and not "ab23456789".
  handle = opened(files.open_file(dos("abcdefgh.ijk"), Access::write_only));
  write(handle, "ab");
  write(handle, "");
  EXPECT_TRUE(files.commit_file(handle).done());
  EXPECT_TRUE(files.close_file(handle).done());
  EXPECT_EQ(contents("abcdefgh.ijk"), "ab");
}

TEST_F(WindowsFilesTest, DeleteAndRenameNeverReplaceAndSpareReadOnlyFiles) {
  make("quorv.dat", "old");
  make("quorv.tmp", "new");
  // Replacing a table takes two steps, a delete and then a rename, because a rename onto an
  // existing name is refused.
  EXPECT_EQ(files.rename_file(dos("QUORV.TMP"), dos("QUORV.DAT")).code,
            dos_error::access_denied);
  ::SetFileAttributesW((root_ / "quorv.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(files.delete_file(dos("QUORV.DAT")).code, dos_error::access_denied);
  ::SetFileAttributesW((root_ / "quorv.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(files.delete_file(dos("QUORV.DAT")).done());
  EXPECT_TRUE(files.rename_file(dos("QUORV.TMP"), dos("QUORV.DAT")).done());
  EXPECT_EQ(contents("quorv.dat"), "new");
  // The old name must be gone, which shows that the rename moved the file and did not copy it.
  EXPECT_EQ(files.delete_file(dos("QUORV.TMP")).code, dos_error::file_not_found);
}

TEST_F(WindowsFilesTest, ADeviceIsNoUnitDosKnows) {
  // The name is a device even with a full directory path before it. The reply is of the critical
  // kind, so its code is compared with the critical errors and not with the DOS ones.
  DosReply device = files.open_file(dos("NUL"), Access::read_only);
  EXPECT_EQ(device.kind, DosReply::Kind::critical);
  EXPECT_EQ(device.code, critical_error::unknown_unit);
}

// The refusals as the program meets them: the run-time error each raises.
TEST_F(WindowsFilesTest, RefusalsRaiseTheirRunTimeErrors) {
  WindowsMachine machine;
  // Channels turns the host's replies into run-time errors. It is given bare names here, which are
  // found through the working directory set by SetUp.
  Channels channels(machine);
  make("held.dat", "x");
  // Another program holding a file without sharing it.
  HANDLE held = ::CreateFileW((root_ / "held.dat").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The output flag picks the way of opening: the held file must be refused for reading as well as
  // for writing, and a missing directory is told apart from a missing file.
  struct Case { const char* name; bool output; RuntimeError error; };
  const Case cases[] = {
      {"missing.dat", false, error::file_not_found},
      {"nowhere\\door.sys", false, error::path_not_found},
      {"nowhere\\quorv.tmp", true, error::path_not_found},
      {"held.dat", false, error::permission_denied},
      {"held.dat", true, error::permission_denied},
  };
  for (const Case& c : cases) {
    RuntimeError raised = testing::raised_error([&] {
      if (c.output)
        channels.open_output(2, c.name);
      else
        channels.open_input(1, c.name);
    });
    EXPECT_EQ(raised, c.error) << c.name << (c.output ? " for output" : " for input");
  }
  ::CloseHandle(held);
}

TEST_F(WindowsFilesTest, ATurnIsHeldUntilItsHolderEnds) {
  make("quorv.lck", "");
  {
    // The inner block sets how long the turn is held: nothing gives it back by a call, only the
    // end of this object does.
    WindowsFiles holder;
    ASSERT_TRUE(holder.take_turn(dos("QUORV.LCK"), "").done());
    // A wait of 100 milliseconds keeps the test short, since this attempt is bound to run out
    // while the holder lives.
    WindowsFiles waiting(std::chrono::milliseconds(100));
    DosReply given_up = waiting.take_turn(dos("QUORV.LCK"), "");
    EXPECT_EQ(given_up.code, dos_error::access_denied);
    // The DOS code alone is the same as for a read-only file; the extended error tells that a lock
    // was in the way.
    EXPECT_EQ(waiting.extended_error(), extended_error::lock_violation);
  }
  WindowsFiles next(std::chrono::milliseconds(100));
  EXPECT_TRUE(next.take_turn(dos("QUORV.LCK"), "").done());
}

}  // namespace
}  // namespace quorvel::host
