// The directory's turn on the Linux host: a lock file beside the table,
// locked by one holder at a time. Two HostFiles stand for two runs.

#include "runtime/host/linux/directory_turn.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace quorvel::host
