#include "tools/quorvtab/caller_removal.h"

#include "table/caller_stats.h"
#include "table/ratio_record.h"
#include "table/table_replacement.h"
#include "tools/quorvtab/table_lines.h"

namespace quorvel::quorvtab {

std::string removal_key(std::string_view name) {
  RatioFields fields;
  fields.name = fit_field(name, name_field_width);
  return search_key(fields);
}

CallerSearch::CallerSearch(const std::vector<std::string>& names) {
  for (const std::string& name : names) keys_.push_back(removal_key(name));
  found_.resize(keys_.size());
}

void CallerSearch::add(std::size_t line, std::string_view text) {
  for (std::size_t at = 0; at < keys_.size(); ++at)
    if (is_callers_line(text, keys_[at])) found_[at].add(line, text);
}

const std::string& CallerSearch::key() const {
  for (std::size_t at = 0; at < keys_.size(); ++at)
    if (!found_[at].empty()) return keys_[at];
  return keys_.front();
}

const KeptLines& CallerSearch::lines() const {
  for (const KeptLines& lines : found_)
    if (!lines.empty()) return lines;
  return found_.front();
}

KeptLines remove_callers_lines(Program& program, std::string_view key) {
  KeptLines removed;
  rewrite_ratio_table(program, [&](Channels& channels) {
    removed = KeptLines();  // the copy starts again from the first line if it is run again
    std::size_t number = 0;
    std::string line;
    while (!channels.at_end(table_channel)) {
      // Plain lines before the first that holds the key in lower case are
      // not the caller's and go over in one piece, as in the door's update.
      const std::string_view plain = channels.plain_lines_ahead(table_channel);
      if (const std::size_t others = lines_without_key(plain, key); others != 0) {
        for (std::size_t at = 0; at < others; at = plain.find('\n', at) + 1) ++number;
        channels.write_plain_lines(new_table_channel, plain.substr(0, others));
        channels.take_plain_lines(table_channel, others);
        continue;
      }
      channels.read_line(table_channel, line);
      ++number;
      if (is_callers_line(line, key))
        removed.add(number, line);
      else
        channels.write_line(new_table_channel, line);
    }
  });
  return removed;
}

}  // namespace quorvel::quorvtab
