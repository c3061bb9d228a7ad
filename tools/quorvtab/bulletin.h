#pragma once
// quorvtab bulletin: the board's bulletin of who posts and who only reads,
// as a screen for the board to show from a menu (plain text, or ANSI with
// colour and the PC character set's box lines) or as a web page. Its lists
// are gathered while the table is read, keeping only the callers they
// show.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/quorvtab/table_view.h"

namespace quorvel::quorvtab {

enum class BulletinFormat { text, ansi, html };

// When the table last changed, in the board's local time.
struct TableTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  int utc_offset_minutes = 0;
  std::int64_t seconds_since_1970 = 0;  // the same moment, in UTC
};

// The screen a board shows its bulletins on, and the page's lists.
inline constexpr std::size_t board_screen_rows = 24;
inline constexpr std::size_t largest_screen_rows = 255;
inline constexpr std::size_t page_list_rows = 7;

struct BulletinOptions {
  std::string title = "Who posts and who reads";
  double min_calls = 10;
  // Callers in each list; by default as many as the screen holds, on the
  // page page_list_rows.
  std::optional<std::size_t> top;
  std::size_t screen_rows = board_screen_rows;
  BulletinFormat format = BulletinFormat::text;
  std::optional<TableTime> as_of;
};

// The callers each list holds on a screen of the rows, all of the bulletin
// above its last row (which is left for the board's own prompt), and 0 when
// not one fits.
std::size_t callers_on_screen(BulletinFormat format, std::size_t screen_rows);
// The callers in each list for the options.
std::size_t callers_in_each_list(const BulletinOptions& options);

// A caller as a list shows it.
struct ShownCaller {
  std::size_t line = 0;
  std::string name;  // the name field without its trailing blanks
  std::array<std::string, figure_count> texts;

  const std::string& text_of(Figure figure) const {
    return texts[static_cast<std::size_t>(figure)];
  }
};

struct BulletinLists {
  // Callers with at least min_calls calls who left messages, by messages
  // per hundred calls, highest first (then messages, then name).
  std::vector<ShownCaller> top_posters;
  // Callers by calls, most first (then name).
  std::vector<ShownCaller> most_calls;
  std::size_t callers = 0;    // records
  std::size_t only_read = 0;  // records with 0 messages
};

// The lists, made from each line of the table in turn.
class BulletinCollector {
 public:
  explicit BulletinCollector(const BulletinOptions& options);
  void add(std::size_t line, std::string_view text);
  BulletinLists lists() const;

  struct Kept {
    // The sort figures, highest first: per hundred calls and messages, or
    // calls and 0.
    std::array<double, 2> keys;
    ShownCaller caller;
  };

 private:
  void offer(std::vector<Kept>& list, Kept kept) const;

  std::size_t rows_;
  double min_calls_;
  std::vector<Kept> top_posters_, most_calls_;
  std::size_t callers_ = 0, only_read_ = 0;
};

BulletinLists bulletin_lists(const std::vector<TableLine>& lines, const BulletinOptions& options);

// The screen: lines of at most 79 columns ended by CR LF, all above the
// screen's last row.
std::string bulletin_text(const BulletinLists& lists, const BulletinOptions& options);
std::string bulletin_ansi(const BulletinLists& lists, const BulletinOptions& options);
// One page that needs no other file and no script.
std::string bulletin_html(const BulletinLists& lists, const BulletinOptions& options);

std::string bulletin(const BulletinLists& lists, const BulletinOptions& options);

// "24 Dec 2026 10:50".
std::string table_time_text(const TableTime& time);
// The time as an HTML date and time: "2026-12-24T09:05+01:00", or in UTC
// with "Z" where the offset is none an HTML time may have (beyond 23:59,
// as TZ=UTC+99 gives).
std::string html_time_stamp(const TableTime& time);

}  // namespace quorvel::quorvtab
