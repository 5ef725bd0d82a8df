#pragma once

#include "effects/quillhaven/Simd.h"

#include <algorithm>
#include <cstdint>

namespace orvane
{

/** Where a linear-interpolated read lands in a circular line: delaySamples behind the slot
    written this sample. Shared by the ensemble and the cassette, whose lines move every sample. */
struct DelayTap
{
    /** length is the line's size in samples (at least 2). */
    DelayTap (int writeIndex, float delaySamples, int length) noexcept
    {
        // A delay that outgrows the line (or a NaN from a broken rate) must still read inside it.
        if (! (delaySamples > 0.0f))
            delaySamples = 0.0f;
        delaySamples = std::min (delaySamples, (float) (length - 1));

        float position = (float) writeIndex - delaySamples;
        if (position < 0.0f)
            position += (float) length;

        index = (int) position;
        frac = position - (float) index;
        if (index >= length) // a tiny negative position can round up to exactly the length
        {
            index = 0;
            frac = 0.0f;
        }
        next = index + 1 == length ? 0 : index + 1;
    }

    float read (const float* line) const noexcept
    {
        return line[index] + (line[next] - line[index]) * frac;
    }

    int index = 0, next = 0;
    float frac = 0.0f;
};

/** DelayTap's read for four samples at once, lane k at its own write index and delay, for
    delays already inside 1..length - 1 (the clamps are then no-ops and are left out). */
inline quillhaven::simd::Float4 readDelayTaps (const float* line,
                                               int length,
                                               quillhaven::simd::Int4 writeIndex,
                                               quillhaven::simd::Float4 delaySamples) noexcept
{
    using namespace quillhaven::simd;
    Float4 position = toFloat (writeIndex) - delaySamples;
    position = select (position < 0.0f, position + (float) length, position);
    Int4 index = truncateToInt (position);
    Float4 frac = position - toFloat (index);
    const Mask4 isPast = index == Int4 (length); // a tiny negative position rounded up
    index = select (isPast, Int4 (0), index);
    frac = select (isPast, 0.0f, frac);
    const Int4 next = select (index + Int4 (1) == Int4 (length), Int4 (0), index + Int4 (1));

    alignas (16) std::int32_t here[4], there[4];
    index.store (here);
    next.store (there);
    const Float4 y0 = Float4::lanes (line[here[0]], line[here[1]], line[here[2]], line[here[3]]);
    const Float4 y1 =
        Float4::lanes (line[there[0]], line[there[1]], line[there[2]], line[there[3]]);
    return y0 + (y1 - y0) * frac;
}

} // namespace orvane
