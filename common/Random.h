#pragma once

#include <cstdint>

namespace orvane
{

/** The engine's only random source: xorshift32 (13, 17, 5) mapped to -1 <= r < 1.
    The state is advanced in place, so every caller owns its sequence. */
inline float nextBipolar (std::uint32_t& state) noexcept
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return (float) x * 4.6566128730773926e-10f - 1.0f; // x * 2^-31 - 1
}

} // namespace orvane
