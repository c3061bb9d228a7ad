// The system log line on a Linux host: what of a line reaches the log, and
// where it goes.

#include "runtime/host/linux/system_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/log_listener.h"

namespace quorvel {
namespace {

using host::text_for_log;
using testing::LogListener;
using testing::ScratchDirectory;

// Whatever could end the line, start one of its own or move what a reader
// sees is shown as '?', one for each character or stray byte; valid UTF-8
// names stay as they are.
TEST(SystemLog, OnlyTextThatCanForgeNothingReachesTheLogAsItIs) {
  struct Case {
    const char* what;
    std::string line;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text", "opening the ratio table /srv/quorv.dat", "opening the ratio table /srv/quorv.dat"},
      {"a line end and an escape", "a\nb\x1b[2J", "a?b?[2J"},
      {"a NUL and DEL", std::string("a\0b\x7f", 4), "a?b?"},
      {"a raw C1 control (CSI)", "NOPE\x9b" "2J", "NOPE?2J"},
      {"C1 controls encoded in UTF-8 (CSI, NEL)", "a\xc2\x9b" "2Jb\xc2\x85", "a?2Jb?"},
      {"the line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a?b?"},
      {"a name with accents", "/srv/J\xc3\xbcrgen M\xc3\xbcller/DOOR.SYS", "/srv/J\xc3\xbcrgen M\xc3\xbcller/DOOR.SYS"},
      {"three and four bytes", "\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"U+00A0 and U+2027, beside the controls", "\xc2\xa0\xe2\x80\xa7", "\xc2\xa0\xe2\x80\xa7"},
      {"a PC name (CP437), no UTF-8", "J\x81rgen", "J?rgen"},
      {"a stray continuation byte", "a\x80z", "a?z"},
      {"an overlong slash", "a\xc0\xafz", "a??z"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "???"},
      {"a surrogate", "\xed\xa0\x80", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"a sequence cut short", "ab\xc3", "ab?"},
      {"a sequence broken by an ASCII byte", "\xe2\x80z", "??z"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_for_log(c.line), c.logged) << c.what;

  // Cut at 1,024 bytes; a character the cut splits is no whole character.
  EXPECT_EQ(text_for_log(std::string(2000, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(text_for_log(std::string(1023, 'a') + "\xc3\xbc"), std::string(1023, 'a') + "?");
}

struct NamedSocket {
  explicit NamedSocket(const std::string& path) {
    ::setenv(host::system_log_socket_variable, path.c_str(), 1);
  }
  ~NamedSocket() { ::unsetenv(host::system_log_socket_variable); }
};

std::string text_of(const std::string& message) {
  const std::size_t at = message.find("]: ");
  return at == std::string::npos ? "(no message)" : message.substr(at + 3);
}

// The tests' socket takes the line where it can be reached; where it
// cannot, the line goes to the system's log all the same, as it is shown.
TEST(SystemLog, ALineTheTestsSocketCannotTakeGoesToTheSystemsLog) {
  ScratchDirectory dir;
  LogListener tests(dir / "tests-log"), system(dir / "system-log");
  const std::string system_path = (dir / "system-log").string();
  {
    NamedSocket named((dir / "tests-log").string());
    EXPECT_EQ(host::write_to_system_log("to the tests' socket", system_path.c_str()),
              host::LogSent::sent);
    const std::vector<std::string> got = tests.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0]), "to the tests' socket");
    EXPECT_EQ(system.messages(), std::vector<std::string>{});
  }
  for (const std::string& unreachable : {(dir / "nothing-here").string(), std::string(200, 'x'),
                                         (dir / "tests-log" / "below-a-socket").string()}) {
    SCOPED_TRACE(unreachable);
    NamedSocket named(unreachable);
    EXPECT_EQ(host::write_to_system_log("a\xc2\x9b" "2J", system_path.c_str()),
              host::LogSent::sent);
    const std::vector<std::string> got = system.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0]), "a?2J");
  }
  EXPECT_EQ(tests.messages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel
