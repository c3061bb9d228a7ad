/*
 * Splits bytes into lines in one forward pass, giving the fuzz targets a plain reference to
 * compare with.
 */
#include "fuzz/targets.h"

namespace quorvel::fuzz {

std::optional<std::vector<std::string>> lines_read(std::string_view bytes) {
  const std::string_view data = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    while (i < data.size()) {
      const char c = data[i++];
      if (c == '\r') {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (c == '\n') break;
      if (c != '\0') line += c;
    }
    // Measured after the NULs are dropped, so 32,766 other bytes plus some NULs still pass.
    if (line.size() > 32766) return std::nullopt;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace quorvel::fuzz
