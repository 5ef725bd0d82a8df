#pragma once

#include "common/Random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace orvane::fixtures
{

/** numSamples of a sine of the given amplitude and frequency in Hz. */
inline std::vector<float> sine (float hz, float sampleRate, int numSamples, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) numSamples);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) i / sampleRate);
    return x;
}

/** numSamples of uniform white noise in -amplitude..amplitude, from its own random state. */
inline std::vector<float>
noise (int numSamples, float amplitude = 1.0f, std::uint32_t seed = 12345u)
{
    std::vector<float> x ((size_t) numSamples);
    for (auto& v : x)
        v = amplitude * nextBipolar (seed);
    return x;
}

/** The first sample whose bits differ between a and b (so -0 differs from +0), or -1. */
inline long firstDifferentBits (std::span<const float> a, std::span<const float> b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::bit_cast<std::uint32_t> (a[i]) != std::bit_cast<std::uint32_t> (b[i]))
            return (long) i;
    return a.size() == b.size() ? -1 : (long) std::min (a.size(), b.size());
}

/** Peak amplitude of the hz component: one DFT bin, exact when x spans whole cycles. */
inline double amplitudeAt (std::span<const float> x, float hz, float sampleRate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * hz * (double) i / sampleRate;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    return 2.0 * std::hypot (re, im) / (double) x.size();
}

/** Largest absolute value in x, or infinity if any value is not finite. */
inline float peak (std::span<const float> x)
{
    float p = 0.0f;
    for (auto v : x)
    {
        if (! std::isfinite (v))
            return INFINITY;
        p = std::max (p, std::abs (v));
    }
    return p;
}

} // namespace orvane::fixtures
