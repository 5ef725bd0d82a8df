#include "engine/Wavetables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace orvane
{

float harmonicSign (int k, int frame) noexcept
{
    // Unsigned on purpose: the hash relies on wrapping, which signed overflow would not give.
    const std::uint32_t x = (std::uint32_t) k * 104729u + (std::uint32_t) frame * 7919u;
    const std::uint32_t h = ((x ^ (x << 13)) >> 17) ^ x;
    return (h & 1u) != 0 ? 1.0f : -1.0f;
}

namespace
{
double gaussian (double k, double centre, double width)
{
    const double d = (k - centre) / width;
    return std::exp (-d * d);
}

/** Amplitude of harmonic k >= 1 in frame 0..7; zero skips the harmonic. */
double harmonicAmplitude (int k, int frame)
{
    const double kd = (double) k;

    switch (frame)
    {
    case 0: // octave-stacked organ
        return k == 1 ? 1.0 : k == 2 ? 0.5 : k == 4 ? 0.35 : k == 8 ? 0.25 : k == 16 ? 0.12 : 0.0;

    case 1: // hollow, square-like, with a second harmonic
        if (k == 2)
            return 0.3;
        return (k % 2 == 1 && k < 12) ? 1.0 / kd : 0.0;

    case 2: // one formant around the 6th harmonic
        return (2.5 * gaussian (kd, 6.0, 2.5) + 0.25) / kd;

    case 3: // two formants, at the 2nd and the 13th harmonic
        return (2.0 * gaussian (kd, 2.0, 0.8) + 0.35 + 3.0 * gaussian (kd, 13.0, 3.0)) / kd;

    case 4: // saw without every third harmonic
        return k % 3 == 0 ? 0.0 : 1.0 / kd;

    case 5: // odd-heavy, with a bright band around the 21st
        return (k % 2 == 1 ? 1.0 : 0.15) / kd * (1.0 + 1.5 * gaussian (kd, 21.0, 6.0));

    case 6: // sparse, bell-like
    {
        constexpr int bellHarmonics[] = { 1, 3, 5, 7, 9, 13, 17, 23 };
        const bool isBell = std::find (std::begin (bellHarmonics), std::end (bellHarmonics), k)
                            != std::end (bellHarmonics);
        return isBell ? harmonicSign (k, 6) / std::sqrt (kd) : 0.0;
    }

    default: // dense, noisy-bright
        return harmonicSign (k, 7) / std::pow (kd, 0.7);
    }
}

Wavetables build()
{
    constexpr int size = Wavetables::tableSize;
    constexpr int maxHarmonic = 256;
    constexpr double twoPi = 6.283185307179586476925;

    Wavetables tables;
    tables.samples.assign ((size_t) (Wavetables::numFrames * Wavetables::numLevels * size), 0.0f);
    std::vector<float> sum ((size_t) size);

    for (int frame = 0; frame < Wavetables::numFrames; ++frame)
    {
        std::fill (sum.begin(), sum.end(), 0.0f);
        int level = Wavetables::numLevels - 1;

        // Every level adds the same harmonics in the same order, only stopping earlier, so one
        // running sum copied out at each power of two is bit-identical to building the levels
        // one by one, at half the work.
        for (int k = 1; k <= maxHarmonic; ++k)
        {
            if (const double amplitude = harmonicAmplitude (k, frame); amplitude != 0.0)
            {
                // A rotating phasor: two multiply-adds a sample instead of a sine, and in double
                // its drift over one table stays far below float resolution.
                const double step = twoPi * k / size;
                const double cosStep = std::cos (step), sinStep = std::sin (step);
                double re = 1.0, im = 0.0;

                for (int n = 0; n < size; ++n)
                {
                    sum[(size_t) n] += (float) (amplitude * im);
                    const double nextRe = re * cosStep - im * sinStep;
                    im = im * cosStep + re * sinStep;
                    re = nextRe;
                }
            }

            if (k == (maxHarmonic >> level))
            {
                float peak = 0.000001f; // keeps a silent table silent instead of dividing by zero
                for (const float v : sum)
                    peak = std::max (peak, std::abs (v));

                // A division, not a reciprocal multiply, so the peak sample becomes exactly 1.
                float* const out =
                    tables.samples.data() + (frame * Wavetables::numLevels + level) * size;
                for (int n = 0; n < size; ++n)
                    out[n] = sum[(size_t) n] / peak;

                --level;
            }
        }
    }

    return tables;
}
} // namespace

const Wavetables& Wavetables::get()
{
    // A function-local static: C++ guarantees one construction even if two threads race here.
    static const Wavetables instance = build();
    return instance;
}

const float* Wavetables::guarded()
{
    static const std::vector<float> samples = []
    {
        constexpr int numTables = numFrames * numLevels;
        const auto& tables = get();
        std::vector<float> copy ((size_t) numTables * (tableSize + 1));
        for (int t = 0; t < numTables; ++t)
        {
            const float* table = tables.samples.data() + (size_t) t * tableSize;
            std::copy (table, table + tableSize,
                       copy.begin() + (std::ptrdiff_t) t * (tableSize + 1));
            copy[(size_t) t * (tableSize + 1) + tableSize] = table[0];
        }
        return copy;
    }();
    return samples.data();
}

} // namespace orvane
