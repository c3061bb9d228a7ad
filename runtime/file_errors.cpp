#include "runtime/file_errors.h"

namespace quorvel {

namespace {

// What the rules may ask about the failed call besides its answer: the
// machine, right after the call, or what the host gave with the answer.
class FailedCall {
 public:
  explicit FailedCall(Machine& machine) : machine_(&machine) {}
  explicit FailedCall(std::uint16_t extended_error) : extended_error_(extended_error) {}

  // Function 59h came with DOS 3.0.
  bool extended_error_known() { return !machine_ || machine_->dos_version().major >= 3; }
  std::uint16_t extended_error() {
    return machine_ ? machine_->extended_error() : extended_error_;
  }
  void reset_disk() {
    if (machine_) machine_->reset_disk();
  }

 private:
  Machine* machine_ = nullptr;
  std::uint16_t extended_error_ = 0;
};

bool sharing_or_lock_violation(std::uint16_t extended) {
  return extended == extended_error::sharing_violation ||
         extended == extended_error::lock_violation;
}

RuntimeError access_denied_error(FailedCall& call) {
  if (call.extended_error_known() && sharing_or_lock_violation(call.extended_error()))
    return error::permission_denied;
  return error::path_file_access_error;
}

RuntimeError critical_error_error(FailedCall& call, const DosReply& reply) {
  bool sharing = call.extended_error_known() && sharing_or_lock_violation(call.extended_error());
  if (reply.code == critical_error::write_protected) call.reset_disk();
  if (sharing) return error::permission_denied;
  switch (reply.code) {
    case critical_error::write_protected: return error::permission_denied;
    case critical_error::unknown_unit: return error::device_unavailable;
    case critical_error::out_of_paper: return error::out_of_paper;
    case critical_error::write_fault: return error::device_fault;
    case critical_error::not_ready:
      return reply.on_character_device ? error::device_timeout
                                       : error::disk_not_ready;
    case critical_error::unknown_media: return error::disk_media_error;
    default: return error::device_io_error;
  }
}

RuntimeError service_error(FailedCall& call, const DosReply& reply) {
  if (reply.kind == DosReply::Kind::critical) return critical_error_error(call, reply);
  return access_denied_error(call);
}

RuntimeError open_error(FailedCall& call, const DosReply& reply, FileStep step) {
  if (reply.kind == DosReply::Kind::critical) return critical_error_error(call, reply);
  bool first_open = step == FileStep::input_open || step == FileStep::output_open;
  // What any code not named below raises.
  RuntimeError other = step == FileStep::input_open ? error::file_not_found
                                                    : error::too_many_files;
  switch (reply.code) {
    case dos_error::file_not_found:
      return error::file_not_found;
    case dos_error::path_not_found:
      return first_open ? error::path_not_found : other;
    case dos_error::access_denied:
      if (step != FileStep::create) return access_denied_error(call);
      if (!call.extended_error_known() ||
          call.extended_error() == extended_error::no_directory_entry)
        return error::too_many_files;
      return error::path_file_access_error;
    default:
      return other;
  }
}

// Another run's turn, held past the wait, is a lock violation: 70. The
// lock file is otherwise a new file the run makes, or opens for writing.
RuntimeError take_turn_error(FailedCall& call, const DosReply& reply) {
  if (reply.kind == DosReply::Kind::refused) {
    const std::uint16_t extended = call.extended_error();
    if (extended == extended_error::lock_violation || extended == extended_error::sharing_violation)
      return error::permission_denied;
    if (reply.code == dos_error::path_not_found) return error::path_not_found;
  }
  return open_error(call, reply, FileStep::create);
}

// A lock file no longer at its name: another run may hold the turn now.
RuntimeError confirm_turn_error(FailedCall& call, const DosReply& reply) {
  if (reply.kind == DosReply::Kind::refused &&
      call.extended_error() == extended_error::lock_violation)
    return error::permission_denied;
  return service_error(call, reply);
}

// The tool's own files: a full disk and a file or directory not there are
// told apart as their messages say; what DOS calls access denied is not
// allowed, unless it found no room; what no file of the tool's can meet
// is the device's.
RuntimeError tool_file_error(FailedCall& call, const DosReply& reply) {
  if (reply.done()) return error::disk_full;  // a write that was cut short
  if (reply.kind == DosReply::Kind::critical)
    return reply.code == critical_error::write_protected ? error::permission_denied
                                                         : error::device_io_error;
  switch (reply.code) {
    case dos_error::file_not_found:
    case dos_error::path_not_found:
      return error::path_not_found;
    case dos_error::access_denied:
      return call.extended_error() == extended_error::no_directory_entry
                 ? error::disk_full
                 : error::permission_denied;
    default:
      return error::device_io_error;
  }
}

// Standard output: a full disk, a handle not open for writing, and
// otherwise the device's failure.
RuntimeError tool_output_error(const DosReply& reply) {
  if (reply.done()) return error::disk_full;
  if (reply.kind == DosReply::Kind::refused && reply.code == dos_error::invalid_handle)
    return error::bad_file_name_or_number;
  return error::device_io_error;
}

RuntimeError error_for(FailedCall& call, const DosReply& reply, FileStep step) {
  switch (step) {
    case FileStep::input_open:
    case FileStep::output_open:
    case FileStep::create:
    case FileStep::second_open:
      return open_error(call, reply, step);
    case FileStep::file_service:
      return service_error(call, reply);
    case FileStep::raw_mode:
      return reply.kind == DosReply::Kind::critical ? critical_error_error(call, reply)
                                                    : error::device_io_error;
    case FileStep::take_turn:
      return take_turn_error(call, reply);
    case FileStep::confirm_turn:
      return confirm_turn_error(call, reply);
    case FileStep::tool_file:
      return tool_file_error(call, reply);
    case FileStep::tool_output:
      return tool_output_error(reply);
  }
  return error::device_io_error;
}

}  // namespace

RuntimeError file_error_for(Machine& machine, const DosReply& reply, FileStep step) {
  FailedCall call(machine);
  return error_for(call, reply, step);
}

RuntimeError file_error_for(const DosReply& reply, std::uint16_t extended_error, FileStep step) {
  FailedCall call(extended_error);
  return error_for(call, reply, step);
}

}  // namespace quorvel
