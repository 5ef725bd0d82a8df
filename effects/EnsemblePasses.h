#pragma once

#include "effects/quillhaven/Dispatch.h"

namespace orvane::ensemble
{

/*  The ensemble's vector passes over one chunk of samples (Ensemble::processBlock), built once
    per instruction set: four samples to a vector on the base path, eight on AVX2. Every build
    gives the same bits; a pass runs over `count` samples rounded up to its width, so the arrays
    it reads hold harmless values (zeros) up to the next multiple of kPassWidth. */

/** The widest pass's samples per vector: the chunk arrays are padded to a multiple of it. */
inline constexpr int kPassWidth = 8;

struct Passes
{
    /** The LFO sines of the chorus, the dimension and the flanger (Ensemble::Mode): sin 2 pi of
        each main phase into sineA, a quarter cycle on into sineB (not for the dimension), and
        of each fast phase into sineC (the chorus only). */
    void (*sines) (int mode,
                   const float* main,
                   const float* fast,
                   int count,
                   float* sineA,
                   float* sineB,
                   float* sineC) noexcept;
    /** The chorus's or the dimension's read delays (samples) from the amounts (at most 1) and the
        sines; `nearest` and `farthest` get the shortest and the longest of the first `count`. */
    void (*delays) (int mode,
                    float sampleRate,
                    const float* amounts,
                    const float* sineA,
                    const float* sineB,
                    const float* sineC,
                    int count,
                    float* delayL,
                    float* delayR,
                    float& nearest,
                    float& farthest) noexcept;
    /** The chorus's or the dimension's taps, sample j read at index first + j of the lines, mixed
        into the dry samples in left and right, in place. */
    void (*taps) (int mode,
                  const float* lineL,
                  const float* lineR,
                  int length,
                  int first,
                  const float* delayL,
                  const float* delayR,
                  const float* amounts,
                  int count,
                  float* left,
                  float* right) noexcept;
};

/** The passes with FastMaths built for `path`, which this machine must be able to run; AVX-512
    machines take the AVX2 build. */
Passes passesFor (quillhaven::simd::Path path) noexcept;

/** The AVX2 build, in a file compiled for that set. */
Passes passesAvx2() noexcept;

} // namespace orvane::ensemble
