#pragma once
// Sixteen bytes looked at at once: which of them match, as the bits of a
// number (bit i for byte i), so that a scan of a long text tests sixteen
// places with a few instructions. On x86 one instruction gathers the bits;
// elsewhere a multiplication does. For little-endian processors (the
// door's); a scan keeps a plain loop for others.

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::byte_masks {

using Block = std::uint8_t __attribute__((vector_size(16)));

inline Block load(const std::uint8_t* at) {
  Block bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

// The bits of a comparison's result, whose bytes are each 0x00 or 0xFF.
inline unsigned bits(Block matches) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(matches)));
#else
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const Halves halves = reinterpret_cast<Halves>(matches);
  // The top bit of each byte, moved into one byte by the multiplication.
  auto gathered = [](std::uint64_t eight) {
    return static_cast<unsigned>(((eight & 0x8080808080808080u) * 0x0002040810204081u) >> 56);
  };
  return gathered(halves[0]) | (gathered(halves[1]) << 8);
#endif
}

}  // namespace quorvel::byte_masks
