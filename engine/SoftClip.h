#pragma once

#include "effects/quillhaven/Simd.h"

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

/** softClip on four lanes: the same quotient and the same limits, lane by lane. */
inline quillhaven::simd::Float4 softClip (quillhaven::simd::Float4 x) noexcept
{
    using namespace quillhaven::simd;
    const Float4 x2 = x * x;
    const Float4 y = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    const Float4 held = select (y > 1.0f, 1.0f, select (y < -1.0f, -1.0f, y));
    return select (x >= 3.0f, 1.0f, select (x <= -3.0f, -1.0f, held));
}

} // namespace orvane
