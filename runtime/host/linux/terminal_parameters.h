#pragma once
// The bytes of a capability from the terminal database with its numeric
// parameters put in: the %-language of terminfo(5), a stack machine with
// conditionals, as in "\E[%i%p1%d;%p2%dH".
//
// Whoever may set TERMINFO or write ~/.terminfo hands the door any entry,
// so the language is total and bounded: every operation has a result on
// every input (32-bit arithmetic that wraps, a division or remainder by 0
// giving 0, that of the smallest number by -1 wrapping, a missing operand
// taken as 0, a constant's digits stopping at the largest number), and a
// capability that would go past one of the bounds below is not used at all.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::host {

// No capability the door uses is longer, or sends more at a use, on any
// terminal a door meets; an entry's capability beyond them is taken for
// absent.
inline constexpr std::size_t longest_capability = 1024;
inline constexpr std::size_t longest_capability_output = 128;
// The values a capability may hold at once, and the widest field and the
// most digits a conversion may ask for: a 32-bit number in octal with its
// marks takes 13 characters.
inline constexpr std::size_t deepest_parameter_stack = 32;
inline constexpr int widest_conversion = 32;

struct CapabilityBytes {
  std::string bytes;
  // Empty when the capability kept within every bound; otherwise the bound
  // it broke, in words for the system log, and bytes holds nothing.
  std::string_view broken_bound;

  bool usable() const { return broken_bound.empty(); }
};

// Up to nine parameters; missing ones are 0. Padding ($<5>, $<2*/>) is
// dropped: delays are time, not bytes, and the terminals a door meets keep
// up with a line's speed or hold it back with flow control.
CapabilityBytes with_parameters(std::string_view capability, std::span<const int> parameters);
inline CapabilityBytes with_parameters(std::string_view capability,
                                       std::initializer_list<int> parameters = {}) {
  return with_parameters(capability, std::span<const int>(parameters.begin(), parameters.size()));
}

}  // namespace quorvel::host
