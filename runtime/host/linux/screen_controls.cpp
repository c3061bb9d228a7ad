/*
 * Turns a terminal's description into the bytes for each screen operation. for_terminal chooses
 * the description by TERM, and from_description expands the strings whose arguments are already
 * known and stores the others as templates. The const methods fill in those templates on each
 * call; they return bytes and send nothing, so the caller decides when they reach the terminal.
 * Rows and columns are 1-based for callers and 0-based in the templates' arguments.
 */
#include "runtime/host/linux/screen_controls.h"

#include <algorithm>

#include "runtime/host/linux/terminal_parameters.h"

namespace quorvel::host {

namespace {

// The form of the answer the door reads (terminal.h).
constexpr std::string_view ansi_cursor_report = "\x1b[%i%d;%dR";

}  // namespace

std::optional<ScreenControls> ScreenControls::for_terminal(const char* term, int width,
                                                           int height) {
  if (term == nullptr || *term == '\0') return ansi(width, height);
  const std::string name = term;
  // Tested before the lookup, so even a database entry for dumb gives no cursor control.
  if (name == "dumb") return std::nullopt;
  // Not a name in the database, but a path out of it.
  if (name.find('/') != std::string::npos || name.starts_with(".")) return std::nullopt;
  bool database_found = false;
  std::optional<std::vector<unsigned char>> compiled =
      compiled_terminal_description(name, database_found);
  // The flag separates two failures: a database without this name gives no controls, while no
  // database at all falls back to ANSI.
  if (!compiled) {
    if (database_found) return std::nullopt;
    return ansi(width, height);
  }
  std::optional<TerminalDescription> description = TerminalDescription::parse(*compiled);
  if (!description) return std::nullopt;
  return from_description(*description, width, height);
}

std::optional<ScreenControls> ScreenControls::from_description(
    const TerminalDescription& description, int width, int height) {
  using namespace terminal_string;
  std::optional<std::string_view> placing = description.string(cursor_address);
  if (!placing) return std::nullopt;
  // The templates are copied into strings of their own, so the controls may outlive the
  // description, which is a local in for_terminal.
  ScreenControls controls(width, height);
  controls.cursor_address_ = *placing;
  if (auto region = description.string(change_scroll_region)) {
    controls.region_ = *region;
    // The arguments are 0-based: with height 25 they are 0 and 24, which the ANSI template's %i
    // raises to ESC [ 1 ; 25 r.
    controls.whole_screen_region_ = with_parameters(*region, {0, height - 1});
  }
  if (auto lines = description.string(parm_index)) controls.scroll_lines_ = *lines;
  // Without this string the member keeps its default, a line feed.
  if (auto line = description.string(scroll_forward)) controls.scroll_line_ = with_parameters(*line);
  if (auto cells = description.string(erase_chars)) controls.erase_cells_ = *cells;
  if (auto line_end = description.string(clr_eol))
    controls.erase_to_line_end_ = with_parameters(*line_end);
  controls.wraps_at_last_column_ = description.flag(terminal_boolean::auto_right_margin) &&
                                   !description.flag(terminal_boolean::eat_newline_glitch);
  // A cursor hidden for good would outlast the door.
  auto invisible = description.string(cursor_invisible);
  auto normal = description.string(cursor_normal);
  // Either string alone leaves both members empty.
  if (invisible && normal) {
    controls.hide_cursor_ = with_parameters(*invisible);
    controls.show_cursor_ = with_parameters(*normal);
  }
  if (auto attributes = description.string(exit_attribute_mode))
    controls.plain_attributes_ = with_parameters(*attributes);
  auto report = description.string(user6);
  // A missing user6 is accepted; one that states another form leaves the query empty.
  if (auto query = description.string(user7); query && (!report || *report == ansi_cursor_report))
    controls.cursor_query_ = with_parameters(*query);
  return controls;
}

ScreenControls ScreenControls::ansi(int width, int height) {
  using namespace terminal_string;
  const TerminalDescription ansi_terminal(
      {}, {{cursor_address, "\x1b[%i%p1%d;%p2%dH"},
           {change_scroll_region, "\x1b[%i%p1%d;%p2%dr"},
           {erase_chars, "\x1b[%p1%dX"},
           {parm_index, "\x1b[%p1%dS"},
           {exit_attribute_mode, "\x1b[0m"},
           {cursor_invisible, "\x1b[?25l"},
           {cursor_normal, "\x1b[?25h"},
           {user7, "\x1b[6n"}});
  // Dereferenced unchecked because the table above has cursor_address, the one string
  // from_description insists on.
  ScreenControls controls = *from_description(ansi_terminal, width, height);
  // Without parameters the sequence means the full screen, whatever its height.
  controls.whole_screen_region_ = "\x1b[r";
  // An ANSI scroll (SU) moves the region wherever the cursor stands.
  controls.scroll_lines_anywhere_ = true;
  return controls;
}

std::string ScreenControls::move_to(ScreenPosition at) const {
  // Row 3, column 10 is passed as 2 and 9; the ANSI template gives ESC [ 3 ; 10 H.
  return with_parameters(cursor_address_, {at.row - 1, at.column - 1});
}

std::string ScreenControls::scroll_region(int top, int bottom) const {
  if (!region_) return {};
  return with_parameters(*region_, {top - 1, bottom - 1});
}

// A description promises its scroll only with the cursor on the bottom row.
std::string ScreenControls::scroll_up(int lines, int bottom) const {
  if (lines <= 0) return {};
  if (scroll_lines_ && scroll_lines_anywhere_) return with_parameters(*scroll_lines_, {lines});
  // Higher up, a line feed would only move the cursor down instead of scrolling.
  std::string out = move_to({bottom, 1});
  if (scroll_lines_) return out + with_parameters(*scroll_lines_, {lines});
  for (int i = 0; i < lines; ++i) out += scroll_line_;
  return out;
}

// The bytes act where the cursor stands, so the caller must have placed it at at first.
std::string ScreenControls::blank(ScreenPosition at, int count) const {
  // At width 80, column 78 and count 10 this leaves 3; a cursor past the edge, at column 81,
  // leaves 0 and gives no bytes.
  count = std::min(count, width_ - at.column + 1);
  if (count <= 0) return {};
  if (erase_cells_) return with_parameters(*erase_cells_, {count});
  const bool to_right_edge = at.column + count - 1 == width_;
  // This erases all the rest of the row, so it fits only a run that reaches the edge.
  if (erase_to_line_end_ && to_right_edge) return *erase_to_line_end_;
  // A terminal that wraps at once would scroll at the screen's last cell.
  if (wraps_at_last_column_ && to_right_edge && at.row == height_) --count;
  // Spaces move the cursor, unlike the erase sequences, so it has to be put back.
  return std::string(static_cast<std::size_t>(count), ' ') + move_to(at);
}

}  // namespace quorvel::host
