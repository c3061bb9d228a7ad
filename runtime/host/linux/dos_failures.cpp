/*
 * Turns an errno value, together with the operation that met it, into a DOS reply and its extended
 * error. Locks and program starts are answered first by rules of their own, since EAGAIN is a held
 * lock in the one and a lack of memory in the other. The remaining operations share one switch,
 * where a missing file, a full disk and a disk fault depend on the operation too.
 */
#include "runtime/host/linux/dos_failures.h"

#include <cerrno>

namespace quorvel::host {

DosFailure dos_failure_for(int error_number, HostOperation operation) {
  auto refusal = [](std::uint16_t code, std::uint16_t extended) {
    return DosFailure{DosReply::refusal(code), extended};
  };
  // A code of 2 gives 15h. The sum is an int, which the braces would not narrow without the cast.
  auto critical = [](std::uint8_t code) {
    // DOS's extended error for a critical error is 13h above its code.
    return DosFailure{DosReply::critical_error(code),
                      static_cast<std::uint16_t>(0x13 + code)};
  };
  if (operation == HostOperation::lock) {
    // POSIX lets fcntl report a held lock as either of the two. The reply's code is the same for
    // other failures; the extended error alone tells them apart.
    const bool held_by_another = error_number == EAGAIN || error_number == EACCES;
    return held_by_another ? refusal(dos_error::access_denied, extended_error::lock_violation)
                           : refusal(dos_error::access_denied, 0x05);
  }
  if (operation == HostOperation::execute) {
    switch (error_number) {
      case ENOENT: return refusal(dos_error::file_not_found, 0x02);
      case ENOTDIR: return refusal(dos_error::path_not_found, 0x03);
      case ENOMEM:
      case EAGAIN: return refusal(dos_error::not_enough_memory, 0x08);
      case ENOEXEC: return refusal(dos_error::bad_format, 0x0B);
      default: return refusal(dos_error::access_denied, 0x05);
    }
  }
  // Everything but an open or a read counts as a change, so EIO in a close or a sync is a write
  // fault.
  bool changes_the_disk = operation != HostOperation::open &&
                          operation != HostOperation::read;
  switch (error_number) {
    case ENOENT:
      // A create needs no file, only its directory.
      return operation == HostOperation::create
                 ? refusal(dos_error::path_not_found, 0x03)
                 : refusal(dos_error::file_not_found, 0x02);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return refusal(dos_error::path_not_found, 0x03);
    case EACCES:
    case EPERM:
    case EISDIR:
      return refusal(dos_error::access_denied, 0x05);
    case ETXTBSY:
    case EBUSY:
      return refusal(dos_error::access_denied,
                     extended_error::sharing_violation);
    case EMFILE:
    case ENFILE:
      return refusal(dos_error::no_free_handle, 0x04);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (operation == HostOperation::write) return {DosReply::ok(0), 0};
      // No room for what a directory is to hold.
      if (operation == HostOperation::create || operation == HostOperation::rename ||
          operation == HostOperation::sync)
        return refusal(dos_error::access_denied,
                       extended_error::no_directory_entry);
      // Open, read, close and remove end here.
      return refusal(dos_error::access_denied, 0x05);
    case EROFS:
      return critical(critical_error::write_protected);
    case EIO:
      return critical(changes_the_disk ? critical_error::write_fault
                                       : critical_error::read_fault);
    case ENXIO:
    case ENODEV:
      return critical(critical_error::unknown_unit);
    case EBADF:
      return refusal(dos_error::invalid_handle, 0x06);
    default:
      return refusal(dos_error::access_denied, 0x05);
  }
}

}  // namespace quorvel::host
