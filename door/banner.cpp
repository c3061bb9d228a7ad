#include "door/banner.h"

namespace quorvel {

void show_banner(Console& console) {
  console.clear_screen();
  for (std::string_view line : banner_lines) console.print_line(line);
}

}  // namespace quorvel
