#pragma once

#include <algorithm>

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

} // namespace orvane
