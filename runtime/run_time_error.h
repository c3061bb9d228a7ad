#pragma once
// Numbered run-time errors. Every failure the program can meet is one of
// these, raised where it happens with raise_error and never returned as a
// code. The program ends through one path (see termination.h), which writes
// the fatal report for the error and closes every channel.

#include <cstdint>
#include <exception>
#include <source_location>

namespace quorvel {

// A 16-bit message key: the high byte is the group, the low byte the number
// within it. The errors of the program's operations are group 10h and are
// named by their number alone (53 means key 1035h).
using RuntimeError = std::uint16_t;

namespace error {
inline constexpr RuntimeError illegal_function_call = 5;
inline constexpr RuntimeError overflow = 6;
inline constexpr RuntimeError out_of_memory = 7;
inline constexpr RuntimeError division_by_zero = 11;
inline constexpr RuntimeError type_mismatch = 13;
inline constexpr RuntimeError out_of_string_space = 14;
inline constexpr RuntimeError device_timeout = 24;
inline constexpr RuntimeError device_fault = 25;
inline constexpr RuntimeError out_of_paper = 27;
inline constexpr RuntimeError bad_file_name_or_number = 52;
inline constexpr RuntimeError file_not_found = 53;
inline constexpr RuntimeError bad_file_mode = 54;
inline constexpr RuntimeError file_already_open = 55;
inline constexpr RuntimeError device_io_error = 57;
inline constexpr RuntimeError disk_full = 61;
inline constexpr RuntimeError input_past_end = 62;
inline constexpr RuntimeError bad_file_name = 64;
inline constexpr RuntimeError too_many_files = 67;
inline constexpr RuntimeError device_unavailable = 68;
inline constexpr RuntimeError permission_denied = 70;
inline constexpr RuntimeError disk_not_ready = 71;
inline constexpr RuntimeError disk_media_error = 72;
inline constexpr RuntimeError path_file_access_error = 75;
inline constexpr RuntimeError path_not_found = 76;

// Keys of the other groups.
inline constexpr RuntimeError unprintable = 0x10FF;
inline constexpr RuntimeError key_prompt = 0x8007;
inline constexpr RuntimeError report_in = 0x8008;
inline constexpr RuntimeError report_module = 0x800B;
inline constexpr RuntimeError report_at_address = 0x800C;
inline constexpr RuntimeError string_space_corrupt = 0x9000;
inline constexpr RuntimeError error_in_exe_file = 0x9005;
inline constexpr RuntimeError out_of_stack_space = 0x9007;
inline constexpr RuntimeError requires_dos_2_10 = 0x9800;
inline constexpr RuntimeError initialization_failed = 0x9801;
inline constexpr RuntimeError start_up_out_of_memory = 0x9802;
inline constexpr RuntimeError memory_arena_error = 0x9803;
inline constexpr RuntimeError far_heap_corrupt = 0x9804;
inline constexpr RuntimeError stack_overflow = 0x9A00;          // R6000
inline constexpr RuntimeError floating_point_not_loaded = 0x9A02;  // R6002
inline constexpr RuntimeError integer_divide_by_zero = 0x9A03;  // R6003
inline constexpr RuntimeError base_layer_prefix = 0x9AFF;

// Start-up errors (and those above) are reported without module and
// address and end the run without the key prompt.
inline constexpr RuntimeError first_start_up_error = 0x9800;
}  // namespace error

// Where a run-time error was raised, in the report's "SSSS:OOOO" form. The
// target has no code segments, so the location is made from the raise site:
// a 16-bit hash of its source file's name and its line. It is the same for
// the same site in every run and build, and differs between sites.
struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  static CodeLocation of(const std::source_location& site);
  friend bool operator==(const CodeLocation&, const CodeLocation&) = default;
};

// Public run-time operations take the caller's site as a defaulted last
// parameter, so that the report names the program's own call that failed.
using CallSite = std::source_location;

// What raise_error throws; caught only by the end-of-run path.
class RunTimeErrorRaised : public std::exception {
 public:
  RunTimeErrorRaised(RuntimeError key, CodeLocation where)
      : key_(key), where_(where) {}
  RuntimeError key() const { return key_; }
  CodeLocation where() const { return where_; }
  const char* what() const noexcept override { return "run-time error"; }

 private:
  RuntimeError key_;
  CodeLocation where_;
};

// Never returns: ends the run through the fatal end.
[[noreturn]] void raise_error(RuntimeError key,
                              CallSite site = CallSite::current());

}  // namespace quorvel
