// The bulletin as one web page: its style inside it, no script, no other
// file; the lists as tables and the top posters also as a bar chart in
// inline SVG. The page fits a phone's width and a desktop's.

#include <algorithm>
#include <cmath>

#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/text_forms.h"

namespace quorvel::quorvtab {

namespace {

// Writes the page as one string from top to bottom, from lists that come already chosen and
// ordered. Names and figures from the table go through one helper that converts and then escapes
// them, while the title, UTF-8 already, is only escaped. The top posters are drawn twice from the
// same list, as bars and as rows, so bar and row agree in order. The class names and ids in the
// markup are tied to the selectors in the style here, so a rename has to be made in both.
constexpr std::string_view page_style = R"(
:root { color-scheme: light dark; --paper: #f6f4ee; --ink: #1f2630; --quiet: #4f5966;
        --faint: #6b7480; --rule: #2b6a8f; --line: #cfc9bb; --stripe: #ebe7dc; --bar: #d98e2b; }
@media (prefers-color-scheme: dark) {
  :root { --paper: #15181d; --ink: #e8e4da; --quiet: #aab2bd; --faint: #8d96a1;
          --rule: #62a8d1; --line: #3b414a; --stripe: #22262d; --bar: #e6a550; }
}
body { margin: 0; background: var(--paper); color: var(--ink);
       font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { max-width: 50rem; margin: 0 auto; padding: 1.25rem 1rem 2.5rem; }
h1 { font-size: 1.75rem; line-height: 1.2; margin: 0 0 .25rem; overflow-wrap: anywhere; }
.as-of { margin: 0 0 1rem; color: var(--quiet); }
p { overflow-wrap: anywhere; }
abbr { text-decoration: none; }
h2 { font-size: 1.2rem; margin: 2rem 0 .25rem; padding-bottom: .2rem;
     border-bottom: 2px solid var(--rule); }
.note { margin: 0 0 .75rem; color: var(--quiet); }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: .4rem .55rem; text-align: right; white-space: nowrap; }
/* A handle of 22 letters without a blank breaks anywhere rather than
   push the table past a phone's width. */
th.caller, td.caller { text-align: left; white-space: normal; overflow-wrap: anywhere;
                      width: 100%; }
thead th { font-size: .78rem; text-transform: uppercase; letter-spacing: .03em;
           white-space: nowrap; color: var(--quiet); border-bottom: 1px solid var(--line);
           vertical-align: bottom; }
tbody tr:nth-child(odd) { background: var(--stripe); }
td.rank { color: var(--quiet); }
svg.chart { display: block; width: 100%; max-width: 34rem; height: auto; margin: .25rem 0 1rem; }
svg.chart .bar { fill: var(--bar); }
svg.chart .label { font: 600 13px system-ui, sans-serif; fill: var(--ink); }
svg.chart .value { font: 12px system-ui, sans-serif; fill: var(--quiet); }
#only-read { margin-top: 2rem; font-size: 1.1rem; }
footer { margin-top: 2.5rem; font-size: .8rem; color: var(--faint); }
@media (max-width: 32rem) {
  main { padding: 1rem .5rem 2rem; }
  h1 { font-size: 1.4rem; }
  th, td { padding: .35rem .25rem; font-size: .85rem; }
  thead th { font-size: .62rem; letter-spacing: 0; text-transform: none; white-space: normal; }
  /* Calls per message says again what per 100 calls says: a phone's
     width keeps the others. */
  .spare { display: none; }
}
)";

// Converts first and escapes last, so that whatever characters the conversion yields are escaped
// too before they stand in the markup.
std::string shown(const std::string& table_text) { return html_escaped(utf8_glyphs(table_text)); }

// A figure of 8 characters at most (the door writes 6), so that the lists
// fit a phone whatever a hand-edited record holds: a longer text is cut
// to 7 characters and an ellipsis, in full in its title.
constexpr std::size_t widest_figure = 8;
// Counts the bytes of the table's own text, before conversion or escaping lengthen it: 8 bytes
// stay whole, 9 are cut.
bool is_cut(const std::string& figure) { return figure.size() > widest_figure; }
// Cuts the raw text and only then converts it, so that neither an entity nor a UTF-8 sequence is
// split. It adds the ellipsis whatever the length, so callers ask is_cut first.
std::string cut_figure(const std::string& figure) {
  std::string text = shown(figure.substr(0, widest_figure - 1));
  text += "\u2026";
  return text;
}
// "1234567.89", 10 characters, shows as "1234567…" with the full figure in the title; "1234.5"
// goes out as it is.
std::string table_figure(const std::string& figure) {
  if (!is_cut(figure)) return shown(figure);
  std::string text = "<abbr title=\"";
  text += shown(figure);
  text += "\">";
  text += cut_figure(figure);
  text += "</abbr>";
  return text;
}

std::string count_text(double value) {
  // The limit keeps the cast within long long. NaN fails the first test and infinity the second,
  // so neither reaches the cast: 10 gives "10", while 2.5 goes on to number_text.
  if (value == std::floor(value) && std::abs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  return number_text(value, "?");
}

// One bar for each top poster, the longest for the highest figure.
std::string chart(const std::vector<ShownCaller>& posters) {
  // Units of the viewBox, which the style scales to the page. The longest bar ends at 280 and its
  // figure starts at 286, which leaves 74 units for the figure's text.
  constexpr int width = 360, row = 36, longest_bar = 280;
  double highest = 0;
  for (const ShownCaller& record : posters)
    highest = std::max(highest, figure_value(record.text_of(Figure::per_hundred)));
  // Seven posters give 7 * 36 + 4 = 256.
  const int height = row * static_cast<int>(posters.size()) + 4;
  std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-labelledby=\"chart-title\">\n"
                    "<title id=\"chart-title\">Top posters by messages per 100 calls</title>\n";
  int y = 0;
  for (const ShownCaller& record : posters) {
    // A negative figure or NaN becomes 0 here; the order of the arguments matters for NaN.
    const double value = std::max(0.0, figure_value(record.text_of(Figure::per_hundred)));
    // With a highest figure of 250, a caller at 100 gets 100 / 250 * 280 = 112. The least width of
    // 2 keeps a tiny figure visible, and the test on highest avoids dividing by zero.
    const int bar = highest > 0 ? std::max(2, static_cast<int>(std::lround(value / highest * longest_bar))) : 2;
    // Within a row of 36 the name's baseline is at 13, the bar runs from 18 to 30 and the figure's
    // baseline is at 28, beside the bar.
    out += "<g><text class=\"label\" x=\"0\" y=\"" + std::to_string(y + 13) + "\">" +
           shown(record.name) + "</text>";
    out += "<rect class=\"bar\" x=\"0\" y=\"" + std::to_string(y + 18) + "\" width=\"" +
           std::to_string(bar) + "\" height=\"12\" rx=\"2\"/>";
    const std::string& figure = record.text_of(Figure::per_hundred);
    out += "<text class=\"value\" x=\"" + std::to_string(bar + 6) + "\" y=\"" +
           std::to_string(y + 28) + "\">";
    // SVG text has no abbr, so the full figure goes in a title element, which browsers show as a
    // tooltip and don't draw.
    if (is_cut(figure)) {
      out += "<title>";
      out += shown(figure);
      out += "</title>";
      out += cut_figure(figure);
    } else {
      out += shown(figure);
    }
    out += "</text></g>\n";
    y += row;
  }
  return out + "</svg>\n";
}

// Headings and cells both follow the one list of columns, so they can't get out of step. Ranks are
// just positions in the records: callers with equal figures still get different numbers.
std::string table(const std::vector<ShownCaller>& records,
                  const std::vector<std::pair<std::string, Figure>>& columns) {
  // The heading and its cells must carry the class alike: if a narrow screen hid only one of them,
  // the later columns would shift under the wrong headings.
  auto opening = [](const char* tag, Figure figure) {
    return std::string("<") + tag + (figure == Figure::per_message ? " class=\"spare\">" : ">");
  };
  std::string out = "<table>\n<thead><tr><th>#</th><th class=\"caller\">Caller</th>";
  for (const auto& column : columns) out += opening("th", column.second) + column.first + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  std::size_t rank = 0;
  for (const ShownCaller& record : records) {
    out += "<tr><td class=\"rank\">" + std::to_string(++rank) + "</td><td class=\"caller\">" +
           shown(record.name) + "</td>";
    for (const auto& column : columns)
      out += opening("td", column.second) + table_figure(record.text_of(column.second)) + "</td>";
    out += "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

}  // namespace

// Reads only the title, min_calls and as_of from the options. min_calls should be the value the
// lists were gathered with, as the page states it as their threshold.
std::string bulletin_html(const BulletinLists& lists, const BulletinOptions& options) {
  const std::string title = html_escaped(options.title);
  const std::string min_calls = count_text(options.min_calls);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" + title + "</title>\n<style>" + std::string(page_style) +
      "</style>\n</head>\n<body>\n<main>\n<h1>" + title + "</h1>\n";
  if (options.as_of) {
    // The attribute carries the UTC offset for programs, while the visible text is the plain local
    // time.
    const TableTime& time = *options.as_of;
    const std::string stamp = html_time_stamp(time);
    out += "<p class=\"as-of\">As of <time datetime=\"" + stamp + "\">" + table_time_text(time) +
           "</time></p>\n";
  }

  out += "<section id=\"top-posters\">\n<h2>Top posters</h2>\n"
         "<p class=\"note\">Messages per 100 calls, among callers with " + min_calls +
         " calls or more.</p>\n";
  // Without posters a sentence stands in for both chart and table, which would otherwise be an
  // empty drawing and a row of headings.
  if (lists.top_posters.empty()) {
    out += "<p class=\"empty\">No caller with " + min_calls +
           " calls or more has left a message yet.</p>\n";
  } else {
    out += chart(lists.top_posters);
    out += table(lists.top_posters, {{"Per 100 calls", Figure::per_hundred},
                                     {"Calls per message", Figure::per_message},
                                     {"Messages", Figure::messages},
                                     {"Calls", Figure::calls}});
  }
  out += "</section>\n";

  out += "<section id=\"most-calls\">\n<h2>Most faithful callers</h2>\n"
         "<p class=\"note\">The most calls to the board.</p>\n";
  if (lists.most_calls.empty())
    out += "<p class=\"empty\">No caller yet.</p>\n";
  else
    out += table(lists.most_calls, {{"Calls", Figure::calls}, {"Messages", Figure::messages}});
  out += "</section>\n";

  // Both counts cover the records read, not just the callers listed. A record whose messages
  // figure is NaN counts among the callers but not among those who only read.
  out += "<p id=\"only-read\">Callers who only read (no messages yet): <strong>" +
         std::to_string(lists.only_read) + "</strong> of " + std::to_string(lists.callers) +
         "</p>\n";
  out += "<footer>Made by quorvtab from the board's ratio table.</footer>\n"
         "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace quorvel::quorvtab
