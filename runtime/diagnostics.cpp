#include "runtime/diagnostics.h"

#include "runtime/ascii_case.h"
#include "runtime/file_names.h"
#include "runtime/messages.h"

namespace quorvel {

void Diagnostics::begin_step(std::string_view text, std::string_view first,
                             std::string_view second, FileNaming naming) {
  text_ = text;
  first_.assign(first);
  second_.assign(second);
  first_as_written_.clear();
  naming_ = naming;
}

std::string Diagnostics::line_for(Machine& machine, RuntimeError key) const {
  // Asked first: the failed service's, before anything else is asked.
  const std::uint16_t extended = machine.extended_error();
  auto host_path = [&](const std::string& name) {
    if (naming_ == FileNaming::host) return name;
    PathResult full = make_canonical_path(machine, name);
    return full.error == 0 ? machine.host_path(full.path) : name;
  };
  // The last name of the host path in the letter case it was written in,
  // where the host gave the name as the door would create it (lower case):
  // the file is not there.
  auto as_written = [&](std::string path) {
    const std::size_t last = path.find_last_of('/');
    const std::size_t written_last = first_as_written_.find_last_of("/\\");
    if (last == std::string::npos || first_as_written_.empty() ||
        (key != error::file_not_found && key != error::path_not_found))
      return path;
    const std::string written = first_as_written_.substr(
        written_last == std::string::npos ? 0 : written_last + 1);
    const std::string lowered = to_lower_ascii(written);
    if (path.compare(last + 1, std::string::npos, lowered) == 0 && written != lowered)
      path.replace(last + 1, std::string::npos, written);
    return path;
  };
  std::string line;
  for (std::size_t at = 0; at < text_.size(); ++at) {
    if (text_.compare(at, 3, "{1}") == 0) {
      line += as_written(host_path(first_));
      at += 2;
    } else if (text_.compare(at, 3, "{2}") == 0) {
      line += host_path(second_);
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
  // "File not found" is also what a refused open of an existing file gives
  // when no file handle is free: the sysop must not take it for a table
  // that is gone.
  if (key == error::file_not_found && extended == dos_error::no_free_handle)
    line += " (no free file handle: the open-file limit was reached; the file may well be there)";
  // "Permission denied" is also what a write-protected disk gives: on a
  // host, a file system mounted read-only, or made so during the run.
  if (key == error::permission_denied &&
      extended == 0x13 + critical_error::write_protected)
    line += " (the disk is write-protected: its file system is read-only)";
  return line;
}

}  // namespace quorvel
