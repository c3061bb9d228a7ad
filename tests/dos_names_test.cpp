/*
 * Pins down, by tables of inputs and expected results, how host names turn into DOS 8.3 names, how
 * names are cut to a key for comparison, and how a full DOS path splits into a drive and
 * components. The cases share no state, so their order does not matter.
 */
#include "runtime/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::host {
namespace {

TEST(DosNameTest, DosFormOfHostNames) {
  // In "a+b,c;d=e[f]g" each of the six marks becomes an underscore, giving the 13 characters
  // A_B_C_D_E_F_G. The first eight form the base, the next three the extension, and the last two
  // are lost.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"door.sys", "DOOR.SYS"},
      {"Door.SYS", "DOOR.SYS"},
      {"quorv.tmp", "QUORV.TMP"},
      {"abcdefghijkl", "ABCDEFGH.IJK"},     // 9th to 11th into the extension
      {"abcdefghi", "ABCDEFGH.I"},
      {"abcdefgh", "ABCDEFGH"},
      {"longname123.text", "LONGNAME.TEX"},
      {"archive.tar.gz", "ARCHIVE.TAR"},    // further dots dropped
      {".profile", "_PROFILE"},
      {".config.d", "_CONFIG.D"},
      {"a+b,c;d=e[f]g", "A_B_C_D_.E_F"},
      {"x\"y<z>w|v", "X_Y_Z_W_.V"},
      {"what?*", "WHAT__"},
      {"back\\slash", "BACK_SLA.SH"},
      {"tab\there", "TAB_HERE"},
      {"name.", "NAME"},
      {"with space", "WITH SPA.CE"},
      {"\xe9t\xe9.txt", "\xe9T\xe9.TXT"},  // high bytes unchanged
      {"", "_"},
  };
  for (const auto& [host, dos] : cases)
    EXPECT_EQ(dos_form(host), dos) << "host name [" << host << "]";
}

TEST(DosNameTest, ComparisonAtEightDotThree) {
  // Unlike dos_form, an overlong base loses its tail here instead of passing it to the extension:
  // ABCDEFGHIJ gives ABCDEFGH, not ABCDEFGH.IJ.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABCDEFGH.IJKL", "ABCDEFGH.IJK"},  // four kept behind an inserted dot
      {"DOOR.SYS", "DOOR.SYS"},
      {"door.sys", "DOOR.SYS"},
      {"DOOR ", "DOOR"},
      {"DOOR.SY ", "DOOR.SY"},
      {"DOOR.", "DOOR"},
      {"ABCDEFGHIJ", "ABCDEFGH"},
  };
  for (const auto& [name, key] : cases)
    EXPECT_EQ(comparison_key(name), key) << "name [" << name << "]";
  EXPECT_EQ(created_host_name("QUORV.TMP"), "quorv.tmp");
  EXPECT_EQ(created_host_name("ABCDEFGH.IJKL"), "abcdefgh.ijk");
  // Only ASCII letters change case: the T is lowered while the high bytes stay.
  EXPECT_EQ(created_host_name("\xC9T\xC9"), "\xC9t\xC9");
}

// A lookup tests every entry of a directory against the name's key
// without building the entry's DOS form: the answer must be the one the
// DOS form gives, for every shape of host name.
TEST(DosNameTest, KeyTestAgreesWithTheDosForm) {
  const std::vector<std::string> host_names = {
      "door.sys", "Door.SYS", "DOOR.SYS ", "door .sys", "door.sys.bak", "door.sy",
      "door", "door ", "door.", "door..sys", ".door", ".door.sys", "..door", ".",
      "abcdefghijkl", "abcdefghi", "abcdefgh", "abcdefgh ijk", "abcdefg h",
      "quorvel-door-bench-Gp7GSp", "longname123.text", "a+b,c;d=e[f]g",
      "what?*", "tab\there", "with space", "ab   .c  ", " .x", "\xe9t\xe9.txt", "",
  };
  std::vector<std::string> keys = {"", "_", "DOOR", "DOOR.SYS", "DOOR.SY", "DOOR.", "_DOOR"};
  // Adding each name's own key gives every name one key it must match among others it must not.
  for (const std::string& name : host_names) keys.push_back(comparison_key(dos_form(name)));
  for (const std::string& name : host_names)
    for (const std::string& key : keys)
      EXPECT_EQ(has_comparison_key(name, key), comparison_key(dos_form(name)) == key)
          << "host name [" << name << "], key [" << key << "]";
}

TEST(DosNameTest, SplitsFullPaths) {
  std::optional<DosPath> path = split_dos_path("c:\\BBS/SUB\\DOOR.SYS");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->drive, 'C');
  EXPECT_EQ(path->components, (std::vector<std::string>{"BBS", "SUB", "DOOR.SYS"}));
  EXPECT_EQ(split_dos_path("C:\\")->components, std::vector<std::string>{});
  // A backslash after a name leaves an empty last component, while the bare root above has no
  // components.
  EXPECT_EQ(split_dos_path("C:\\A\\")->components,
            (std::vector<std::string>{"A", ""}));
  // Both forms depend on a current directory or drive, so they are not full paths.
  EXPECT_FALSE(split_dos_path("C:DOOR.SYS"));
  EXPECT_FALSE(split_dos_path("\\BBS\\DOOR.SYS"));
}

}  // namespace
}  // namespace quorvel::host
