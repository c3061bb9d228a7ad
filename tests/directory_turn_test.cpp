// The directory's turn on the Linux host: a lock file beside the table,
// locked by one holder at a time. Two HostFiles stand for two runs.

#include "runtime/host/linux/directory_turn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "runtime/host/linux/host_files.h"

namespace quorvel::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DirectoryTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-turn-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
  }
  std::unique_ptr<HostFiles> run(std::chrono::milliseconds wait) {
    auto files = std::make_unique<HostFiles>();
    files->set_turn_wait(wait);
    return files;
  }
  std::string lock_path(HostFiles& files, std::string_view name = "quorv.lck") {
    return "C:\\" + files.current_directory('C').value() + "\\" + std::string(name);
  }
  std::string contents(const fs::path& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_, previous_;
};

TEST_F(DirectoryTurnTest, OneHolderAtATimeAndTheLockFileStays) {
  auto first = run(0ms);
  ASSERT_TRUE(first->take_turn(lock_path(*first), "").done());
  EXPECT_TRUE(fs::is_regular_file(root_ / "quorv.lck"));
  EXPECT_TRUE(first->take_turn(lock_path(*first), "").done()) << "a holder takes it again at once";

  auto second = run(50ms);
  DosReply busy = second->take_turn(lock_path(*second, "QUORV.LCK"), "");
  ASSERT_EQ(busy.kind, DosReply::Kind::refused);
  EXPECT_EQ(busy.code, dos_error::access_denied);
  EXPECT_EQ(second->extended_error(), extended_error::lock_violation);

  first.reset();  // the run ends: its turn goes with it
  EXPECT_TRUE(second->take_turn(lock_path(*second), "").done());
  EXPECT_TRUE(fs::is_regular_file(root_ / "quorv.lck"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// A lock file that is there already is used as it is: a second one in
// other letter case would be a second, separate turn.
TEST_F(DirectoryTurnTest, AnExistingLockFileIsUsedWhateverItsCaseAndKeepsItsBytes) {
  std::ofstream(root_ / "QUORV.LCK") << "node 3\n";
  auto holder = run(0ms);
  ASSERT_TRUE(holder->take_turn(lock_path(*holder), "").done());
  auto other = run(0ms);
  EXPECT_FALSE(other->take_turn(lock_path(*other, "Quorv.Lck"), "").done());
  EXPECT_FALSE(fs::exists(root_ / "quorv.lck"));
  EXPECT_EQ(contents("QUORV.LCK"), "node 3\n");
}

// A link planted at the lock file's name is no turn: the door creates
// nothing where it points.
TEST_F(DirectoryTurnTest, ALinkAtTheLockFileIsRefused) {
  fs::create_symlink(root_ / "elsewhere", root_ / "quorv.lck");
  auto files = run(0ms);
  DosReply reply = files->take_turn(lock_path(*files), "");
  EXPECT_EQ(reply.kind, DosReply::Kind::refused);
  EXPECT_EQ(files->extended_error(), 0x05);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

// A turn that comes free while a run waits is taken within the wait. The
// holder is a child process, so that it alone has the lock file open.
TEST_F(DirectoryTurnTest, AWaitingRunGetsTheTurnWhenItComesFree) {
  int taken[2];
  ASSERT_EQ(::pipe(taken), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    HostFiles files;
    const bool done = files.take_turn(lock_path(files), "").done();
    char word = done ? 'y' : 'n';
    if (::write(taken[1], &word, 1) != 1) ::_exit(2);
    ::usleep(200'000);
    ::_exit(0);
  }
  char word = 0;
  ASSERT_EQ(::read(taken[0], &word, 1), 1);
  ASSERT_EQ(word, 'y');
  auto waiter = run(20s);
  EXPECT_TRUE(waiter->take_turn(lock_path(*waiter), "").done());
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ::close(taken[0]);
  ::close(taken[1]);
}


// What another program may do to the lock file while a run holds it.
struct LockFileChange {
  const char* what;
  void (*change)(const fs::path& root);
  bool taken_again;  // else refused, as a file DOS may not open
};

void remove_lock(const fs::path& root) { fs::remove(root / "quorv.lck"); }

const LockFileChange lock_file_changes[] = {
    {"removed", remove_lock, true},
    {"renamed away", [](const fs::path& root) { fs::rename(root / "quorv.lck", root / "old.lck"); },
     true},
    {"replaced by a new file",
     [](const fs::path& root) {
       std::ofstream(root / "new.lck") << "";
       fs::rename(root / "new.lck", root / "quorv.lck");
     },
     true},
    {"replaced by a directory",
     [](const fs::path& root) {
       remove_lock(root);
       fs::create_directory(root / "quorv.lck");
     },
     false},
    {"replaced by a FIFO",
     [](const fs::path& root) {
       remove_lock(root);
       ::mkfifo((root / "quorv.lck").c_str(), 0666);
     },
     false},
    {"replaced by a symbolic link",
     [](const fs::path& root) {
       remove_lock(root);
       fs::create_symlink(root / "elsewhere", root / "quorv.lck");
     },
     false},
};

// The turn is the lock file that stands at its name. A run that waited on
// one another program then took away (or replaced) is let go once it gets
// it, and takes the turn on what stands there now: so it holds the turn
// every later run waits for. Something there that is no file is refused.
TEST_F(DirectoryTurnTest, AWaitingRunTakesTheTurnOnTheLockFileThatStandsNow) {
  for (const LockFileChange& c : lock_file_changes) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    int taken[2];
    ASSERT_EQ(::pipe(taken), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      HostFiles files;
      const bool done = files.take_turn(lock_path(files), "").done();
      char word = done ? 'y' : 'n';
      if (::write(taken[1], &word, 1) != 1) ::_exit(2);
      ::usleep(100'000);  // the waiter waits meanwhile
      c.change(root_);
      ::usleep(100'000);
      ::_exit(0);
    }
    char word = 0;
    ASSERT_EQ(::read(taken[0], &word, 1), 1);
    ASSERT_EQ(word, 'y');
    auto waiter = run(20s);
    const DosReply reply = waiter->take_turn(lock_path(*waiter), "");
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(taken[0]);
    ::close(taken[1]);
    if (!c.taken_again) {
      EXPECT_EQ(reply.kind, DosReply::Kind::refused);
      EXPECT_EQ(reply.code, dos_error::access_denied);
      EXPECT_EQ(waiter->extended_error(), 0x05);
      continue;
    }
    ASSERT_TRUE(reply.done());
    EXPECT_TRUE(waiter->confirm_turn().done());
    auto later = run(0ms);
    const DosReply busy = later->take_turn(lock_path(*later), "");
    EXPECT_EQ(busy.kind, DosReply::Kind::refused) << "a later run got a turn of its own";
    EXPECT_EQ(later->extended_error(), extended_error::lock_violation);
  }
}

// Asked just before the table is replaced: the turn is still the run's
// only while the lock file it locked stands at the name. Asked to take the
// turn again then, it is taken on what stands.
TEST_F(DirectoryTurnTest, ATurnWhoseLockFileWentIsNoLongerHeld) {
  auto never = run(0ms);
  EXPECT_TRUE(never->confirm_turn().done()) << "no turn taken: nothing to lose";
  for (const LockFileChange& c : lock_file_changes) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    auto holder = run(0ms);
    ASSERT_TRUE(holder->take_turn(lock_path(*holder), "").done());
    ASSERT_TRUE(holder->confirm_turn().done());
    c.change(root_);
    const DosReply lost = holder->confirm_turn();
    EXPECT_EQ(lost.kind, DosReply::Kind::refused);
    EXPECT_EQ(lost.code, dos_error::access_denied);
    EXPECT_EQ(holder->extended_error(), extended_error::lock_violation);
    // Another run may take the turn on the lock file at the name now.
    auto other = run(0ms);
    EXPECT_EQ(other->take_turn(lock_path(*other), "").done(), c.taken_again);
    if (!c.taken_again) continue;
    other.reset();
    EXPECT_TRUE(holder->take_turn(lock_path(*holder), "").done());
    EXPECT_TRUE(holder->confirm_turn().done());
  }
}

}  // namespace
}  // namespace quorvel::host
