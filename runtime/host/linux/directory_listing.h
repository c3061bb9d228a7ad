#pragma once
// The names in a host directory, and the listings a run keeps of them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::host {

// The names in the directory open on the descriptor, from its position
// on, each ended by a NUL; nothing when it cannot be listed (errno tells
// why). A listing cut short by a disk error is no listing.
std::optional<std::string> list_directory(int descriptor);

// The directory listings a run keeps. A lookup lists a directory only
// when no listing of it is kept; what a listing tells is then used as the
// host entry's own name, and every host call on that name sees what
// stands there now (a file removed, replaced or renamed by another
// program). So a listing is used only as far as it cannot cost a table:
//   - it is read again once the directory's turn is taken, so that what
//     any other run did before is seen before anything is changed;
//   - the run's own changes (a file made, removed, renamed) are written
//     into it;
//   - a name it holds that a host call finds gone shows it out of date:
//     the listings are read again and the call tried once more (the
//     entry may have been renamed to another letter case).
// Another program's new entry beside a listed one (a second letter case)
// is seen at the next turn: meanwhile the run works on the names it
// found, never on the new one.
class RunListings {
 public:
  // The names of a directory (each ended by a NUL), or null.
  const std::string* find(const std::string& directory) const;
  // Keeps a listing; a crowded directory is not kept (the run's memory
  // stays small) and is listed again at each lookup.
  void keep(const std::string& directory, std::string names);
  void forget_all() { listings_.clear(); }
  // The paths of names in the working directory itself, walked before:
  // the name (null for a path not kept). The working directory is always
  // itself, so these never change in a run.
  const std::string* in_working_directory(std::string_view path) const;
  void keep_in_working_directory(std::string_view path, std::string_view name);
  // The run's own changes to a directory's entries.
  void added(const std::string& directory, std::string_view name);
  void removed(const std::string& directory, std::string_view name);

 private:
  struct Listing {
    std::string directory;
    std::string names;
  };
  std::vector<Listing> listings_;
  std::vector<std::pair<std::string, std::string>> working_paths_;
};

}  // namespace quorvel::host
