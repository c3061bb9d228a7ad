#pragma once
// The bytes the door sends a terminal for each operation on its screen:
// what the terminal's description offers, and plain bytes where it offers
// nothing (blanks written as spaces, a scroll as line feeds at the bottom
// row, a cursor that is never hidden). A terminal whose description cannot
// place the cursor gets no control at all: the screen is written as plain
// lines then (terminal.h).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/host/linux/terminal_database.h"
#include "runtime/machine.h"

namespace quorvel::host {

class ScreenControls {
 public:
  // For the terminal named by TERM, on a screen of width by height cells.
  // Unset or empty, it is the ANSI terminal a BBS caller has, as it is with
  // no terminal database on the system; nothing when the terminal takes no
  // cursor control (dumb, unknown to the database, without cursor
  // addressing in its description, or a description that is no whole
  // compiled one).
  //
  // Each capability is tried at the start at the edges of what the door
  // asks of it (the screen's corners, one cell and a whole row, one line
  // and the whole screen); one that breaks a bound there
  // (terminal_parameters.h) is taken for absent, and its plain fallback is
  // used. A cursor address that gives no bytes, or the same bytes for two
  // of those places, places nothing and is taken for absent too. problem,
  // when given, then says so in a line for the system log: the first thing
  // of the description (or of the places it was looked for in) the door
  // could not use.
  //
  // screen_rows: the terminal's own rows, where it has more than the door
  // uses (height): the whole screen's region is theirs.
  static std::optional<ScreenControls> for_terminal(const char* term, int width, int height,
                                                    std::string* problem = nullptr,
                                                    int screen_rows = 0);
  static std::optional<ScreenControls> from_description(const TerminalDescription& description,
                                                        int width, int height,
                                                        std::string* problem = nullptr,
                                                        int screen_rows = 0);
  static ScreenControls ansi(int width, int height, int screen_rows = 0);

  // Empty as long as every capability kept its bounds at every use;
  // otherwise what one broke at a use that the start did not try. The
  // bytes of that use are wrong then, and the controls are to be given up
  // for plain text.
  const std::string& failure() const { return failure_; }

  std::string move_to(ScreenPosition at) const;

  // Whether scrolls can be kept to a region of rows; without one every
  // scroll moves the whole screen.
  bool has_scroll_region() const { return region_.has_value(); }
  // The region over rows top to bottom (1-based); after it the cursor must
  // be placed again. Empty without regions.
  std::string scroll_region(int top, int bottom) const;
  // The whole screen as the one region again, as other programs expect it:
  // all of the terminal's rows.
  std::string whole_screen_region() const { return whole_screen_region_; }

  // Scrolls the region whose last row is bottom, or the whole screen, up
  // by lines; the cursor must be placed again after it.
  std::string scroll_up(int lines, int bottom) const;
  // Blanks count cells of the row from at on, up to the right edge, and
  // leaves the cursor at at.
  std::string blank(ScreenPosition at, int count) const;

  // Empty where the terminal cannot both hide its cursor and show it again.
  std::string hide_cursor() const { return hide_cursor_; }
  std::string show_cursor() const { return show_cursor_; }
  // Ends every video attribute, so that cells take the plain attribute.
  std::string plain_attributes() const { return plain_attributes_; }
  // Asks for the cursor's place; empty when the terminal cannot be asked in
  // a form whose answer the door reads (ESC [ row ; column R).
  std::string cursor_query() const { return cursor_query_; }

 private:
  ScreenControls(int width, int height) : width_(width), height_(height) {}
  // A capability with its parameters, at a use; a bound broken is noted in
  // failure_.
  std::string expanded(std::string_view name, const std::string& capability,
                       std::initializer_list<int> parameters) const;

  int width_;
  int height_;
  std::string cursor_address_;
  std::optional<std::string> region_;
  std::string whole_screen_region_;
  std::optional<std::string> scroll_lines_;  // indn
  bool scroll_lines_anywhere_ = false;
  std::string scroll_line_ = "\n";           // ind, or a line feed
  std::optional<std::string> erase_cells_;   // ech
  std::optional<std::string> erase_to_line_end_;  // el
  bool wraps_at_last_column_ = false;        // am without xenl
  std::string hide_cursor_, show_cursor_;
  std::string plain_attributes_;
  std::string cursor_query_;
  mutable std::string failure_;
};

}  // namespace quorvel::host
