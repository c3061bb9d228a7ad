#pragma once
// Placeholder: the in-memory disk of the fake machine. Replaced by the file
// layer's full fake disk.
#include "runtime/machine.h"

namespace quorvel::testing {

class FakeDisk {
 public:
  DosReply open_file(std::string_view, Access) { return DosReply::refusal(2); }
  DosReply create_file(std::string_view) { return DosReply::refusal(5); }
  DosReply close_file(Handle) { return DosReply::refusal(6); }
  DosReply read_file(Handle, std::span<Byte>) { return DosReply::refusal(6); }
  DosReply write_file(Handle, std::span<const Byte>) { return DosReply::refusal(6); }
  DosReply device_information(Handle) { return DosReply::refusal(6); }
  DosReply set_raw_mode(Handle) { return DosReply::refusal(6); }
  std::uint16_t extended_error() { return 0; }
  void reset_disk() {}
  char current_drive() { return 'C'; }
  std::optional<std::string> current_directory(char drive) {
    if (drive == 'C') return std::string("BBS");
    return std::nullopt;
  }
  DosReply delete_file(std::string_view) { return DosReply::refusal(2); }
  DosReply rename_file(std::string_view, std::string_view) { return DosReply::refusal(2); }
};

}  // namespace quorvel::testing
