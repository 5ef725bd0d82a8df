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
    const float y = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    // Just below 3 the rounded quotient can land one step above 1; the output stage promises +-1.
    return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
}

} // namespace orvane
