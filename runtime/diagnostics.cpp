#include "runtime/diagnostics.h"

#include "runtime/file_names.h"
#include "runtime/messages.h"

namespace quorvel {

void Diagnostics::begin_step(std::string_view text, std::string_view first,
                             std::string_view second, FileNaming naming) {
  text_ = text;
  first_.assign(first);
  second_.assign(second);
  naming_ = naming;
}

std::string Diagnostics::line_for(Machine& machine, RuntimeError key) const {
  auto host_path = [&](const std::string& name) {
    if (naming_ == FileNaming::host) return name;
    PathResult full = make_canonical_path(machine, name);
    return full.error == 0 ? machine.host_path(full.path) : name;
  };
  std::string line;
  for (std::size_t at = 0; at < text_.size(); ++at) {
    if (text_.compare(at, 3, "{1}") == 0 || text_.compare(at, 3, "{2}") == 0) {
      line += host_path(text_[at + 1] == '1' ? first_ : second_);
      at += 2;
    } else {
      line += text_[at];
    }
  }
  line += ": ";
  // Texts of more than one line (the base layer's) become one.
  for (char c : message_text(key)) {
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace quorvel
