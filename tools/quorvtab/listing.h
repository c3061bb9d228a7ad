#pragma once
// quorvtab list: the table's records as aligned columns, CSV or JSON,
// sorted by any column.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/quorvtab/table_view.h"

namespace quorvel::quorvtab {

enum class SortKey { name, per_hundred, per_message, messages, calls };
enum class ListFormat { text, csv, json };

struct ListOptions {
  SortKey sort = SortKey::per_hundred;
  bool reverse = false;
  std::optional<std::size_t> top;
  ListFormat format = ListFormat::text;
};

// Names A to Z (letter case of A to Z aside); figures highest first, a
// figure that cannot be read after every number; ties by name, then by
// line. Reversed, the whole order is turned round.
std::vector<const CallerRecord*> sorted_records(const std::vector<CallerRecord>& records,
                                                SortKey key, bool reverse);

// What the command writes to standard output. The text form also lists
// the lines that are not records after the records, with their numbers;
// CSV and JSON hold the records alone.
std::string listing(const TableView& view, const ListOptions& options);

}  // namespace quorvel::quorvtab
