#pragma once
// The system's terminal database: where the compiled description of a
// terminal type is found, and the capabilities it holds. Only the standard
// booleans and strings are read; numbers and the extended part are not
// needed for the screen, but a file is used only when it holds together
// whole, its extended part included.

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

  // The compiled form (legacy or extended-number), with or without an
  // extended part. Nothing when the bytes are not a whole one: a header,
  // counts or sections that do not fit the file, a string offset outside
  // its string table, a string or name without its end, counts of the
  // extended part that do not agree, bytes after the end, more than
  // largest_compiled_description bytes. Then why, when given, says which,
  // for the system log.
  static std::optional<TerminalDescription> parse(std::span<const unsigned char> compiled,
                                                  std::string_view* why = nullptr);

  bool flag(int index) const;
  // Nothing when the capability is absent or cancelled.
  std::optional<std::string_view> string(int index) const;

 private:
  TerminalDescription() = default;
  // What does not hold together in the extended part, which follows the
  // standard part at offset at (nothing there: no extended part); empty
  // when nothing.
  static std::string_view extended_part_problem(std::span<const unsigned char> compiled,
                                                std::size_t at, std::size_t number_size);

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

// The places of the database a run looks in at most: the first places of
// TERMINFO_DIRS (besides TERMINFO, ~/.terminfo and the system's three),
// and a place's longest name. Whoever sets the door user's environment
// could otherwise have each run look in thousands of places.
inline constexpr std::size_t most_listed_terminal_database_places = 16;
inline constexpr std::size_t longest_terminal_database_place = 512;

// The compiled description of a terminal type, from the first directory of
// the database that has one as a regular file ($TERMINFO, ~/.terminfo,
// the first 16 places of $TERMINFO_DIRS, then /etc/terminfo, /lib/terminfo
// and /usr/share/terminfo; a place of more than 512 bytes is passed over);
// a FIFO, a device, a directory or a file that cannot be opened under the
// name is passed over. passed_over, when given, then says so in a line for
// the system log: the first such thing met. database_found tells whether
// any of those directories exists.
std::optional<CompiledDescription> compiled_terminal_description(const std::string& name,
                                                                 bool& database_found,
                                                                 std::string* passed_over = nullptr);

}  // namespace quorvel::host
