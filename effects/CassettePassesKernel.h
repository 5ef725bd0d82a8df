#pragma once

// Included only by Cassette.cpp and CassettePassesAvx2.cpp, each compiled for one instruction
// set. Nothing here may call an inline function that other files also compile (with other
// instructions): the passes live in an unnamed namespace and call only templates on the lane
// types, which carry the instruction set in their types (the wide_kernels test checks it).

#include "common/SoftClip.h"
#include "effects/CassettePasses.h"
#include "effects/DelayTap.h"
#include "effects/quillhaven/Maths.h"

namespace orvane::cassette
{

namespace
{

constexpr float baseDelaySeconds = 0.004f;
constexpr float wowDepthSeconds = 0.0011f;
constexpr float flutterDepthSeconds = 0.00012f;
constexpr float driftDepthSeconds = 0.0004f;

template <class Maths, class Arch>
void delaysOver (const DelayPass& p, float* delays, float& nearest, float& farthest) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    // Locals: the stores could alias the struct, which would force reloads every vector.
    const float *const wow = p.wow, *const flutter = p.flutter, *const drift = p.drift;
    const int count = p.count;
    const float sr = p.sampleRate, t = p.tape, maxDelay = p.maxDelay;
    Lanes nearestLanes = 1.0e30f, farthestLanes = 0.0f;
    for (int j = 0; j < count; j += Lanes::size)
    {
        Lanes delay =
            sr
            * (baseDelaySeconds
               + t
                     * (wowDepthSeconds * Maths::sinCycles (Lanes::load (wow + j))
                        + flutterDepthSeconds * Maths::sinCycles (Lanes::load (flutter + j))
                        + driftDepthSeconds * Lanes::load (drift + j)));
        delay = select (delay > 0.0f, delay, 0.0f);
        delay = min (delay, maxDelay);
        delay.store (delays + j);
        const Masks<Arch> isOwn = laneNumbers<Arch>() + (float) j < Lanes ((float) count);
        nearestLanes = select (isOwn, min (delay, nearestLanes), nearestLanes);
        farthestLanes = select (isOwn, max (delay, farthestLanes), farthestLanes);
    }
    // Never NaN: the select sends it to 0.
    nearest = smallestLane (nearestLanes);
    farthest = largestLane (farthestLanes);
}

template <class Arch>
void tapsOver (const float* lineL,
               const float* lineR,
               int length,
               int first,
               const float* delays,
               int count,
               float* tapL,
               float* tapR) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    for (int j = 0; j < count; j += Lanes::size)
    {
        const auto at = chunkPositions<Arch> (first, j, length);
        const Lanes d = Lanes::load (delays + j);
        readDelayTaps<Arch> (lineL, length, at, d).store (tapL + j);
        readDelayTaps<Arch> (lineR, length, at, d).store (tapR + j);
    }
}

template <class Arch>
void saturateOver (float* left, float* right, int count, float drive, float makeup) noexcept
{
    using Lanes = quillhaven::simd::Floats<Arch>;
    for (int j = 0; j < count; j += Lanes::size)
    {
        (softClip (Lanes::load (left + j) * drive) / makeup).store (left + j);
        (softClip (Lanes::load (right + j) * drive) / makeup).store (right + j);
    }
}

template <class Maths, class Arch> Passes passesOf() noexcept
{
    return { delaysOver<Maths, Arch>, tapsOver<Arch>, saturateOver<Arch> };
}

} // namespace

} // namespace orvane::cassette
