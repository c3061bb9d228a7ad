/*
 * Packs each line into the buffer as a new entry or, when it directly follows an equal one, takes
 * the last entry off and writes it again with a higher count; number_at reads back what
 * append_number wrote.
 */
#include "tools/quorvtab/kept_lines.h"

namespace quorvel::quorvtab {

void KeptLines::append_number(std::uint64_t value) {
  while (value >= 0x80) {
    bytes_ += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes_ += static_cast<char>(value);
}

std::uint64_t KeptLines::number_at(std::size_t& at) const {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes_[at++]);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

// A gap or count that is written is at least 2, so it is stored less 2: a 5-byte text with gap 4
// and count 3 gives head 23, then 2, then 1.
void KeptLines::append_entry(std::size_t gap, std::size_t count, std::string_view text) {
  last_entry_ = bytes_.size();
  last_gap_ = gap;
  last_count_ = count;
  append_number(std::uint64_t{text.size()} << 2 | (gap != 1 ? gap_mark : 0) |
                (count > 1 ? run_mark : 0));
  if (gap != 1) append_number(gap - 2);
  if (count > 1) append_number(count - 2);
  last_text_ = bytes_.size();
  bytes_ += text;
}

void KeptLines::add(std::size_t line, std::string_view text) {
  if (count_ == 0 && expected_ > bytes_.capacity()) bytes_.reserve(expected_);
  const std::size_t gap = line - last_line_;
  ++count_;
  last_line_ = line;
  if (count_ > 1 && gap == 1 && bytes_.size() - last_text_ == text.size() &&
      std::string_view(bytes_).substr(last_text_) == text) {
    // The entry is made again with one more line: its text moves by the
    // count's bytes at most.
    const std::string repeated = bytes_.substr(last_text_);
    bytes_.resize(last_entry_);
    append_entry(last_gap_, last_count_ + 1, repeated);
    return;
  }
  append_entry(gap, 1, text);
}

}  // namespace quorvel::quorvtab
