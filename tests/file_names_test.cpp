#include "runtime/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake/fake_machine.h"

namespace quorvel {
namespace {

using testing::FakeMachine;

struct NameCase {
  std::string name;
  std::string path;          // expected when error is 0
  // Rows that expect success leave this out and get 0.
  RuntimeError error = 0;
};

// A name ending at exactly `length` characters of full path behind
// "C:\BBS\": eight-character directories, then a short file name.
std::string name_for_path_length(std::size_t length) {
  std::string name;
  std::size_t path_length = 7;  // C:\BBS\ .
  // Stops while 1 to 9 characters are still to fill, so the file name is never empty. For 129 the
  // path grows from 7 to 124 in 13 directories and 5 B's follow; for 130 it is the same 13 and 6
  // B's.
  while (path_length + 9 < length) {
    name += "AAAAAAAA\\";
    path_length += 9;
  }
  name += std::string(length - path_length, 'B');
  return name;
}

// GoogleTest builds a new fixture for each test, so a drive or directory changed in one does not
// reach the next.
class FileNameTest : public ::testing::Test {
 protected:
  void check(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
      PathResult result = make_canonical_path(machine, c.name);
      EXPECT_EQ(result.error, c.error) << "name [" << c.name << "]";
      // A refused name has its error compared but not its path.
      if (c.error == 0) {
        EXPECT_EQ(result.path, c.path) << "name [" << c.name << "]";
      }
    }
  }
  FakeMachine machine;  // drive C: current, \BBS its current directory
};

TEST_F(FileNameTest, ExamplesWithBbsCurrent) {
  // Without a dot, the ninth character starts an extension of up to four: ABCDEFGH.IJKL. With a
  // written dot the extension is cut to three, and nine characters before it are an error.
  check({
      {"Door.SYS", "C:\\BBS\\DOOR.SYS"},
      {"c:..\\data\\door.sys", "C:\\DATA\\DOOR.SYS"},
      {".\\door.sys", "C:\\BBS\\DOOR.SYS"},
      {"d:\\x.txtx", "D:\\X.TXT"},
      {"abcdefghijkl", "C:\\BBS\\ABCDEFGH.IJKL"},
      {"abcdefghi.txt", "", error::bad_file_name},
      {"a.b.c", "", error::bad_file_name},
      {"x*.dat", "", error::bad_file_name},
      {"c:\\..", "", error::bad_file_name},
  });
}

TEST_F(FileNameTest, SpellingsOfOneFileGiveOnePath) {
  check({
      {"door.sys", "C:\\BBS\\DOOR.SYS"},
      {"DOOR.SYS", "C:\\BBS\\DOOR.SYS"},
      {".\\Door.SYS", "C:\\BBS\\DOOR.SYS"},
      {"./door.sys", "C:\\BBS\\DOOR.SYS"},
      {"c:door.sys", "C:\\BBS\\DOOR.SYS"},
      {"sub\\..\\door.sys", "C:\\BBS\\DOOR.SYS"},
      {"sub/./../door.sys", "C:\\BBS\\DOOR.SYS"},
  });
}

TEST_F(FileNameTest, DirectoriesAndSeparators) {
  // An empty name or a bare drive gives the current directory with a closing separator. Wildcards
  // pass in a directory but not in the last component.
  check({
      {"\\quorv.dat", "C:\\QUORV.DAT"},
      {"/x/y", "C:/X/Y"},          // each separator as it was written
      {"a/b\\c", "C:\\BBS\\A/B\\C"},
      {"..", "C:\\"},
      {"..\\..\\x", "", error::bad_file_name},  // above the root
      {"", "C:\\BBS\\"},
      {"c:", "C:\\BBS\\"},
      {"sub\\", "C:\\BBS\\SUB\\"},
      {"x*\\door.sys", "C:\\BBS\\X*\\DOOR.SYS"},  // DOS decides on the open
      {"x?\\y", "C:\\BBS\\X?\\Y"},
      {"x\\y?", "", error::bad_file_name},
      {"...", "", error::bad_file_name},
      {".x", "", error::bad_file_name},
      {"a\\.b\\c", "", error::bad_file_name},
      {"a.b\\c", "C:\\BBS\\A.B\\C"},
  });
}

TEST_F(FileNameTest, EightDotThreeComponents) {
  check({
      {"abcdefgh.ijkl", "C:\\BBS\\ABCDEFGH.IJK"},
      {"abcdefghijklmnop", "C:\\BBS\\ABCDEFGH.IJKL"},
      {"abcdefgh", "C:\\BBS\\ABCDEFGH"},
      {"abcdefgh.", "C:\\BBS\\ABCDEFGH."},
      {"abcdefghij.k", "", error::bad_file_name},
      {"abcdefghijklmn.x", "", error::bad_file_name},  // a dot among the dropped
      {"a.txtx.y", "", error::bad_file_name},
      {"longdirectory\\x", "C:\\BBS\\LONGDIRE.CTOR\\X"},
      {"door.sys ", "C:\\BBS\\DOOR.SYS"},  // the blank is a fourth character
      {"door ", "C:\\BBS\\DOOR "},         // blanks are never trimmed
      {" door", "C:\\BBS\\ DOOR"},
      {"\x82t\xe9.txt", "C:\\BBS\\\x82T\xE9.TXT"},  // high bytes unchanged
  });
}

TEST_F(FileNameTest, BadCharacters) {
  std::vector<NameCase> cases;
  // The NUL is added as a char because a string built from a literal ends at the first NUL.
  for (char bad : std::string("\"+,:;<=>[]|\x01\x1f") + '\0') {
    // Two letters stand in front so that the colon cannot end a drive prefix, as it does in
    // "c:door.sys".
    std::string name = std::string("ab") + bad + "c";
    cases.push_back({name, "", error::bad_file_name});
    // Checked even where rule 7 drops the character.
    cases.push_back({"a.txt" + std::string(1, bad), "", error::bad_file_name});
  }
  check(cases);
}

TEST_F(FileNameTest, DeviceNamesAreUnavailable) {
  // The colon makes the device: letter case and whatever follows it do not matter, and without it
  // the same word is a file name.
  check({
      {"KYBD:", "", error::device_unavailable},
      {"scrn:", "", error::device_unavailable},
      {"Cons:x", "", error::device_unavailable},
      {"COM1:", "", error::device_unavailable},
      {"com2:9600", "", error::device_unavailable},
      {"LPT1:", "", error::device_unavailable},
      {"lpt2:", "", error::device_unavailable},
      {"LPT3:", "", error::device_unavailable},
      {"PIPE:", "", error::device_unavailable},
      {"COM3:", "", error::bad_file_name},  // not a device: a colon in a name
      {"KYBD", "C:\\BBS\\KYBD"},
      {"CON", "C:\\BBS\\CON"},  // DOS's own device names are for DOS to open
  });
}

TEST_F(FileNameTest, PathOfAtMost129Characters) {
  std::string longest = name_for_path_length(longest_full_path);
  std::string too_long = name_for_path_length(longest_full_path + 1);
  PathResult fits = make_canonical_path(machine, longest);
  EXPECT_EQ(fits.error, 0);
  // Proves that the helper hits the limit exactly; otherwise the refusal one character later would
  // say little.
  EXPECT_EQ(fits.path.size(), longest_full_path);
  EXPECT_EQ(make_canonical_path(machine, too_long).error, error::bad_file_name);
  // Counted after "." and ".." are gone.
  EXPECT_EQ(make_canonical_path(machine, ".\\.\\.\\.\\" + longest).error, 0);
}

TEST_F(FileNameTest, CurrentDirectoryOfTheNamedDrive) {
  machine.disk.current_directories['D'] = "WORK\\SUB";
  // An empty entry is the root, and the path must still have a single separator after the drive.
  machine.disk.current_directories['C'] = "";
  check({
      {"door.sys", "C:\\DOOR.SYS"},
      {"d:x", "D:\\WORK\\SUB\\X"},
      {"D:..\\y", "D:\\WORK\\Y"},
      {"e:door.sys", "", error::device_unavailable},  // no such drive
      {"e:\\door.sys", "E:\\DOOR.SYS"},  // not asked for an absolute path
  });
  machine.disk.drive = 'D';
  check({{"x", "D:\\WORK\\SUB\\X"}});
}

TEST_F(FileNameTest, AbsolutePathAsksNoCurrentDirectory) {
  make_canonical_path(machine, "\\x");
  // The result above is dropped because the fake's count of calls is what matters here.
  EXPECT_EQ(machine.disk.calls("current directory"), 0);
}

// A name a path takes as it stands (the sysop's tool opens its table only
// by such a name): the edge pairs of the lengths, and every refusal.
TEST(DosFileName, IsANameThatNothingCutsOrRefuses) {
  const struct {
    std::string_view name;
    bool taken;
  } cases[] = {
      {"quorv.dat", true},      {"QUORV.DAT", true},      {"abcdefgh.ijk", true},
      {"abcdefgh", true},       {"abcdefgh.", true},      {"a", true},
      {"\x82t\xe9.txt", true},  // high bytes are a name's own
      {"abcdefghi", false},     // a ninth character would become an extension
      {"abcdefgh.ijkl", false},  // a fourth of the extension would be cut
      {"door.sys ", false},      // so would a blank after three
      {"a.b.c", false},          {".dat", false},          {".", false},
      {"..", false},             {"", false},              {"quorv+1.dat", false},
      {"quorv*.dat", false},     {"quorv?.dat", false},    {"c:quorv.dat", false},
      {"sub\\quorv.dat", false}, {"sub/quorv.dat", false}, {"a\x01.dat", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dos_file_name(c.name), c.taken) << "[" << c.name << "]";
}

TEST_F(FileNameTest, CanonicalPathRaisesAtTheCallersSite) {
  // Taken apart from the call and passed in, so that where() can be compared with the site the
  // caller gave.
  CallSite site = CallSite::current();
  try {
    canonical_path(machine, "a+b", site);
    // FAIL leaves the test, so the last check runs only after the error was raised and caught.
    FAIL() << "no error raised";
  } catch (const RunTimeErrorRaised& raised) {
    EXPECT_EQ(raised.key(), error::bad_file_name);
    EXPECT_EQ(raised.where(), CodeLocation::of(site));
  }
  EXPECT_EQ(canonical_path(machine, "door.sys"), "C:\\BBS\\DOOR.SYS");
}

}  // namespace
}  // namespace quorvel
