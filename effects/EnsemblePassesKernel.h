/*
 * Turns LFO phases into chorus or dimension output in three stages, each a loop over whole
 * vectors. Sines come first, then the read delays built from them, then the taps read at those
 * delays and mixed into the dry samples, so the passes depend on being run in that order. They
 * keep no state and hand results on only through the caller's arrays. A loop can run past count to
 * the end of its last vector, so those arrays need room and harmless values there.
 */
#pragma once

// Included only by Ensemble.cpp and EnsemblePassesAvx2.cpp, each compiled for one instruction
// set. Nothing here may call an inline function that other files also compile (with other
// instructions): the passes live in an unnamed namespace and call only templates on the lane
// types, which carry the instruction set in their types (the wide_kernels test checks it).

#include "effects/DelayTap.h"
#include "effects/Ensemble.h"
#include "effects/EnsemblePasses.h"
#include "effects/quillhaven/Maths.h"

namespace orvane::ensemble
{

namespace
{

template <class Maths, class Arch>
void sinesOver (int mode,
                const float* main,
                const float* fast,
                int count,
                float* sineA,
                float* sineB,
                float* sineC) noexcept
{
    using Lanes = quillhaven::simd::Floats<Arch>;
    for (int j = 0; j < count; j += Lanes::size)
    {
        const Lanes phase = Lanes::load (main + j);
        Maths::sinCycles (phase).store (sineA + j);
        // The dimension leaves sineB untouched, since its right side reuses sineA with the sign
        // turned; whatever sineB held before stays in it.
        if (mode != Ensemble::dimension)
            Maths::sinCycles (phase + 0.25f).store (sineB + j);
        if (mode == Ensemble::chorus)
            Maths::sinCycles (Lanes::load (fast + j)).store (sineC + j);
    }
}

template <class Arch>
void delaysOver (int mode,
                 float sampleRate,
                 const float* amounts,
                 const float* sineA,
                 const float* sineB,
                 const float* sineC,
                 int count,
                 float* delayL,
                 float* delayR,
                 float& nearest,
                 float& farthest) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    const float sr = sampleRate;
    // Starting points that the first counted delay replaces; with a count of 0 they come back as
    // they are, 1.0e30 and 0.
    Lanes nearestLanes = 1.0e30f, farthestLanes = 0.0f;
    for (int j = 0; j < count; j += Lanes::size)
    {
        const Lanes amount = Lanes::load (amounts + j), s = Lanes::load (sineA + j);
        Lanes dl, dr;
        if (mode == Ensemble::chorus)
        {
            const Lanes depth = (0.6f + 2.4f * amount) * 0.001f * sr;
            const Lanes wobble = 0.06f * Lanes::load (sineC + j);
            // At amount 1 and 48000 Hz the centre is 432 samples and depth 144, so with the wobble
            // the delay stays within about 279 to 585 samples. The wobble has opposite signs left
            // and right, which moves the two taps apart and together.
            dl = 0.009f * sr + depth * (s + wobble);
            dr = 0.009f * sr + depth * (Lanes::load (sineB + j) - wobble);
        }
        else
        {
            const Lanes depth = (0.25f + 0.55f * amount) * 0.001f * sr;
            dl = 0.0045f * sr + depth * s;
            // Mirrors the left delay around 4.5 ms, so the two always add up to about 9 ms. At
            // amount 1 and 48000 Hz each swings 38.4 samples around 216.
            dr = 0.0045f * sr - depth * s;
        }
        dl.store (delayL + j);
        dr.store (delayR + j);
        // Keeps padding lanes out of the range, as their delays come from filler values. With
        // count 13 and eight lanes, the second vector covers 8 to 15 and only 8 to 12 count.
        const Masks<Arch> isOwn = laneNumbers<Arch>() + (float) j < Lanes ((float) count);
        nearestLanes = select (isOwn, min (min (dl, dr), nearestLanes), nearestLanes);
        farthestLanes = select (isOwn, max (max (dl, dr), farthestLanes), farthestLanes);
    }
    // The lanes never hold NaN (min and max pass over it, sample by sample, on every width).
    nearest = smallestLane (nearestLanes);
    farthest = largestLane (farthestLanes);
}

template <class Arch>
void tapsOver (int mode,
               const float* lineL,
               const float* lineR,
               int length,
               int first,
               const float* delayL,
               const float* delayR,
               const float* amounts,
               int count,
               float* left,
               float* right) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    for (int j = 0; j < count; j += Lanes::size)
    {
        // One set of positions serves both lines, which share their write index. Nothing is
        // written to the lines here, so they must already hold every sample the delays reach.
        const auto at = chunkPositions<Arch> (first, j, length);
        const Lanes tapL = readDelayTaps<Arch> (lineL, length, at, Lanes::load (delayL + j));
        const Lanes tapR = readDelayTaps<Arch> (lineR, length, at, Lanes::load (delayR + j));
        const Lanes amount = Lanes::load (amounts + j);
        const Lanes dryL = Lanes::load (left + j), dryR = Lanes::load (right + j);
        Lanes outL, outR;
        if (mode == Ensemble::chorus)
        {
            const Lanes dry = 1.0f - 0.35f * amount, wet = 0.75f * amount;
            // Each side loses a little of the other side's tap. At amount 1 that makes 0.65 dry,
            // 0.6 own tap and -0.15 opposite tap.
            outL = dryL * dry + wet * (0.8f * tapL - 0.2f * tapR);
            outR = dryR * dry + wet * (0.8f * tapR - 0.2f * tapL);
        }
        else
        {
            const Lanes dry = 1.0f - 0.25f * amount, wet = 0.6f * amount;
            outL = dryL * dry + wet * tapL;
            outR = dryR * dry + wet * tapR;
        }
        outL.store (left + j);
        outR.store (right + j);
    }
}

template <class Maths, class Arch> Passes passesOf() noexcept
{
    // Filled by position, so the order must match the members of Passes. Only the sines depend on
    // Maths.
    return { sinesOver<Maths, Arch>, delaysOver<Arch>, tapsOver<Arch> };
}

} // namespace

} // namespace orvane::ensemble
