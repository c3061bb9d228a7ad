// A ratio table for the sysop's tool's benchmark: COUNT callers, each
// record made by the door's own arithmetic and field rules, so that the
// table is what years of door runs leave (a clean check). Names are
// unique, of several lengths, in mixed letter case; about a third of the
// callers never left a message.
//
//   quorvtab_table COUNT FILE

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/ascii_case.h"
#include "table/caller_stats.h"
#include "table/ratio_record.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvtab_table COUNT FILE\n");
    return 2;
  }
  const unsigned long long count = std::strtoull(argv[1], nullptr, 10);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  static const char* const first[] = {"Night", "Modem", "Dial", "Baud", "Byte", "Sysop",
                                      "Echo", "Packet", "Carrier", "Ansi"};
  static const char* const second[] = {"Owl", "Rider", "Wizard", "Hacker", "Caller",
                                       "Lurker", "Poster", "Reader"};
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string line;
  for (unsigned long long n = 1; n <= count; ++n) {
    const std::uint64_t r = next();
    std::string name = std::string(first[r % 10]) + " " + second[(r >> 8) % 8] + " " +
                       std::to_string(n);
    if ((r >> 16) % 5 == 0)
      name = quorvel::to_upper_ascii(name);
    const unsigned calls = 1 + static_cast<unsigned>((r >> 24) % 3000);
    const unsigned messages =
        (r >> 40) % 3 == 0 ? 0 : static_cast<unsigned>((r >> 44) % (calls / 2 + 1));
    const quorvel::RatioFields fields = quorvel::make_fields(
        quorvel::compute_stats(name, std::to_string(calls), std::to_string(messages)));
    line = quorvel::make_ratio_record(fields);
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
