#include "runtime/host/host_files.h"

#include <unistd.h>

namespace quorvel::host {

DosReply HostFiles::write_file(Handle handle, std::span<const Byte> bytes) {
  ssize_t n = ::write(handle, bytes.data(), bytes.size());
  return DosReply::ok(n < 0 ? 0 : static_cast<std::uint32_t>(n));
}

DosReply HostFiles::device_information(Handle handle) {
  if (::isatty(handle))
    return DosReply::ok(device_bits::character_device |
                        (handle == 0 ? device_bits::console_input
                                     : device_bits::console_output));
  return DosReply::ok(0);
}

}  // namespace quorvel::host
