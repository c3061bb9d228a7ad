/*
 * Clears the console, then prints the banner's lines on it.
 */
#include "door/banner.h"

namespace quorvel {

void show_banner(Console& console) {
  console.clear_screen();
  console.print_lines(banner_lines);
}

}  // namespace quorvel
