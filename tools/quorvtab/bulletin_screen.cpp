// The bulletin as a board's screen: the same lines in plain ASCII and in
// ANSI colour with the PC character set's box lines.

#include <algorithm>
#include <cmath>

#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/text_forms.h"

namespace quorvel::quorvtab {

namespace {

// Every line stays within 79 columns: a line of 80 makes many terminals
// wrap, and the board's screen would then show a blank line after it.
constexpr std::size_t screen_width = 79;
constexpr std::size_t longest_title = screen_width - 4;  // inside the box

// A figure as the record holds it; a whole number as its digits.
std::string count_text(double value) {
  if (value == std::floor(value) && std::abs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  return number_text(value, "?");
}

// What the two forms colour differently.
enum class Part { plain, heading, column_names, rank, name, figure };

// A line of the screen, as the parts it is made of; the text of a name or
// title is in the PC character set, the rest ASCII.
struct Piece {
  Part part;
  std::string text;
};
using ScreenLine = std::vector<Piece>;

struct Screen {
  std::string title;  // in the PC character set
  std::string as_of;  // "as of 24 Dec 2026 10:50", or empty
  std::vector<ScreenLine> body;
  std::vector<std::size_t> section_breaks;  // the blank lines between lists
};

Screen screen_of(const BulletinLists& lists, const BulletinOptions& options,
                 std::string title) {
  Screen screen;
  if (title.size() > longest_title) title.resize(longest_title);
  screen.title = title;
  if (options.as_of) screen.as_of = "as of " + table_time_text(*options.as_of);
  auto blank = [&] {
    screen.section_breaks.push_back(screen.body.size());
    screen.body.push_back({});
  };
  const std::string min_calls = count_text(options.min_calls);

  screen.body.push_back({{Part::heading, "Top posters: messages per 100 calls, callers with " +
                                             min_calls + " calls or more"}});
  screen.body.push_back({{Part::column_names,
                          "  #  " + left_aligned("Caller", 22) + "  " +
                              right_aligned("Per 100 calls", 13) + "  " +
                              right_aligned("Calls/message", 13) + "  " +
                              right_aligned("Messages", 8) + "  " + right_aligned("Calls", 8)}});
  std::size_t rank = 0;
  for (const ShownCaller& record : lists.top_posters) {
    screen.body.push_back({{Part::rank, right_aligned(std::to_string(++rank), 3) + "  "},
                           {Part::name, left_aligned(record.name, 22)},
                           {Part::figure, "  " + right_aligned(record.text_of(Figure::per_hundred), 13) +
                                              "  " + right_aligned(record.text_of(Figure::per_message), 13) +
                                              "  " + right_aligned(record.text_of(Figure::messages), 8) +
                                              "  " + right_aligned(record.text_of(Figure::calls), 8)}});
  }
  if (lists.top_posters.empty())
    screen.body.push_back({{Part::plain, "     No caller with " + min_calls +
                                             " calls or more has left a message yet."}});
  blank();

  screen.body.push_back({{Part::heading, "Most faithful callers: the most calls"}});
  screen.body.push_back({{Part::column_names, "  #  " + left_aligned("Caller", 22) + "  " +
                                                  right_aligned("Calls", 8) + "  " +
                                                  right_aligned("Messages", 8)}});
  rank = 0;
  for (const ShownCaller& record : lists.most_calls) {
    screen.body.push_back({{Part::rank, right_aligned(std::to_string(++rank), 3) + "  "},
                           {Part::name, left_aligned(record.name, 22)},
                           {Part::figure, "  " + right_aligned(record.text_of(Figure::calls), 8) +
                                              "  " + right_aligned(record.text_of(Figure::messages), 8)}});
  }
  if (lists.most_calls.empty()) screen.body.push_back({{Part::plain, "     No caller yet."}});
  blank();

  screen.body.push_back({{Part::heading, "Callers who only read (no messages yet): "},
                         {Part::figure, std::to_string(lists.only_read)},
                         {Part::heading, " of "},
                         {Part::figure, std::to_string(lists.callers)}});
  return screen;
}

// The line without its trailing blanks, ended by CR LF.
std::string ended(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\r\n";
}

std::string centred(std::string_view text) {
  return std::string((screen_width - std::min(screen_width, text.size())) / 2, ' ') +
         std::string(text);
}

std::string cut(std::string text) {
  if (text.size() > screen_width) text.resize(screen_width);
  return text;
}

}  // namespace

std::string bulletin_text(const BulletinLists& lists, const BulletinOptions& options) {
  const Screen screen = screen_of(lists, options, ascii_of_utf8(options.title));
  std::string out = ended(centred(screen.title));
  if (!screen.as_of.empty()) out += ended(centred(screen.as_of));
  out += "\r\n";
  for (const ScreenLine& line : screen.body) {
    std::string text;
    for (const Piece& piece : line)
      text += piece.part == Part::name ? printable_ascii(piece.text) : piece.text;
    out += ended(cut(text));
  }
  return out;
}

namespace {

constexpr std::string_view reset = "\x1b[0m";

std::string_view colour_of(Part part) {
  switch (part) {
    case Part::heading: return "\x1b[1;37m";
    case Part::column_names: return "\x1b[0;36m";
    case Part::rank: return "\x1b[0;37m";
    case Part::name: return "\x1b[1;32m";
    case Part::figure: return "\x1b[1;33m";
    default: return "\x1b[0;37m";
  }
}

// The PC character set's double and single box lines.
constexpr char box_top_left = '\xC9', box_top_right = '\xBB', box_bottom_left = '\xC8',
               box_bottom_right = '\xBC', box_across = '\xCD', box_down = '\xBA',
               single_across = '\xC4';

}  // namespace

std::string bulletin_ansi(const BulletinLists& lists, const BulletinOptions& options) {
  const Screen screen =
      screen_of(lists, options, without_control_bytes(pc_characters_of_utf8(options.title)));
  const std::size_t box_width = screen.title.size() + 4;
  const std::string margin((screen_width - box_width) / 2, ' ');
  const std::string across(screen.title.size() + 2, box_across);
  // The board shows the screen from its top, on a cleared screen.
  std::string out = std::string(reset) + "\x1b[2J\x1b[H";
  out += margin + "\x1b[1;36m" + box_top_left + across + box_top_right + std::string(reset) + "\r\n";
  out += margin + "\x1b[1;36m" + box_down + " \x1b[1;33m" + screen.title + " \x1b[1;36m" +
         box_down + std::string(reset) + "\r\n";
  out += margin + "\x1b[1;36m" + box_bottom_left + across + box_bottom_right + std::string(reset) +
         "\r\n";
  if (!screen.as_of.empty()) out += "\x1b[0;37m" + centred(screen.as_of) + std::string(reset) + "\r\n";
  for (std::size_t at = 0; at < screen.body.size(); ++at) {
    const ScreenLine& line = screen.body[at];
    if (std::find(screen.section_breaks.begin(), screen.section_breaks.end(), at) !=
        screen.section_breaks.end()) {
      out += "\x1b[0;34m" + std::string(screen_width, single_across) + std::string(reset) + "\r\n";
      continue;
    }
    std::string text;
    std::size_t visible = 0;
    for (const Piece& piece : line) {
      std::string shown = piece.part == Part::name ? without_control_bytes(piece.text) : piece.text;
      if (visible + shown.size() > screen_width) shown.resize(screen_width - visible);
      visible += shown.size();
      text += std::string(colour_of(piece.part)) + shown;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + std::string(reset) + "\r\n";
  }
  return out;
}

}  // namespace quorvel::quorvtab
