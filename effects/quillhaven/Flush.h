#pragma once

#include "effects/quillhaven/Simd.h"

namespace quillhaven
{

/*  A recirculating state left to itself decays towards zero for ever and ends up in the denormal
    range, where every operation on it costs many times the normal one on a processor that runs
    without flush-to-zero. Whatever has fallen below kTinyLevel (-300 dB) is silence: the lines
    and memories that recirculate are set to 0 there, so a tail ends in true zeros and costs what
    any other silence costs.

    Line writes are flushed as they happen. Filter memories are swept every kFlushInterval
    samples, counted in samples rather than calls, so the sweeps fall on the same samples
    however a host cuts its blocks: in that time a memory decays by far less than the 23 decades
    between kTinyLevel and the denormals. */

inline constexpr float kTinyLevel = 1.0e-15f;
inline constexpr int kFlushInterval = 64;

/** Counts one sample down; true on every kFlushInterval-th, when the memories are due. */
inline bool isFlushDue (int& countdown) noexcept
{
    if (--countdown > 0)
        return false;
    countdown = kFlushInterval;
    return true;
}

/** x, or 0 when |x| is below kTinyLevel. NaN passes unchanged. */
inline float flushTiny (float x) noexcept
{
    return (x < kTinyLevel && x > -kTinyLevel) ? 0.0f : x;
}

template <class Arch> inline simd::Floats<Arch> flushTiny (simd::Floats<Arch> x) noexcept
{
    return simd::select (simd::abs (x) < kTinyLevel, 0.0f, x);
}

} // namespace quillhaven
