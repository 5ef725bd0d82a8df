#pragma once

#include <type_traits>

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

/** softClip on SIMD lanes: the same quotient and the same limits, lane by lane. Any lane type
    with IEEE arithmetic, comparisons giving a mask and a `select (mask, a, b)` in its own
    namespace will do; this header stays below the SIMD layer so that the engine and the effects
    can both use it without one including the other. */
template <typename Lanes>
    requires (! std::is_arithmetic_v<Lanes>)
inline Lanes softClip (Lanes x) noexcept
{
    const Lanes one (1.0f), minusOne (-1.0f);
    const Lanes x2 = x * x;
    const Lanes y = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    const Lanes held = select (y > 1.0f, one, select (y < -1.0f, minusOne, y));
    return select (x >= 3.0f, one, select (x <= -3.0f, minusOne, held));
}

} // namespace orvane
