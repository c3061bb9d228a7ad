// The lookups of the Linux host's file services: the working directory as
// DOS names it, what stands under a name, and the host path a DOS path
// stands for.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "runtime/dos_names.h"
#include "runtime/host/linux/file_facts.h"
#include "runtime/host/linux/host_files.h"
#include "runtime/host/linux/host_paths.h"
#include "runtime/host/linux/path_strings.h"

namespace quorvel::host {

const WorkingDirectory* HostFiles::working() {
  if (!working_taken_) {
    working_taken_ = true;
    if (std::optional<WorkingDirectory> taken = WorkingDirectory::taken())
      working_ = std::make_unique<WorkingDirectory>(std::move(*taken));
  }
  return working_.get();
}

std::optional<std::string> HostFiles::current_directory(char drive) {
  if (drive != 'C') return std::nullopt;
  const WorkingDirectory* here = working();
  if (!here) return std::nullopt;
  return here->dos_path;
}

std::optional<EntryStatus> HostFiles::entry_status(std::string_view path) {
  return looked_up(path, [&](const Resolved& found, bool& gone) -> std::optional<EntryStatus> {
    if (found.host_error != 0) return std::nullopt;
    EntryStatus entry;
    if (found.refusal != 0) return entry;  // missing
    // A name the listing does not hold is still asked for, as an open asks
    // for it (open_file): a listing read while another run exchanged the
    // names can miss both tables (btrfs).
    const std::string name = found.entry ? *found.entry : created_host_name(found.last_name);
    const std::optional<FileFacts> status =
        file_facts(AT_FDCWD, joined(found.directory, name).c_str());
    if (!status) {
      if (!found.entry) return entry;  // missing, as the listing said
      gone = errno == ENOENT;
      return gone ? std::optional<EntryStatus>(entry) : std::nullopt;
    }
    if (!found.entry) listings_.added(found.directory, name);
    entry.kind = S_ISREG(status->mode)   ? EntryStatus::Kind::file
                 : S_ISDIR(status->mode) ? EntryStatus::Kind::directory
                                         : EntryStatus::Kind::other;
    entry.identity = status->identity;
    entry.size = status->size;
    // A new file is made with no permission bits and given the table's when
    // it is finished (see create_new_file).
    entry.finished = (status->mode & 0777) != 0;
    if (S_ISLNK(status->mode))
      if (std::optional<FileFacts> led_to =
              file_facts(AT_FDCWD, joined(found.directory, name).c_str(), true))
        entry.leads_to = led_to->identity;
    return entry;
  });
}

std::string HostFiles::host_path(std::string_view path) {
  LookupPlace here = place();
  Resolved found = resolve(path, here);
  if (found.refusal == 0 && found.host_error == 0) {
    std::string shown = here.working ? here.working->shown(found.directory) : found.directory;
    return joined(shown, found.entry ? *found.entry : created_host_name(found.last_name));
  }
  std::string plain;
  if (std::optional<DosPath> parts = split_dos_path(path))
    for (const std::string& component : parts->components)
      if (!component.empty()) (plain += '/') += created_host_name(component);
  return plain.empty() ? std::string(path) : plain;
}

}  // namespace quorvel::host
