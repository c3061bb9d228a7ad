#pragma once
// The system's terminal database: where the compiled description of a
// terminal type is found, and the capabilities it holds. Only the standard
// booleans and strings are read; numbers and the extended section are not
// needed for the screen.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host {

// Places of the capabilities the screen uses in a compiled description, as
// terminfo(5) orders them.
namespace terminal_boolean {
inline constexpr int auto_right_margin = 1;   // am
inline constexpr int eat_newline_glitch = 4;  // xenl
}  // namespace terminal_boolean

namespace terminal_string {
inline constexpr int change_scroll_region = 3;  // csr
inline constexpr int clr_eol = 6;               // el
inline constexpr int cursor_address = 10;       // cup
inline constexpr int cursor_invisible = 13;     // civis
inline constexpr int cursor_normal = 16;        // cnorm
inline constexpr int erase_chars = 37;          // ech
inline constexpr int exit_attribute_mode = 39;  // sgr0
inline constexpr int parm_index = 109;          // indn
inline constexpr int scroll_forward = 129;      // ind
inline constexpr int user6 = 293;               // u6: the form of the cursor report
inline constexpr int user7 = 294;               // u7: the cursor query
}  // namespace terminal_string

// The largest compiled description the door reads; the extended-number
// form allows 32 KiB for the standard part, and its extended part follows.
inline constexpr std::size_t largest_compiled_description = 64 * 1024;

class TerminalDescription {
 public:
  struct String {
    int index;
    std::string_view text;
  };
  // A description made in code, as the built-in terminals are.
  TerminalDescription(std::vector<int> set_booleans, std::vector<String> strings);

  // The compiled form (legacy or extended-number). Nothing when the bytes
  // are not a whole one: a header, counts or sections that do not fit the
  // file, a string offset outside the string table, a string without its
  // end, more than largest_compiled_description bytes. Then why, when
  // given, says which, for the system log.
  static std::optional<TerminalDescription> parse(std::span<const unsigned char> compiled,
                                                  std::string_view* why = nullptr);

  bool flag(int index) const;
  // Nothing when the capability is absent or cancelled.
  std::optional<std::string_view> string(int index) const;

 private:
  TerminalDescription() = default;

  // Where a string lies in the table. Kept as places in one copy of the
  // table: an entry may point many offsets at one long string.
  struct Place {
    std::uint32_t at;
    std::uint32_t length;
  };
  static constexpr Place absent{0xFFFFFFFF, 0};

  std::vector<bool> booleans_;
  std::string table_;
  std::vector<Place> strings_;
};

struct CompiledDescription {
  std::string path;
  // At most largest_compiled_description + 1 bytes: a larger file is read
  // no further than that.
  std::vector<unsigned char> bytes;
};

// The compiled description of a terminal type, from the first directory of
// the database that has one as a regular file ($TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS, then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo); a FIFO, a device or a directory under the name is
// passed over. database_found tells whether any of those directories
// exists.
std::optional<CompiledDescription> compiled_terminal_description(const std::string& name,
                                                                 bool& database_found);

}  // namespace quorvel::host
