#pragma once
// quorvtab list: the table's records as aligned columns, CSV or JSON,
// sorted by any column, made while the table is read. A listing of the
// first N keeps only those N (and, for the text form, the lines that are
// not records, which it shows); a whole listing keeps of each record its
// name and figure texts and a 40-byte entry to sort by, within 1.5 times
// the table's size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/quorvtab/table_view.h"
#include "tools/quorvtab/text_output.h"

namespace quorvel::quorvtab {

enum class SortKey { name, per_hundred, per_message, messages, calls };
enum class ListFormat { text, csv, json };

struct ListOptions {
  SortKey sort = SortKey::per_hundred;
  bool reverse = false;
  std::optional<std::size_t> top;
  ListFormat format = ListFormat::text;
};

// The order: names A to Z (letter case of A to Z aside), figures highest
// first; ties by name, then by line. Reversed, that order is turned round,
// but records without the figure (one that cannot be read, calls per
// message of a caller with no messages) come after all others either way,
// among themselves by name and line.
class Listing {
 public:
  // table_bytes: the table's size, to which a whole listing's memory is
  // kept.
  Listing(const ListOptions& options, std::uint64_t table_bytes);
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Each line of the table, in order.
  void add(std::size_t line, std::string_view text);

  // What the command writes. The text form lists the lines that are not
  // records after the records, with their numbers; CSV and JSON hold the
  // records alone, and with each name its bytes (name_bytes_text).
  void write(TextOutput& out);

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// The listing of the lines, whole (for the tests).
std::string listing_of(const std::vector<TableLine>& lines, const ListOptions& options);

}  // namespace quorvel::quorvtab
