#pragma once

namespace quillhaven
{

/** Clamps x to lo..hi and sends NaN to lo: anything that ends up as a read position or a
    coefficient must stay finite whatever a caller passes. Requires lo <= hi. */
inline float clampSafe (float x, float lo, float hi) noexcept
{
    if (! (x >= lo)) // also true for NaN
        return lo;
    return x > hi ? hi : x;
}

/** x if it is finite, otherwise `fallback`. */
inline float finiteOr (float x, float fallback) noexcept
{
    return (x - x == 0.0f) ? x : fallback; // inf - inf and NaN - NaN are both NaN
}

} // namespace quillhaven
