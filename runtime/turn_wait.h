#pragma once
// How long a run waits for another run's turn at the table's directory,
// on every host.

#include <chrono>

namespace quorvel::host {

inline constexpr std::chrono::milliseconds default_turn_wait{30'000};

}  // namespace quorvel::host
