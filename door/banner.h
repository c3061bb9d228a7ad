#pragma once
// The title banner, shown on a cleared screen at the start of every run.

#include <array>
#include <string_view>

#include "runtime/console.h"

namespace quorvel {

inline constexpr std::array<std::string_view, 5> banner_lines = {
    "",
    "Quorvel v1.4  (QUORV14)",
    "Works out each caller's calls per message and messages per hundred calls",
    "and keeps them, one line per caller, in the ratio table QUORV.DAT.",
    "",
};

void show_banner(Console& console);

}  // namespace quorvel
