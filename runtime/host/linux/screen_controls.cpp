#include "runtime/host/linux/screen_controls.h"

#include <algorithm>
#include <vector>

#include "runtime/host/linux/terminal_parameters.h"

namespace quorvel::host {

namespace {

// The form of the answer the door reads (terminal.h).
constexpr std::string_view ansi_cursor_report = "\x1b[%i%d;%dR";

using Parameters = std::vector<int>;

// The capabilities of a description as the door tries them: each at the
// parameters given, the first it cannot use named in the problem.
class CheckedDescription {
 public:
  CheckedDescription(const TerminalDescription& description, std::string* problem)
      : description_(description), problem_(problem) {}

  // The capability's text, when it is there and keeps the bounds at every
  // try; its bytes at the first try in first_bytes, and at each in
  // each_try.
  std::optional<std::string_view> text(int index, std::string_view name,
                                       const std::vector<Parameters>& tries,
                                       std::string* first_bytes = nullptr,
                                       std::vector<std::string>* each_try = nullptr) {
    std::optional<std::string_view> text = description_.string(index);
    if (!text) return std::nullopt;
    bool first = true;
    for (const Parameters& parameters : tries) {
      CapabilityBytes bytes = with_parameters(*text, parameters);
      if (!bytes.usable()) {
        note(name, bytes.broken_bound);
        return std::nullopt;
      }
      if (each_try) each_try->push_back(bytes.bytes);
      if (first && first_bytes) *first_bytes = std::move(bytes.bytes);
      first = false;
    }
    return text;
  }

  // The bytes of a capability without parameters.
  std::optional<std::string> bytes(int index, std::string_view name) {
    std::string bytes;
    if (!text(index, name, {{}}, &bytes)) return std::nullopt;
    return bytes;
  }

 private:
  void note(std::string_view name, std::string_view bound) {
    note_that(name, std::string(" breaks a bound (") + std::string(bound) + ")");
  }

 public:
  // The capability named is taken for absent, for the reason given.
  void note_that(std::string_view name, const std::string& reason) {
    if (!problem_ || !problem_->empty()) return;
    *problem_ = "its ";
    *problem_ += name;
    *problem_ += reason;
    *problem_ += " and is taken for absent";
  }

 private:

  const TerminalDescription& description_;
  std::string* problem_;
};

}  // namespace

std::optional<ScreenControls> ScreenControls::for_terminal(const char* term, int width,
                                                           int height, std::string* problem,
                                                           int screen_rows) {
  // The first thing the door could not use is the one the log names.
  auto note = [problem](const std::string& line) {
    if (problem && problem->empty()) *problem = line;
  };
  if (term == nullptr || *term == '\0') return ansi(width, height, screen_rows);
  const std::string name = term;
  if (name == "dumb") return std::nullopt;
  // Not a name in the database, but a path out of it.
  if (name.find('/') != std::string::npos || name.starts_with(".")) return std::nullopt;
  bool database_found = false;
  std::string passed_over;
  std::optional<CompiledDescription> compiled =
      compiled_terminal_description(name, database_found, &passed_over);
  note(passed_over);
  if (!compiled) {
    if (database_found) return std::nullopt;
    return ansi(width, height, screen_rows);
  }
  std::string_view why;
  std::optional<TerminalDescription> description = TerminalDescription::parse(compiled->bytes, &why);
  if (!description) {
    note("reading the terminal description " + compiled->path +
         ": not a whole compiled description (" + std::string(why) +
         "); the screen is written as plain lines");
    return std::nullopt;
  }
  std::string found;
  std::optional<ScreenControls> controls =
      from_description(*description, width, height, &found, screen_rows);
  if (!found.empty())
    note("using the terminal description " + compiled->path + ": " + found +
         (controls ? "" : "; the screen is written as plain lines"));
  return controls;
}

std::optional<ScreenControls> ScreenControls::from_description(
    const TerminalDescription& description, int width, int height, std::string* problem,
    int screen_rows) {
  using namespace terminal_string;
  if (screen_rows < height) screen_rows = height;
  CheckedDescription checked(description, problem);
  const int bottom = height - 1, right = width - 1;
  // The corners, and beside the first (two places a sum of row and
  // column could not tell apart).
  std::vector<Parameters> places = {{0, 0}, {bottom, right}, {0, right}, {bottom, 0}, {1, 0}};
  if (right > 0) places.push_back({0, 1});
  std::vector<std::string> placed;
  std::optional<std::string_view> placing =
      checked.text(cursor_address, "cup", places, nullptr, &placed);
  if (!placing) return std::nullopt;
  // A cursor address that gives nothing, or the same bytes for two places,
  // places no cursor: the screen's lines would run together.
  for (std::size_t i = 0; i < placed.size(); ++i) {
    bool places_it = !placed[i].empty();
    for (std::size_t j = 0; j < i; ++j)
      if (places[i] != places[j] && placed[i] == placed[j]) places_it = false;
    if (!places_it) {
      checked.note_that("cup", " gives no bytes, or the same for two places,");
      return std::nullopt;
    }
  }
  ScreenControls controls(width, height);
  controls.cursor_address_ = *placing;
  // The whole screen is the terminal's own, which may have more rows than
  // the door uses.
  std::string whole_screen;
  if (auto region = checked.text(change_scroll_region, "csr",
                                 {{0, screen_rows - 1}, {0, bottom}, {0, bottom - 1}},
                                 &whole_screen)) {
    controls.region_ = *region;
    controls.whole_screen_region_ = std::move(whole_screen);
  }
  if (auto lines = checked.text(parm_index, "indn", {{1}, {height}}))
    controls.scroll_lines_ = *lines;
  if (auto line = checked.bytes(scroll_forward, "ind")) controls.scroll_line_ = *line;
  if (auto cells = checked.text(erase_chars, "ech", {{1}, {width}})) controls.erase_cells_ = *cells;
  if (auto line_end = checked.bytes(clr_eol, "el")) controls.erase_to_line_end_ = *line_end;
  controls.wraps_at_last_column_ = description.flag(terminal_boolean::auto_right_margin) &&
                                   !description.flag(terminal_boolean::eat_newline_glitch);
  // A cursor hidden for good would outlast the door.
  auto invisible = checked.bytes(cursor_invisible, "civis");
  auto normal = checked.bytes(cursor_normal, "cnorm");
  if (invisible && normal) {
    controls.hide_cursor_ = *invisible;
    controls.show_cursor_ = *normal;
  }
  if (auto attributes = checked.bytes(exit_attribute_mode, "sgr0"))
    controls.plain_attributes_ = *attributes;
  auto report = description.string(user6);
  if (!report || *report == ansi_cursor_report)
    if (auto query = checked.bytes(user7, "u7")) controls.cursor_query_ = *query;
  return controls;
}

ScreenControls ScreenControls::ansi(int width, int height, int screen_rows) {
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
  ScreenControls controls = *from_description(ansi_terminal, width, height, nullptr, screen_rows);
  controls.whole_screen_region_ = "\x1b[r";
  // An ANSI scroll (SU) moves the region wherever the cursor stands.
  controls.scroll_lines_anywhere_ = true;
  return controls;
}

std::string ScreenControls::expanded(std::string_view name, const std::string& capability,
                                     std::initializer_list<int> parameters) const {
  CapabilityBytes bytes = with_parameters(capability, parameters);
  if (!bytes.usable() && failure_.empty()) {
    failure_ = "its ";
    failure_ += name;
    failure_ += " breaks a bound (";
    failure_ += bytes.broken_bound;
    failure_ += ") at a use";
  }
  return std::move(bytes.bytes);
}

std::string ScreenControls::move_to(ScreenPosition at) const {
  return expanded("cup", cursor_address_, {at.row - 1, at.column - 1});
}

std::string ScreenControls::scroll_region(int top, int bottom) const {
  if (!region_) return {};
  return expanded("csr", *region_, {top - 1, bottom - 1});
}

// A description promises its scroll only with the cursor on the bottom row.
std::string ScreenControls::scroll_up(int lines, int bottom) const {
  if (lines <= 0) return {};
  if (scroll_lines_ && scroll_lines_anywhere_) return expanded("indn", *scroll_lines_, {lines});
  std::string out = move_to({bottom, 1});
  if (scroll_lines_) return out + expanded("indn", *scroll_lines_, {lines});
  for (int i = 0; i < lines; ++i) out += scroll_line_;
  return out;
}

std::string ScreenControls::blank(ScreenPosition at, int count) const {
  count = std::min(count, width_ - at.column + 1);
  if (count <= 0) return {};
  if (erase_cells_) return expanded("ech", *erase_cells_, {count});
  const bool to_right_edge = at.column + count - 1 == width_;
  if (erase_to_line_end_ && to_right_edge) return *erase_to_line_end_;
  // A terminal that wraps at once would scroll at the screen's last cell.
  if (wraps_at_last_column_ && to_right_edge && at.row == height_) --count;
  return std::string(static_cast<std::size_t>(count), ' ') + move_to(at);
}

}  // namespace quorvel::host
