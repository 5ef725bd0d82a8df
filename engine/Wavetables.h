#pragma once

#include <vector>

namespace orvane
{

/** The eight generated frames of the WAVE family, each band-limited at nine levels.
    Level L of a frame holds harmonics 1..(256 >> L), so every level is the same waveform an
    octave darker; each 2048-sample table is normalised to a peak of exactly 1. Stored
    frame-major. Built once per process on the first get() (thread-safe), read-only afterwards,
    so voices may share it without locks. */
struct Wavetables
{
    static constexpr int numFrames = 8, numLevels = 9, tableSize = 2048;

    /** The one shared instance; the first call builds it (a few milliseconds). */
    static const Wavetables& get();

    /** Every table again, each followed by a copy of its first sample, so that a read finds its
        two neighbours side by side and never wraps: table n starts at n * 2049. Built with the
        first call, which Engine::prepare makes, never the audio thread. */
    static const float* guarded();

    /** First sample of the table for frame 0..7 at level 0..8, (frame * 9 + level) * 2048. */
    const float* table (int frame, int level) const noexcept
    {
        return samples.data() + (frame * numLevels + level) * tableSize;
    }

    std::vector<float> samples;
};

/** Sign (+1 or -1) of harmonic k >= 1 in frame 0..7: a fixed integer hash, so the bell-like and
    the dense frames get the same irregular phases in every build. */
float harmonicSign (int k, int frame) noexcept;

} // namespace orvane
