#include "tools/quorvtab/listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "runtime/ascii_case.h"
#include "runtime/run_time_error.h"
#include "table/caller_stats.h"
#include "tools/quorvtab/caller_name.h"
#include "tools/quorvtab/kept_lines.h"
#include "tools/quorvtab/text_forms.h"

namespace quorvel::quorvtab {

namespace {

constexpr std::uint64_t no_figure = std::numeric_limits<std::uint64_t>::max();
// A listing of at most this many records keeps only them as it reads.
constexpr std::size_t most_kept_alone = std::size_t{1} << 20;

// The two names compared byte by byte with A to Z lowered, as unsigned
// bytes: below 0 when a comes first.
int compare_lowered(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t at = 0; at < common; ++at) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[at]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[at]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The lowered bytes of the name from the place, as a big-endian number of
// the width: numbers compare as the names' beginnings do.
template <std::size_t width>
std::uint64_t lowered_prefix(std::string_view name, std::size_t from) {
  std::uint64_t value = 0;
  for (std::size_t at = from; at < from + width; ++at)
    value = value << 8 | (at < name.size() ? static_cast<unsigned char>(ascii_lower(name[at])) : 0);
  return value;
}

// A figure as a number whose order is the listing's: the highest first.
std::uint64_t descending_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t ascending = bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
  return ~ascending;
}

std::optional<Figure> figure_for(SortKey key) {
  switch (key) {
    case SortKey::per_hundred: return Figure::per_hundred;
    case SortKey::per_message: return Figure::per_message;
    case SortKey::messages: return Figure::messages;
    case SortKey::calls: return Figure::calls;
    default: return std::nullopt;
  }
}

// A record in the listing: its order's key and where its texts are.
// The name's first bytes are in it, so that records are seldom compared
// by their kept texts (a name field has 22 bytes).
struct Entry {
  std::uint64_t key = 0;     // a figure's (descending_key), or the name's first 8 bytes
  std::uint64_t name_a = 0;  // the name's next 8 bytes (a figure's listing: its first 8)
  std::uint64_t name_b = 0;  // and the 8 after those
  std::uint32_t name_c = 0;  // and the 4 after those
  std::uint32_t line = 0;
  std::uint64_t where = 0;   // the kept texts' offset, or a slot
};

// The entry's lowered name bytes in order: a figure's listing holds the
// first 20 in name_a, name_b and name_c, a name's listing all 22 in key,
// name_a and name_b.
constexpr std::size_t name_bytes_held(bool by_figure) { return by_figure ? 20 : 22; }

std::array<std::uint64_t, 3> held_name_words(const Entry& entry, bool by_figure) {
  if (by_figure) return {entry.name_a, entry.name_b, std::uint64_t{entry.name_c} << 32};
  return {entry.key, entry.name_a, entry.name_b};
}

// A record as the listing keeps it beside its entry: the lengths of its
// name and of its four figure texts (one byte, or 255 and two more), which
// of the name's bytes the entry holds were capitals (three bytes), the
// rest of the name, and the figure texts. Nothing else of its line.
void append_kept(std::string& out, const Record& record, bool by_figure) {
  auto length = [&out](std::size_t size) {
    if (size < 255) {
      out += static_cast<char>(size);
    } else {
      out += static_cast<char>(255);
      out += static_cast<char>(size >> 8);
      out += static_cast<char>(size & 0xFF);
    }
  };
  length(record.name.size());
  for (std::string_view text : record.texts) length(text.size());
  const std::size_t held = std::min(record.name.size(), name_bytes_held(by_figure));
  std::uint32_t capitals = 0;
  for (std::size_t at = 0; at < held; ++at)
    if (is_ascii_upper(record.name[at])) capitals |= std::uint32_t{1} << at;
  for (int shift : {16, 8, 0}) out += static_cast<char>(capitals >> shift & 0xFF);
  out += record.name.substr(held);
  for (std::string_view text : record.texts) out += text;
}

// The bytes of the name the entry does not hold, from its kept texts.
std::string_view name_rest(std::string_view kept, bool by_figure) {
  std::size_t at = 0;
  std::size_t name_size = 0;
  for (std::size_t field = 0; field <= figure_count; ++field) {
    const auto first = static_cast<unsigned char>(kept[at]);
    const std::size_t size = first < 255 ? first
                                         : static_cast<std::size_t>(static_cast<unsigned char>(kept[at + 1]) << 8 |
                                                                    static_cast<unsigned char>(kept[at + 2]));
    at += first < 255 ? 1 : 3;
    if (field == 0) name_size = size;
  }
  const std::size_t held = std::min(name_size, name_bytes_held(by_figure));
  return kept.substr(at + 3, name_size - held);
}

// The record again, its name made in the text given.
Record kept_record(const Entry& entry, std::string_view kept, bool by_figure, std::string& name) {
  std::size_t at = 0;
  auto length = [&] {
    const auto first = static_cast<unsigned char>(kept[at++]);
    if (first < 255) return static_cast<std::size_t>(first);
    const std::size_t size = static_cast<unsigned char>(kept[at]) << 8 |
                             static_cast<unsigned char>(kept[at + 1]);
    at += 2;
    return size;
  };
  std::array<std::size_t, figure_count + 1> sizes{};
  for (std::size_t& size : sizes) size = length();
  std::uint32_t capitals = 0;
  for (int byte = 0; byte < 3; ++byte) capitals = capitals << 8 | static_cast<unsigned char>(kept[at++]);
  const std::size_t held = std::min(sizes[0], name_bytes_held(by_figure));
  name.resize(sizes[0]);
  const std::array<std::uint64_t, 3> words = held_name_words(entry, by_figure);
  for (std::size_t byte = 0; byte < held; ++byte) {
    const auto lowered = static_cast<unsigned char>(words[byte / 8] >> (56 - 8 * (byte % 8)) & 0xFF);
    name[byte] = capitals >> byte & 1 ? ascii_upper(static_cast<char>(lowered)) : static_cast<char>(lowered);
  }
  name.replace(held, sizes[0] - held, kept.substr(at, sizes[0] - held));
  at += sizes[0] - held;
  Record record;
  record.line = entry.line;
  record.name = name;
  for (std::size_t figure = 0; figure < figure_count; ++figure) {
    record.texts[figure] = kept.substr(at, sizes[figure + 1]);
    at += sizes[figure + 1];
  }
  return record;
}

}  // namespace

struct Listing::Kept {
  ListOptions options;
  std::optional<Figure> figure;
  bool alone = false;  // only the first ones are kept, each in its own slot

  // A whole listing: the records' kept texts one after another.
  std::string texts;
  // The first ones alone: their kept texts in slots.
  std::vector<std::string> slots;
  std::vector<Entry> entries;  // a whole listing's, or a heap of the first ones (the last on top)
  std::string candidate;       // the kept texts of the record being looked at

  // The text form's other lines.
  KeptLines others;

  static constexpr std::uint64_t candidate_slot = std::numeric_limits<std::uint64_t>::max();

  std::string_view kept_of(const Entry& entry) const {
    if (entry.where == candidate_slot) return candidate;
    if (alone) return slots[entry.where];
    return std::string_view(texts).substr(entry.where);
  }
  // The record of the entry, its name made in the text given.
  Record record_of_entry(const Entry& entry, std::string& name) const {
    return kept_record(entry, kept_of(entry), figure.has_value(), name);
  }

  bool normally_before(const Entry& a, const Entry& b) const {
    if (a.key != b.key) return a.key < b.key;
    if (a.name_a != b.name_a) return a.name_a < b.name_a;
    if (a.name_b != b.name_b) return a.name_b < b.name_b;
    if (a.name_c != b.name_c) return a.name_c < b.name_c;
    // The entries hold the names' first bytes, equal here: the rest decide.
    const int names = compare_lowered(name_rest(kept_of(a), figure.has_value()),
                                      name_rest(kept_of(b), figure.has_value()));
    if (names != 0) return names < 0;
    return a.line < b.line;
  }
  bool before(const Entry& a, const Entry& b) const {
    const bool a_last = figure && a.key == no_figure, b_last = figure && b.key == no_figure;
    if (a_last != b_last) return b_last;
    return options.reverse && !a_last ? normally_before(b, a) : normally_before(a, b);
  }

  Entry entry_of(const Record& record) const {
    Entry entry;
    if (record.line > std::numeric_limits<std::uint32_t>::max()) raise_error(error::out_of_memory);
    entry.line = static_cast<std::uint32_t>(record.line);
    std::size_t name_from = 8;
    if (figure) {
      const std::optional<double> value = record_figure(record, *figure);
      entry.key = value ? descending_key(*value) : no_figure;
      name_from = 0;
    } else {
      entry.key = lowered_prefix<8>(record.name, 0);
    }
    entry.name_a = lowered_prefix<8>(record.name, name_from);
    entry.name_b = lowered_prefix<8>(record.name, name_from + 8);
    entry.name_c = static_cast<std::uint32_t>(lowered_prefix<4>(record.name, name_from + 16));
    return entry;
  }

  void add_record(const Record& record) {
    Entry entry = entry_of(record);
    auto heap_order = [this](const Entry& a, const Entry& b) { return before(a, b); };
    if (!alone) {
      entry.where = texts.size();
      append_kept(texts, record, figure.has_value());
      entries.push_back(entry);
      return;
    }
    if (entries.size() < *options.top) {
      entry.where = slots.size();
      append_kept(slots.emplace_back(), record, figure.has_value());
      entries.push_back(entry);
      std::push_heap(entries.begin(), entries.end(), heap_order);
      return;
    }
    // Only one that comes before the last of those kept takes its place.
    entry.where = candidate_slot;
    candidate.clear();
    append_kept(candidate, record, figure.has_value());
    if (!before(entry, entries.front())) return;
    const std::uint64_t slot = entries.front().where;
    std::pop_heap(entries.begin(), entries.end(), heap_order);
    slots[slot] = candidate;
    entry.where = slot;
    entries.back() = entry;
    std::push_heap(entries.begin(), entries.end(), heap_order);
  }

  void add(std::size_t line, std::string_view text) {
    if (const std::optional<Record> record = record_of(line, text)) {
      add_record(*record);
    } else if (options.format == ListFormat::text) {
      others.add(line, text);
    }
  }
};

Listing::Listing(const ListOptions& options, std::uint64_t table_bytes)
    : kept_(std::make_unique<Kept>()) {
  kept_->options = options;
  kept_->figure = figure_for(options.sort);
  kept_->alone = options.top && *options.top <= most_kept_alone;
  if (kept_->alone) {
    kept_->entries.reserve(*options.top);
    kept_->slots.reserve(*options.top);
  } else {
    // Room for the whole table at once: pages not written take no memory,
    // and none is copied as the listing grows. A record takes at least 31
    // bytes with its line end, and keeps no more than its line.
    kept_->texts.reserve(table_bytes);
    kept_->entries.reserve(table_bytes / 31 + 1);
  }
  kept_->others.expect_bytes(table_bytes);
}

Listing::~Listing() = default;

void Listing::add(std::size_t line, std::string_view text) { kept_->add(line, text); }

namespace {

// The CSV figures are written in this order, so it must agree with the header line in csv_listing.
constexpr std::array<Figure, figure_count> figures_in_order = {
    Figure::per_hundred, Figure::per_message, Figure::messages, Figure::calls};

bool has_no_messages(const Record& record) {
  return figure_value(record.text_of(Figure::messages)) == 0;
}

// A figure as text and JSON show it: calls per message of a caller with no
// messages is none.
std::string_view shown_text(const Record& record, Figure figure) {
  if (figure == Figure::per_message && has_no_messages(record)) return "-";
  return record.text_of(figure);
}

std::string data_number(const Record& record, Figure figure, std::string_view none) {
  const std::optional<double> value = record_figure(record, figure);
  return value ? number_text(*value, none) : std::string(none);
}

// A CSV field a spreadsheet would take for a formula gets an apostrophe
// in front, which a spreadsheet shows as text and does not keep.
bool looks_like_formula(std::string_view field) {
  return !field.empty() &&
         (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@');
}

void append_csv_text(std::string& out, std::string_view text) {
  out += '"';
  if (looks_like_formula(text)) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A record's row of the CSV form, in `line`.
void csv_row(const Record& record, std::string& line) {
  line = std::to_string(record.line);
  line += ',';
  append_csv_text(line, utf8_glyphs(record.name));
  for (Figure figure : figures_in_order) {
    line += ',';
    line += data_number(record, figure, "");
  }
  line += ',';
  append_csv_text(line, name_bytes_text(record.name));
  line += '\n';
}

// A record's object in the JSON form's array, in `line`; the last has no
// comma after it.
void json_row(const Record& record, bool last, std::string& line) {
  static constexpr std::array<const char*, figure_count> keys = {"per_hundred", "per_message",
                                                                 "messages", "calls"};
  line = "  {\"line\": " + std::to_string(record.line) + ", \"name\": ";
  line += json_string(utf8_glyphs(record.name));
  for (std::size_t figure = 0; figure < figure_count; ++figure) {
    line += ", \"";
    line += keys[figure];
    line += "\": ";
    line += data_number(record, static_cast<Figure>(figure), "null");
  }
  line += ", \"name_bytes\": ";
  line += json_string(name_bytes_text(record.name));
  line += last ? "}\n" : "},\n";
}

// The text form's lines that are no record, after the records, by number.
void write_other_lines(const KeptLines& others, TextOutput& out) {
  out.write("\nLines that are not records:\n");
  const std::size_t number_width = std::to_string(others.last_line()).size();
  std::string line;
  others.for_each([&](std::size_t number, std::string_view text) {
    if (!out.wanted()) return;
    line = right_aligned(std::to_string(number), number_width) + ": ";
    append_utf8_glyphs(line, text);
    line += '\n';
    out.write(line);
  });
}

}  // namespace

void Listing::write(TextOutput& out) {
  Kept& kept = *kept_;
  std::size_t shown = kept.entries.size();
  if (kept.options.top) shown = std::min(shown, *kept.options.top);
  const bool all_shown = shown == kept.entries.size();
  std::string name;  // the name of the record at hand

  // The text form's columns are as wide as their widest text shown, looked
  // for, when every record is shown, in the order the records were kept.
  const std::array<std::string_view, 5> headers = {"Name", "Per 100 calls", "Calls/message",
                                                   "Messages", "Calls"};
  std::array<std::size_t, 5> widths{};
  for (std::size_t column = 0; column < headers.size(); ++column)
    widths[column] = headers[column].size();
  auto widen = [&](const Record& record) {
    widths[0] = std::max(widths[0], record.name.size());
    for (Figure figure : figures_in_order) {
      std::size_t& width = widths[static_cast<std::size_t>(figure) + 1];
      if (record.text_of(figure).size() > width)
        width = std::max(width, shown_text(record, figure).size());
    }
  };
  const bool text_form = kept.options.format == ListFormat::text;
  if (text_form && all_shown)
    for (const Entry& entry : kept.entries) widen(kept.record_of_entry(entry, name));

  std::sort(kept.entries.begin(), kept.entries.end(),
            [&kept](const Entry& a, const Entry& b) { return kept.before(a, b); });
  if (text_form && !all_shown)
    for (std::size_t at = 0; at < shown; ++at) widen(kept.record_of_entry(kept.entries[at], name));
  // In the listing's order the kept texts are far apart: each is asked for
  // a few records ahead of its turn.
  auto record_at = [&kept, &name, shown](std::size_t at) {
    if (at + 16 < shown) __builtin_prefetch(kept.kept_of(kept.entries[at + 16]).data());
    return kept.record_of_entry(kept.entries[at], name);
  };

  std::string line;
  if (kept.options.format == ListFormat::csv) {
    out.write("line,name,per_hundred,per_message,messages,calls,name_bytes\n");
    for (std::size_t at = 0; at < shown && out.wanted(); ++at) {
      csv_row(record_at(at), line);
      out.write(line);
    }
    return;
  }
  if (kept.options.format == ListFormat::json) {
    out.write(shown == 0 ? "[" : "[\n");
    for (std::size_t at = 0; at < shown && out.wanted(); ++at) {
      json_row(record_at(at), at + 1 == shown, line);
      out.write(line);
    }
    out.write("]\n");
    return;
  }

  // Blanks go out only before a text, so that no row ends in one.
  auto write_row = [&](const std::array<std::string_view, 5>& cells) {
    line.clear();
    append_utf8_glyphs(line, cells[0]);
    std::size_t blanks = widths[0] - cells[0].size();
    for (std::size_t column = 1; column < cells.size(); ++column) {
      blanks += 2 + widths[column] - cells[column].size();
      if (cells[column].empty()) continue;
      line.append(blanks, ' ');
      blanks = 0;
      append_utf8_glyphs(line, cells[column]);
    }
    line += '\n';
    out.write(line);
  };
  write_row(headers);
  for (std::size_t at = 0; at < shown && out.wanted(); ++at) {
    const Record record = record_at(at);
    write_row({record.name, shown_text(record, Figure::per_hundred),
               shown_text(record, Figure::per_message), shown_text(record, Figure::messages),
               shown_text(record, Figure::calls)});
  }
  if (!kept.others.empty()) write_other_lines(kept.others, out);
}

std::string listing_of(const std::vector<TableLine>& lines, const ListOptions& options) {
  std::uint64_t bytes = 0;
  for (const TableLine& line : lines) bytes += line.text.size() + 2;
  Listing listing(options, bytes);
  for (const TableLine& line : lines) listing.add(line.line, line.text);
  StringOutput out;
  listing.write(out);
  return out.text();
}

}  // namespace quorvel::quorvtab
