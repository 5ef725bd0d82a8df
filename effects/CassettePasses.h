#pragma once

#include "effects/quillhaven/Dispatch.h"

namespace orvane::cassette
{

/*  The cassette's vector passes over one chunk of samples (Cassette::process), built once per
    instruction set: four samples to a vector on the base path, eight on AVX2. Every build gives
    the same bits; a pass runs over `count` samples rounded up to its width, so the arrays it
    reads hold harmless values (zeros) up to the next multiple of kPassWidth. */

/** The widest pass's samples per vector: the chunk arrays are padded to a multiple of it. */
inline constexpr int kPassWidth = 8;

/** The delays of a chunk: each sample's wow and flutter phase and drift, and the settings. */
struct DelayPass
{
    const float* wow;
    const float* flutter;
    const float* drift;
    int count;
    float sampleRate, tape, maxDelay;
};

struct Passes
{
    /** Each sample's tape delay in samples, held within 0..maxDelay; `nearest` and `farthest`
        get the shortest and the longest of the first `count`. */
    void (*delays) (const DelayPass&, float* delays, float& nearest, float& farthest) noexcept;
    /** The reads of both lines for the samples written from index `first` on, each at its own
        delay (within 1..length - 1). */
    void (*taps) (const float* lineL,
                  const float* lineR,
                  int length,
                  int first,
                  const float* delays,
                  int count,
                  float* tapL,
                  float* tapR) noexcept;
    /** softClip (x drive) / makeup on both sides, in place. */
    void (*saturate) (float* left, float* right, int count, float drive, float makeup) noexcept;
};

/** The passes with FastMaths built for `path`, which this machine must be able to run; AVX-512
    machines take the AVX2 build. */
Passes passesFor (quillhaven::simd::Path path) noexcept;

/** The AVX2 build, in a file compiled for that set. */
Passes passesAvx2() noexcept;

} // namespace orvane::cassette
