#pragma once

namespace orvane
{

/** Rational curve close to tanh that meets +-1 exactly at +-3 and stays there: the filter drive,
    the flanger feedback, the cassette and the output stage all saturate through it. */
inline float softClip (float x) noexcept
{
    if (x >= 3.0f)
        return 1.0f;
    if (x <= -3.0f)
        return -1.0f;
    const float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

} // namespace orvane
