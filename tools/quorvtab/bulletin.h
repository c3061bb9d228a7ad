#pragma once
// quorvtab bulletin: the board's bulletin of who posts and who only reads,
// as a screen for the board to show from a menu (plain text, or ANSI with
// colour and the PC character set's box lines) or as a web page.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/quorvtab/table_view.h"

namespace quorvel::quorvtab {

enum class BulletinFormat { text, ansi, html };

// A board's screen has 24 lines: this many callers fit in each list.
inline constexpr std::size_t screen_list_rows = 7;

struct BulletinOptions {
  std::string title = "Who posts and who reads";
  double min_calls = 10;
  std::size_t rows = screen_list_rows;  // callers in each list
  BulletinFormat format = BulletinFormat::text;
};

struct BulletinLists {
  // Callers with at least min_calls calls who left messages, by messages
  // per hundred calls, highest first (then messages, then name).
  std::vector<const CallerRecord*> top_posters;
  // Callers by calls, most first (then name).
  std::vector<const CallerRecord*> most_calls;
  std::size_t callers = 0;       // records
  std::size_t only_read = 0;     // records with 0 messages
};

BulletinLists bulletin_lists(const TableView& view, const BulletinOptions& options);

// The screen: lines of at most 79 columns ended by CR LF, 24 at most.
std::string bulletin_text(const BulletinLists& lists, const BulletinOptions& options);
std::string bulletin_ansi(const BulletinLists& lists, const BulletinOptions& options);
// One page that needs no other file and no script.
std::string bulletin_html(const BulletinLists& lists, const BulletinOptions& options);

std::string bulletin(const TableView& view, const BulletinOptions& options);

}  // namespace quorvel::quorvtab
