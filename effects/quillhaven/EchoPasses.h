#pragma once

#include "effects/quillhaven/Dispatch.h"

namespace quillhaven::echo
{

/*  The echo's vector passes over one chunk of samples (Engine::runSamples), built once per
    instruction set: four samples to a vector on the base path, eight on AVX2. Every build gives
    the same bits; a pass runs over `count` samples rounded up to its width, so the arrays it
    reads hold harmless values (zeros) up to the next multiple of kPassWidth. */

/** The widest pass's samples per vector: the chunk arrays are padded to a multiple of it. */
inline constexpr int kPassWidth = 8;

/** The delays of a chunk: each sample's smoothed time, width and LFO phases. */
struct DelayPass
{
    const float* delay;
    const float* width;
    const float* wow;
    const float* flutter;
    int count;
    float wowDepth, flutterDepth, offsetSamples, maxDelay;
    bool isPing;
};

/** The taps of a chunk: both guarded lines, where the chunk starts writing, and the delays. */
struct TapPass
{
    const float* lineL;
    const float* lineR;
    int length, writeL, writeR;
    const float* delayL;
    const float* delayR;
    int count;
};

struct Passes
{
    /** Each sample's left and right read delay, held within 1..maxDelay; returns the shortest of
        the first `count`. */
    float (*delays) (const DelayPass&, float* delayL, float* delayR) noexcept;
    /** The cubic reads of both lines, sample j at its own write position (writeL + j). */
    void (*taps) (const TapPass&, float* tapL, float* tapR) noexcept;
    /** The saturator of the voicing with that index (Mode) on both sides, in place. */
    void (*saturate) (int modeIndex, float* left, float* right, int count) noexcept;
};

/** The passes with FastMaths built for `path`, which this machine must be able to run. AVX-512
    machines take the AVX2 build, as they do for the reverb's lines. */
Passes passesFor (simd::Path path) noexcept;

/** The AVX2 build, in a file compiled for that set. */
Passes passesAvx2() noexcept;

} // namespace quillhaven::echo
