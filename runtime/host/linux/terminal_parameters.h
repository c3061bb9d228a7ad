#pragma once
// The bytes of a capability from the terminal database with its numeric
// parameters put in: the %-language of terminfo(5), a stack machine with
// conditionals, as in "\E[%i%p1%d;%p2%dH".

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::host {

// Up to nine parameters; missing ones are 0. Padding ($<5>, $<2*/>) is
// dropped: delays are time, not bytes, and the terminals a door meets keep
// up with a line's speed or hold it back with flow control.
std::string with_parameters(std::string_view capability, std::span<const int> parameters);
inline std::string with_parameters(std::string_view capability,
                                   std::initializer_list<int> parameters = {}) {
  return with_parameters(capability, std::span<const int>(parameters.begin(), parameters.size()));
}

}  // namespace quorvel::host
