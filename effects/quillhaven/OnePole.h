#pragma once

#include <cmath>

namespace quillhaven
{

inline constexpr float kTwoPi = 6.28318530717958647692f;

/** One-pole step for a time constant: value += (target - value) * step. seconds > 0. */
inline float stepForTime (float seconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (seconds * sampleRate));
}

/** One-pole step for a corner frequency in Hz (no cap; callers limit the corner if needed). */
inline float stepForCorner (float cornerHz, float sampleRate) noexcept
{
    return 1.0f - std::exp (-kTwoPi * cornerHz / sampleRate);
}

/** Keeps a prepared rate usable: non-finite or absurd rates fall back to or are held at
    something that still gives every buffer a few samples, in Hz. */
inline float sanitiseSampleRate (float sampleRate) noexcept
{
    if (! (sampleRate >= 1000.0f))
        return sampleRate > 0.0f ? 1000.0f : 48000.0f;
    return sampleRate > 768000.0f ? 768000.0f : sampleRate;
}

} // namespace quillhaven
