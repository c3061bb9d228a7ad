#pragma once
// Who may use a file on the host: DOS's read-only file as the host has it,
// and the permissions one file is given from another.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <utility>

namespace quorvel::host {

// DOS's read-only file: one nobody may write (no write bit for its owner,
// its group or the others), which a delete and a replacement keep.
inline bool is_read_only(mode_t mode) {
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Gives the file open on the descriptor the owner and group of the model
// as far as the process may (only a privileged run may give a file away;
// any run may give it one of its own groups), then the model's mode
// within the bits. The file's own owner and group are read unless given.
// Answers 0, or the host error that kept the mode from being given (what
// the owner and group could not be given is left as it is).
int give_permissions(int descriptor, const struct stat& model, mode_t bits,
                     std::optional<std::pair<uid_t, gid_t>> owned_by = std::nullopt);

// The mode the process gives a file it creates: read and write for all,
// within its umask.
mode_t created_file_mode();

}  // namespace quorvel::host
