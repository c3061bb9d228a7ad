/*
 * Reads a directory's names with getdents64 and keeps a few such listings, each as one string of
 * names ended by NULs. A new listing replaces the one kept of the same directory, and the run's
 * own changes are edited into the kept string, so later lookups need no disk read. Both vectors
 * run from oldest to newest and drop the oldest when full. The pointers the lookups return lead
 * into them, and hold only until the next change.
 */
#include "runtime/host/linux/directory_listing.h"

#include <dirent.h>
#include <unistd.h>

#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

std::optional<std::string> list_directory(int descriptor) {
  // Large enough for a door's directory in one call; the call after it
  // answers the end.
  alignas(8) char block[32 * 1024];
  std::string names;
  for (;;) {
    const ssize_t got = retrying([&] { return ::getdents64(descriptor, block, sizeof block); });
    if (got < 0) return std::nullopt;
    if (got == 0) return names;
    // Records differ in length, so each one's d_reclen leads to the next.
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") (names += name) += '\0';
      at += entry->d_reclen;
    }
  }
}

const std::string* RunListings::find(const std::string& directory) const {
  for (const Listing& listing : listings_)
    if (listing.directory == directory) return &listing.names;
  return nullptr;
}

const std::string* RunListings::in_working_directory(std::string_view path) const {
  for (const auto& [known, name] : working_paths_)
    if (known == path) return &name;
  return nullptr;
}

void RunListings::keep_in_working_directory(std::string_view path, std::string_view name) {
  constexpr std::size_t most_kept = 8;
  // A ninth path pushes out the first one kept.
  if (working_paths_.size() == most_kept) working_paths_.erase(working_paths_.begin());
  working_paths_.emplace_back(std::string(path), std::string(name));
}

void RunListings::keep(const std::string& directory, std::string names) {
  constexpr std::size_t largest_kept = 64 * 1024;
  constexpr std::size_t most_kept = 4;
  // The old listing goes even when the new one proves too large to keep, so a stale one cannot
  // answer.
  for (auto listing = listings_.begin(); listing != listings_.end(); ++listing) {
    if (listing->directory != directory) continue;
    listings_.erase(listing);
    break;
  }
  if (names.size() > largest_kept) return;
  if (listings_.size() == most_kept) listings_.erase(listings_.begin());
  listings_.push_back(Listing{directory, std::move(names)});
}

void RunListings::added(const std::string& directory, std::string_view name) {
  for (Listing& listing : listings_) {
    if (listing.directory != directory) continue;
    removed(directory, name);  // never listed twice
    (listing.names += name) += '\0';
    return;
  }
}

void RunListings::removed(const std::string& directory, std::string_view name) {
  for (Listing& listing : listings_) {
    if (listing.directory != directory) continue;
    for (std::size_t at = 0; at < listing.names.size();) {
      const std::size_t end = listing.names.find('\0', at);
      if (std::string_view(listing.names).substr(at, end - at) == name) {
        // The name goes with its NUL: taking BC from "A\0BC\0" erases three bytes at 2 and leaves
        // "A\0".
        listing.names.erase(at, end + 1 - at);
        return;
      }
      at = end + 1;
    }
    return;
  }
}

}  // namespace quorvel::host
