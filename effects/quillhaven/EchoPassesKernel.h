#pragma once

// Included only by Echo.cpp and EchoPassesAvx2.cpp, each compiled for one instruction set.
// Nothing here may call an inline function that other files also compile (with other
// instructions): the passes live in an unnamed namespace and call only templates on the lane
// types, which carry the instruction set in their types (the wide_kernels test checks it).

#include "effects/quillhaven/Echo.h"
#include "effects/quillhaven/EchoPasses.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/Maths.h"

namespace quillhaven::echo
{

namespace
{

template <class Maths, class Arch>
float delaysOver (const DelayPass& p, float* delayL, float* delayR) noexcept
{
    using namespace simd;
    using Lanes = Floats<Arch>;
    // Locals: the stores could alias the struct, which would force reloads every vector.
    const float *const delay = p.delay, *const width = p.width;
    const float *const wow = p.wow, *const flutter = p.flutter;
    const int count = p.count;
    const float wowDepth = p.wowDepth, flutterDepth = p.flutterDepth;
    const float offsetSamples = p.offsetSamples, maxDelay = p.maxDelay;
    const bool isPing = p.isPing, wobbles = wowDepth != 0.0f;
    const auto clamp = [maxDelay] (Lanes x)
    { return select (x >= 1.0f, select (x > maxDelay, maxDelay, x), 1.0f); };

    Lanes nearest = maxDelay;
    for (int j = 0; j < count; j += Lanes::size)
    {
        const Lanes d = Lanes::load (delay + j), wd = Lanes::load (width + j);
        Lanes mod = 0.0f;
        if (wobbles)
            mod = wowDepth * Maths::sinCycles (Lanes::load (wow + j))
                  + flutterDepth * Maths::sinCycles (Lanes::load (flutter + j));

        // The right repeats come 1.2 % plus 3 ms later and wobble against the left, which is what
        // makes a mono source open up; ping-pong gets its width from the routing instead.
        const Lanes offset = isPing ? Lanes (0.0f) : wd * (0.012f * d + offsetSamples);
        const Lanes dl = clamp (d + mod + 2.0f);
        const Lanes dr = clamp (d + offset + mod * (1.0f - 1.4f * min (1.0f, wd)) + 2.0f);
        dl.store (delayL + j);
        dr.store (delayR + j);
        const Masks<Arch> isInChunk = laneNumbers<Arch>() + (float) j < Lanes ((float) count);
        nearest = select (isInChunk, min (min (dl, dr), nearest), nearest);
    }

    return smallestLane (nearest); // never NaN: the clamp sends it to 1
}

/** readCubic on a guarded line, lane k with its own write index and delay. */
template <class Arch>
simd::Floats<Arch>
readLine (const float* line, int length, simd::Ints<Arch> write, simd::Floats<Arch> delay) noexcept
{
    using Lanes = simd::Floats<Arch>;
    constexpr int width = Lanes::size;
    if constexpr (width == 4)
    {
        const float* const sides[4] = { line, line, line, line };
        return readCubicLanes (sides, length, write, delay);
    }
    else
    {
#if defined(__x86_64__) || defined(__i386__)
        const auto [index, t] = cubicPoint (length, write, delay);
        return cubicAt8 (line, index, t);
#else
        static_assert (width == 4, "only x86 has the wider sets");
#endif
    }
}

template <class Arch> void tapsOver (const TapPass& p, float* tapL, float* tapR) noexcept
{
    using namespace simd;
    using Lanes = Floats<Arch>;
    using IntLanes = Ints<Arch>;
    // Locals: the stores could alias the struct, which would force reloads every vector.
    const float *const lineL = p.lineL, *const lineR = p.lineR;
    const float *const delayL = p.delayL, *const delayR = p.delayR;
    const int length = p.length, count = p.count, writeL = p.writeL, writeR = p.writeR;
    for (int j = 0; j < count; j += Lanes::size)
    {
        const auto positions = [length, j] (int w)
        {
            const IntLanes at = IntLanes (w + j) + laneIndices<Arch>();
            return select (at < IntLanes (length), at, at - IntLanes (length));
        };
        readLine<Arch> (lineL, length, positions (writeL), Lanes::load (delayL + j))
            .store (tapL + j);
        readLine<Arch> (lineR, length, positions (writeR), Lanes::load (delayR + j))
            .store (tapR + j);
    }
}

/** The mode's saturator (Engine::satTape, satClean or satAnalog) with the tanh from Maths. */
template <Mode mode, class Maths, class Lanes> Lanes saturated (Lanes x) noexcept
{
    using namespace simd;
    if constexpr (mode == Mode::TAPE)
    {
        return Maths::tanh (1.6f * x) * (1.0f / 1.6f);
    }
    else if constexpr (mode == Mode::DIGITAL)
    {
        const Lanes a = abs (x);
        const auto isKnee = a >= 0.9f;
        if (! isKnee.any())
            return x;
        const Lanes knee = 0.9f + 0.1f * Maths::tanh (10.0f * (a - 0.9f));
        return select (isKnee, select (x < 0.0f, -knee, knee), x);
    }
    else
    {
        return Maths::tanh (1.15f * x) * (1.0f / 1.15f);
    }
}

template <Mode mode, class Maths, class Arch>
void saturateOver (float* left, float* right, int count) noexcept
{
    using Lanes = simd::Floats<Arch>;
    for (int j = 0; j < count; j += Lanes::size)
    {
        saturated<mode, Maths> (Lanes::load (left + j)).store (left + j);
        saturated<mode, Maths> (Lanes::load (right + j)).store (right + j);
    }
}

template <class Maths, class Arch>
void saturateAny (int modeIndex, float* left, float* right, int count) noexcept
{
    switch (modeIndex)
    {
    case 0:
        return saturateOver<Mode::ANALOG, Maths, Arch> (left, right, count);
    case 1:
        return saturateOver<Mode::TAPE, Maths, Arch> (left, right, count);
    case 2:
        return saturateOver<Mode::DIGITAL, Maths, Arch> (left, right, count);
    default:
        return saturateOver<Mode::PING, Maths, Arch> (left, right, count);
    }
}

template <class Maths, class Arch> Passes passesOf() noexcept
{
    return { delaysOver<Maths, Arch>, tapsOver<Arch>, saturateAny<Maths, Arch> };
}

} // namespace

} // namespace quillhaven::echo
