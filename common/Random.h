#pragma once

#include <array>
#include <cstddef>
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

namespace random_detail
{
/** A 32 x 32 matrix over bits, one column per input bit: what the bit alone turns into. */
using BitMatrix = std::array<std::uint32_t, 32>;

constexpr std::uint32_t applyMatrix (const BitMatrix& m, std::uint32_t x) noexcept
{
    std::uint32_t y = 0;
    for (int i = 0; i < 32; ++i)
        y ^= m[(std::size_t) i] & (0u - ((x >> i) & 1u));
    return y;
}

/** The state's step to the power 2^k, for k = 0 .. 31: xorshift is linear over bits, so its
    step is a matrix and n steps are the product of the powers that make up n. */
constexpr std::array<BitMatrix, 32> makeStepPowers() noexcept
{
    std::array<BitMatrix, 32> powers{};
    for (int i = 0; i < 32; ++i)
    {
        std::uint32_t x = 1u << i;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        powers[0][(std::size_t) i] = x;
    }
    for (std::size_t k = 1; k < 32; ++k)
        for (std::size_t i = 0; i < 32; ++i)
            powers[k][i] = applyMatrix (powers[k - 1], powers[k - 1][i]);
    return powers;
}

inline constexpr std::array<BitMatrix, 32> stepPowers = makeStepPowers();
} // namespace random_detail

/** nextBipolar called n times (n >= 0) for its state alone: the same state, in at most 32
    matrix steps instead of n draws, for the clocks that draw through silence. */
inline void skipRandom (std::uint32_t& state, std::uint32_t n) noexcept
{
    for (std::size_t k = 0; n != 0; ++k, n >>= 1)
        if ((n & 1u) != 0)
            state = random_detail::applyMatrix (random_detail::stepPowers[k], state);
}

} // namespace orvane
