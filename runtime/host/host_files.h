#pragma once
// Placeholder: the Linux host's DOS file services. Replaced by the file
// layer's host side.
#include "runtime/machine.h"

namespace quorvel::host {

class HostFiles {
 public:
  DosReply open_file(std::string_view, Access) { return DosReply::refusal(2); }
  DosReply create_file(std::string_view) { return DosReply::refusal(5); }
  DosReply close_file(Handle) { return DosReply::ok(); }
  DosReply read_file(Handle, std::span<Byte>) { return DosReply::ok(0); }
  DosReply write_file(Handle handle, std::span<const Byte> bytes);
  DosReply device_information(Handle handle);
  DosReply set_raw_mode(Handle) { return DosReply::ok(); }
  std::uint16_t extended_error() { return 0; }
  void reset_disk() {}
  char current_drive() { return 'C'; }
  std::optional<std::string> current_directory(char) { return std::string(); }
  DosReply delete_file(std::string_view) { return DosReply::refusal(2); }
  DosReply rename_file(std::string_view, std::string_view) { return DosReply::refusal(2); }
};

}  // namespace quorvel::host
