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

/** Where a vector of a chunk's samples sits in a circular line of `length`: lane k at index
    first + j + k, wrapped. One wrap brings the chunk's own samples into the line; the lanes past
    its end read only to be thrown away, and a second wrap keeps them inside the line too, whatever
    the rate and the chunk, for the cost of a compare. */
template <class Arch>
inline quillhaven::simd::Ints<Arch> chunkPositions (int first, int j, int length) noexcept
{
    using IntLanes = quillhaven::simd::Ints<Arch>;
    IntLanes at = IntLanes (first + j) + quillhaven::simd::laneIndices<Arch>();
    for (int wrap = 0; wrap < 2; ++wrap)
        at = select (at < IntLanes (length), at, at - IntLanes (length));
    return at;
}

/** DelayTap's read for a vector of samples at once, lane k at its own write index and delay, for
    delays already inside 1..length - 1 (the clamps are then no-ops and are left out). */
template <class Arch>
inline quillhaven::simd::Floats<Arch>
readDelayTaps (const float* line,
               int length,
               quillhaven::simd::Ints<Arch> writeIndex,
               quillhaven::simd::Floats<Arch> delaySamples) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    using IntLanes = Ints<Arch>;
    constexpr int width = Lanes::size;
    Lanes position = toFloat (writeIndex) - delaySamples;
    position = select (position < 0.0f, position + (float) length, position);
    IntLanes index = truncateToInt (position);
    Lanes frac = position - toFloat (index);
    const Masks<Arch> isPast = index == IntLanes (length); // a tiny negative position rounded up
    index = select (isPast, IntLanes (0), index);
    frac = select (isPast, 0.0f, frac);
    const IntLanes next =
        select (index + IntLanes (1) == IntLanes (length), IntLanes (0), index + IntLanes (1));

    alignas (64) std::int32_t here[width], there[width];
    index.store (here);
    next.store (there);
    alignas (64) float y0[width], y1[width];
    for (int k = 0; k < width; ++k)
    {
        y0[k] = line[here[k]];
        y1[k] = line[there[k]];
    }
    const Lanes first = Lanes::load (y0);
    return first + (Lanes::load (y1) - first) * frac;
}

} // namespace orvane
