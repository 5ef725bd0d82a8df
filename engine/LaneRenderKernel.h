#pragma once

// Included only by the LaneRender*.cpp files, each compiled for one instruction set. Nothing here
// may call an inline function that the other files of the library also compile (with other
// instructions), or the linker could keep the wider copy for everyone: the helpers live in an
// unnamed namespace, take the instruction set as a template argument, and the guarded wavetables
// come with the block.

#include "common/SoftClip.h"
#include "engine/Engine.h"
#include "engine/EngineBlock.h"
#include "engine/LibraryExp2.h"
#include "engine/WaveformLanes.h"

#include <cmath>
#include <limits>

/*  The voices a vector at a time: four on SSE2 and NEON, eight on AVX2, sixteen on AVX-512; voice
    i is lane i % width of group i / width. Each step is the scalar voice render's
    (Engine::renderVoice) on all lanes, with the same operations in the same order, so a lane
    follows its voice bit for bit; only the filter's exponential and tangent and the waveforms'
    sines come from FastMaths. (renderVoice with FastMaths is the same lane on its own, for a call
    with one voice to play.) Lanes of idle voices (and the four lanes past the twelfth voice)
    are computed along with the rest and thrown away: nothing is stored for them, so they resume
    exactly where they stopped when a note wakes them.

    A sample runs in passes over the groups (pitch, phases, oscillator 2, oscillator 1, the rest),
    handing values on through a scratch of lanes. That way each wave family is a separate loop
    with its waveform inlined, and the two calls into the C library per voice sit together
    between passes instead of in the middle of the vector code.

    Those two calls are the exponentials that set the oscillator increments. Unlike everything
    else here their results are summed into the phases sample after sample, so a difference of one
    ulp would walk the oscillators away from the plain render over seconds; taking the same
    function keeps the phases identical. Where the C library's function is known to the bit
    (LibraryExp2.h), the wider sets compute it a vector at a time instead.

    The voices are summed in the order of the four-lane form whatever the width, so every
    instruction set renders the same bits. */

namespace orvane
{

namespace
{
namespace kernel
{
using quillhaven::simd::Floats;
using quillhaven::simd::Ints;
using quillhaven::simd::Masks;

/** Which lanes of a group sound in this sample, and whether all of them do. */
template <class Arch> struct Sounding
{
    Masks<Arch> mask;
    bool all;
};

/** Which voices of each group sound in this sample. */
template <class Arch> struct Groups
{
    static constexpr int width = Floats<Arch>::size;
    static constexpr int maxCount = (Engine::numVoices + width - 1) / width;
    static_assert (maxCount * width <= VoiceLanes::size);

    int count;                         ///< groups visited
    Sounding<Arch> sounding[maxCount]; ///< per group
    int bits;                          ///< bit i for voice i
};

/** Values handed from one pass of a sample to the next, lane-minor like VoiceLanes. */
struct Scratch
{
    static constexpr int size = VoiceLanes::size;
    float lfoAmount[size], exponent1[size], exponent2[size], increment1[size], increment2[size];
    float shape1[size], shape2[size];
    float copyIncrement1[Voice::maxCopies][size], copyIncrement2[Voice::maxCopies][size];
    float oscillator2[Voice::maxCopies][size];
    float oscLeft[size], oscRight[size];
};

/** next where the voice sounds, the old value where it does not. */
template <class Arch>
inline Floats<Arch> keep (Floats<Arch> next, Floats<Arch> old, Sounding<Arch> sounding) noexcept
{
    return sounding.all ? next : select (sounding.mask, next, old);
}

template <class Arch>
inline Ints<Arch> keep (Ints<Arch> next, Ints<Arch> old, Sounding<Arch> sounding) noexcept
{
    return sounding.all ? next : select (sounding.mask, next, old);
}

/** nextBipolar's state step on all lanes; the states advance only where `advance` is set.
    Returns the new states, whether they were kept or not. */
template <class Arch>
inline Ints<Arch> advanceRandom (Ints<Arch>& state, Masks<Arch> advance) noexcept
{
    using namespace quillhaven::simd;
    Ints<Arch> x = state;
    x = x ^ shiftLeft<13> (x);
    x = x ^ shiftRight<17> (x);
    x = x ^ shiftLeft<5> (x);
    state = select (advance, x, state);
    return x;
}

/** nextBipolar's mapping of a state to -1..1. */
template <class Arch> inline Floats<Arch> bipolar (Ints<Arch> state) noexcept
{
    return quillhaven::simd::unsignedToFloat (state) * 4.6566128730773926e-10f - 1.0f;
}

/** clampSafe on all lanes: NaN goes to lo. */
template <class Arch> inline Floats<Arch> clampSafe (Floats<Arch> x, float lo, float hi) noexcept
{
    return select (x > lo, select (x < hi, x, hi), lo);
}

/** Envelope::step on all lanes. */
template <class Arch>
inline Floats<Arch>
stepEnvelope (VoiceLanes::EnvelopeLanes& e, int at, Sounding<Arch> sounding) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    using IntLanes = Ints<Arch>;
    using MaskLanes = Masks<Arch>;
    const Lanes level = Lanes::load (e.level + at);
    const IntLanes stage = IntLanes::load (e.stage + at);
    const Lanes sustain = Lanes::load (e.sustain + at);

    const MaskLanes isAttack = stage == IntLanes (Envelope::attack);
    const MaskLanes isDecay = stage == IntLanes (Envelope::decay);
    const MaskLanes isSustain = stage == IntLanes (Envelope::sustaining);
    const MaskLanes isRelease = stage == IntLanes (Envelope::release);

    Lanes next = level;
    IntLanes nextStage = stage;

    if (isSustain.any())
        next = select (isSustain, level + (sustain - level) * 0.002f, next);

    if (isAttack.any())
    {
        const Lanes rising =
            level * Lanes::load (e.attackCoef + at) + Lanes::load (e.attackStep + at);
        const MaskLanes isTop = isAttack & (rising >= 1.0f);
        next = select (isAttack, select (isTop, 1.0f, rising), next);
        nextStage = select (isTop, IntLanes (Envelope::decay), nextStage);
    }

    if (isDecay.any())
    {
        const Lanes coef = Lanes::load (e.decayCoef + at);
        const Lanes falling = coef * level + (1.0f - coef) * (sustain - 0.0001f);
        const MaskLanes isDown = isDecay & (falling <= sustain);
        next = select (isDecay, select (isDown, sustain, falling), next);
        nextStage = select (isDown, IntLanes (Envelope::sustaining), nextStage);
    }

    if (isRelease.any())
    {
        const Lanes coef = Lanes::load (e.releaseCoef + at);
        const Lanes falling = coef * level + (1.0f - coef) * -0.0001f;
        const MaskLanes isDone = isRelease & (falling <= 0.0f);
        next = select (isRelease, select (isDone, 0.0f, falling), next);
        nextStage = select (isDone, IntLanes (Envelope::idle), nextStage);
    }

    keep (next, level, sounding).store (e.level + at);
    keep (nextStage, stage, sounding).store (e.stage + at);
    return next;
}

/** One pass of the trapezoidal state-variable filter on all lanes. */
template <class Arch> struct BandLow
{
    Floats<Arch> band, low;
};

template <class Arch>
inline BandLow<Arch> runSvf (
    float* ic1, float* ic2, Floats<Arch> u, const Floats<Arch>* a, Sounding<Arch> sounding) noexcept
{
    using Lanes = Floats<Arch>;
    const Lanes s0 = Lanes::load (ic1), s1 = Lanes::load (ic2);
    const Lanes d = u - s1;
    const Lanes band = a[0] * s0 + a[1] * d;
    const Lanes low = s1 + a[1] * s0 + a[2] * d;
    keep (2.0f * band - s0, s0, sounding).store (ic1);
    keep (2.0f * low - s1, s1, sounding).store (ic2);
    return { band, low };
}

/** Oscillator 2 of every copy, into the scratch. */
template <class Arch, int wave>
void oscillator2Pass (const VoiceLanes& L,
                      Scratch& S,
                      const Groups<Arch>& groups,
                      int numCopies,
                      const float* wavetables) noexcept
{
    using Lanes = Floats<Arch>;
    for (int group = 0; group < groups.count; ++group)
    {
        if (groups.sounding[group].mask.bits() == 0)
            continue;
        const int at = Lanes::size * group;
        const Lanes shape = Lanes::load (S.shape2 + at);
        if constexpr (wave >= 6)
        {
            // The frames follow the shape alone: once for all copies.
            const auto frames = lanes::wavetableFrames (shape);
            for (int k = 0; k < numCopies; ++k)
                lanes::wavetable (Lanes::load (L.phase2[k] + at),
                                  Lanes::load (S.copyIncrement2[k] + at), frames, wavetables)
                    .store (S.oscillator2[k] + at);
        }
        else
        {
            for (int k = 0; k < numCopies; ++k)
                lanes::waveform<wave> (Lanes::load (L.phase2[k] + at),
                                       Lanes::load (S.copyIncrement2[k] + at), shape,
                                       Lanes::load (L.aux2[k] + at))
                    .store (S.oscillator2[k] + at);
        }
    }
}

/** Oscillator 1 of every copy, phase-modulated by oscillator 2, and the mix of both into the
    stereo oscillator sums. */
template <class Arch, int wave>
void oscillator1Pass (const VoiceLanes& L,
                      Scratch& S,
                      const Groups<Arch>& groups,
                      int numCopies,
                      const float* gainLeft,
                      const float* gainRight,
                      const Engine::Smoothed& smoothed,
                      const float* wavetables) noexcept
{
    using Lanes = Floats<Arch>;
    const Lanes level1 = smoothed.level1, level2 = smoothed.level2, ring = smoothed.ring;
    const bool isPhaseModulated = smoothed.fm > 0.0005f;
    const Lanes fmDepth = smoothed.fm * 0.9f;

    for (int group = 0; group < groups.count; ++group)
    {
        if (groups.sounding[group].mask.bits() == 0)
            continue;
        const int at = Lanes::size * group;
        const Lanes shape = Lanes::load (S.shape1 + at);
        // The WAVE frames follow the shape alone: once for all copies.
        lanes::WaveFrames<Arch> frames{};
        if constexpr (wave >= 6)
            frames = lanes::wavetableFrames (shape);
        Lanes oscLeft = 0.0f, oscRight = 0.0f;
        for (int k = 0; k < numCopies; ++k)
        {
            const Lanes o2 = Lanes::load (S.oscillator2[k] + at);
            const Lanes phase1 = Lanes::load (L.phase1[k] + at);
            // Phase modulation reads oscillator 1 at an offset that can reach past either end.
            const Lanes readPhase =
                isPhaseModulated
                    ? [&]
                {
                    const Lanes x = phase1 + fmDepth * o2;
                    return x - quillhaven::simd::floor (x);
                }()
                    : phase1;
            const Lanes inc = Lanes::load (S.copyIncrement1[k] + at);
            Lanes o1;
            if constexpr (wave >= 6)
                o1 = lanes::wavetable (readPhase, inc, frames, wavetables);
            else
                o1 = lanes::waveform<wave> (readPhase, inc, shape, Lanes::load (L.aux1[k] + at));
            const Lanes mix = o1 * level1 + o2 * level2 + o1 * o2 * ring;
            oscLeft += mix * gainLeft[k];
            oscRight += mix * gainRight[k];
        }
        oscLeft.store (S.oscLeft + at);
        oscRight.store (S.oscRight + at);
    }
}

template <template <class, int> class Pass, class Arch, typename... Args>
void forWave (int wave, Args&&... args) noexcept
{
    switch (wave)
    {
    case 0:
        Pass<Arch, 0>::run (args...);
        break;
    case 1:
        Pass<Arch, 1>::run (args...);
        break;
    case 2:
        Pass<Arch, 2>::run (args...);
        break;
    case 3:
        Pass<Arch, 3>::run (args...);
        break;
    case 4:
        Pass<Arch, 4>::run (args...);
        break;
    case 5:
        Pass<Arch, 5>::run (args...);
        break;
    default:
        Pass<Arch, 6>::run (args...);
        break;
    }
}

template <class Arch, int wave> struct Oscillator2
{
    template <typename... Args> static void run (Args&... args) noexcept
    {
        oscillator2Pass<Arch, wave> (args...);
    }
};

template <class Arch, int wave> struct Oscillator1
{
    template <typename... Args> static void run (Args&... args) noexcept
    {
        oscillator1Pass<Arch, wave> (args...);
    }
};

/** All bits in lane 0 and none in the others: the voices MONO and LEGATO visit. */
alignas (64) constexpr std::int32_t firstLaneOnly[VoiceLanes::size] = { -1 };
} // namespace kernel
} // namespace

template <class Arch, int filterType>
void Engine::renderLanesOn (const Block& b,
                            const FilterFrame& frame,
                            const float* lfoValues,
                            int count,
                            float* left,
                            float* right) noexcept
{
    using namespace quillhaven::simd;
    using namespace kernel;
    using Maths = quillhaven::FastMaths;
    using Lanes = Floats<Arch>;
    using IntLanes = Ints<Arch>;
    using MaskLanes = Masks<Arch>;
    constexpr int width = Lanes::size;
    auto& L = lanes;

    // MONO and LEGATO visit voice 0 only. Voices only stop within a call: the groups are found
    // again after a sample in which one did.
    const bool isPoly = b.voicesToVisit == numVoices;
    // Where the two sides are alike the right one's filters would repeat the left one's numbers.
    const int sides = runsLeftFiltersOnly ? 1 : 2;
    const IntLanes visit = isPoly ? IntLanes (-1) : IntLanes::load (firstLaneOnly);
    Groups<Arch> groups;
    const auto findGroups = [&]
    {
        groups.count = isPoly ? Groups<Arch>::maxCount : 1;
        groups.bits = 0;
        for (int group = 0; group < groups.count; ++group)
        {
            const MaskLanes mask = asMask (IntLanes::load (L.active + width * group) & visit);
            const int bits = mask.bits();
            groups.sounding[group] = { mask, bits == (1 << width) - 1 };
            groups.bits |= bits << (width * group);
        }
    };

    // One sample of every sounding voice, added to the sums; true where a voice stopped. Kept
    // inline: as a call it gave back most of what running the loop in here saves.
    const auto renderSample = [&](float lfo, float& sumLeft, float& sumRight)
        __attribute__ ((always_inline))
    {
        bool hasStopped = false;
        Scratch S;
        // The sounding voices whose exponentials differ from their last ones (bit i for voice i),
        // and whether all of those are inside the vector form's range.
        MaskLanes isStale[Groups<Arch>::maxCount];
        int staleBits = 0;
        bool isInRange = true;

        // Glide, fade, drift and the voice pitch, as far as the two exponentials.
        for (int group = 0; group < groups.count; ++group)
        {
            const Sounding<Arch> on = groups.sounding[group];
            if (on.mask.bits() == 0)
                continue;
            const int at = width * group;

            const Lanes target = Lanes::load (L.targetPitch + at);
            const Lanes oldPitch = Lanes::load (L.pitch + at);
            const Lanes pitch = target + (oldPitch - target) * b.glideCoef;
            keep (pitch, oldPitch, on).store (L.pitch + at);

            const Lanes oldFade = Lanes::load (L.lfoFade + at);
            const Lanes fade = select (oldFade < 1.0f, min (1.0f, oldFade + b.fadeInc), oldFade);
            keep (fade, oldFade, on).store (L.lfoFade + at);

            const IntLanes countdown = IntLanes::load (L.driftCountdown + at);
            const MaskLanes renew = on.mask & (countdown < IntLanes (2));
            keep (select (renew, IntLanes (b.driftPeriod), countdown - IntLanes (1)), countdown, on)
                .store (L.driftCountdown + at);
            Lanes driftTarget = Lanes::load (L.driftTarget + at);
            if (renew.any())
            {
                IntLanes state = IntLanes::load (L.rng + at);
                driftTarget = select (renew, bipolar (advanceRandom (state, renew)), driftTarget);
                state.store (L.rng + at);
                driftTarget.store (L.driftTarget + at);
            }
            const Lanes oldDrift = Lanes::load (L.drift + at);
            const Lanes drift = oldDrift + (driftTarget - oldDrift) * b.driftStep;
            keep (drift, oldDrift, on).store (L.drift + at);

            const Lanes lfoAmount = fade * lfo;
            lfoAmount.store (S.lfoAmount + at);
            Lanes voicePitch =
                pitch + smoothed.bend + lfoAmount * b.vibratoDepth + drift * b.driftDepth;
            if (b.hasExpression)
            {
                const Lanes oldBend = Lanes::load (L.expressionBend + at);
                const Lanes bend =
                    oldBend + (Lanes::load (L.bendTarget + at) - oldBend) * smoothCoef;
                keep (bend, oldBend, on).store (L.expressionBend + at);
                const Lanes oldOctaves = Lanes::load (L.expressionOctaves + at);
                const Lanes expressionOctaves =
                    oldOctaves + (Lanes::load (L.octavesTarget + at) - oldOctaves) * smoothCoef;
                keep (expressionOctaves, oldOctaves, on).store (L.expressionOctaves + at);
                voicePitch = voicePitch + bend;
            }
            const Lanes exponent1 = (voicePitch + b.offset1 - 69.0f) / 12.0f;
            const Lanes exponent2 = (voicePitch + b.offset2 - 69.0f) / 12.0f;
            exponent1.store (S.exponent1 + at);
            exponent2.store (S.exponent2 + at);
            const MaskLanes isSame = (exponent1 == Lanes::load (L.exponent1 + at))
                                     & (exponent2 == Lanes::load (L.exponent2 + at));
            isStale[group] = andNot (on.mask, isSame);
            staleBits |= isStale[group].bits() << at;
            // NaN is out of range too: the library call is what the plain render makes of it.
            const MaskLanes inRange = (abs (exponent1) < 128.0f) & (abs (exponent2) < 128.0f);
            isInRange = isInRange && ! andNot (isStale[group], inRange).any();
        }

        // Where half their lanes or more want new exponentials, the wider sets take them a vector
        // at a time where that gives the library's bits (LibraryExp2.h) and every argument is in
        // its plain range. With fewer, the library's calls are quicker: the vector form works on
        // every lane, and its longer chain of steps holds up the rest of the sample.
        if (width > 4 && b.isExp2Fused && __builtin_popcount (staleBits) >= width / 2 && isInRange)
        {
            for (int group = 0; group < groups.count; ++group)
                if (isStale[group].any())
                {
                    const int at = width * group;
                    if constexpr (width == 16)
                    {
                        exp2FusedWide (S.exponent1 + at, S.increment1 + at, width);
                        exp2FusedWide (S.exponent2 + at, S.increment2 + at, width);
                    }
                    else
                    {
                        // The lanes past the last voice are never read.
                        const int count = std::min (width, numVoices - at);
                        exp2Fused (S.exponent1 + at, S.increment1 + at, count);
                        exp2Fused (S.exponent2 + at, S.increment2 + at, count);
                    }
                }
        }
        else
        {
            for (int bits = staleBits; bits != 0; bits &= bits - 1)
            {
                const int i = __builtin_ctz (bits);
                S.increment1[i] = std::exp2 (S.exponent1[i]);
                S.increment2[i] = std::exp2 (S.exponent2[i]);
            }
        }

        // Shapes, increments and phases of every copy.
        for (int group = 0; group < groups.count; ++group)
        {
            const Sounding<Arch> on = groups.sounding[group];
            if (on.mask.bits() == 0)
                continue;
            const int at = width * group;

            const Lanes lfoAmount = Lanes::load (S.lfoAmount + at);
            // Fresh exponentials where they were taken, the last ones elsewhere.
            const MaskLanes stale = isStale[group];
            const Lanes power1 =
                select (stale, Lanes::load (S.increment1 + at), Lanes::load (L.power1 + at));
            const Lanes power2 =
                select (stale, Lanes::load (S.increment2 + at), Lanes::load (L.power2 + at));
            if (stale.any())
            {
                select (stale, Lanes::load (S.exponent1 + at), Lanes::load (L.exponent1 + at))
                    .store (L.exponent1 + at);
                select (stale, Lanes::load (S.exponent2 + at), Lanes::load (L.exponent2 + at))
                    .store (L.exponent2 + at);
                power1.store (L.power1 + at);
                power2.store (L.power2 + at);
            }
            const Lanes base1 = 440.0f * power1 * b.inverseSampleRate;
            const Lanes base2 = 440.0f * power2 * b.inverseSampleRate;
            base1.store (S.increment1 + at);
            const Lanes shapeMod = (0.5f * lfoAmount + 0.5f) * b.shapeModDepth;
            const Lanes shape1 = clampSafe (b.shape1 + shapeMod, 0.0f, 1.0f);
            const Lanes shape2 = clampSafe (b.shape2 + shapeMod, 0.0f, 1.0f);
            shape1.store (S.shape1 + at);
            shape2.store (S.shape2 + at);
            const Lanes auxRatio1 = 1.41f + 2.3f * shape1;
            const Lanes auxRatio2 = 1.41f + 2.3f * shape2;

            for (int k = 0; k < b.numCopies; ++k)
            {
                const Lanes inc1 = min (base1 * b.ratio[k], 0.45f);
                const Lanes inc2 = min (base2 * b.inverseRatio[k], 0.45f);
                inc1.store (S.copyIncrement1[k] + at);
                inc2.store (S.copyIncrement2[k] + at);

                const Lanes old1 = Lanes::load (L.phase1[k] + at);
                const Lanes old2 = Lanes::load (L.phase2[k] + at);
                Lanes phase1 = old1 + inc1;
                Lanes phase2 = old2 + inc2;
                const MaskLanes wrapped = phase1 >= 1.0f;
                phase1 = select (wrapped, phase1 - 1.0f, phase1);
                if (b.syncOn)
                    phase2 = select (wrapped, inc2 / inc1 * phase1, phase2);
                // Both phases stay below 1.45: one subtraction is floor's whole work.
                phase2 = lanes::wrapBelowTwo (phase2);
                keep (phase1, old1, on).store (L.phase1[k] + at);
                keep (phase2, old2, on).store (L.phase2[k] + at);

                // The auxiliary phases may step by up to 1.67 cycles.
                const Lanes oldAux1 = Lanes::load (L.aux1[k] + at);
                const Lanes oldAux2 = Lanes::load (L.aux2[k] + at);
                const Lanes aux1 = oldAux1 + inc1 * auxRatio1;
                const Lanes aux2 = oldAux2 + inc2 * auxRatio2;
                keep (aux1 - quillhaven::simd::floor (aux1), oldAux1, on).store (L.aux1[k] + at);
                keep (aux2 - quillhaven::simd::floor (aux2), oldAux2, on).store (L.aux2[k] + at);
            }
        }

        forWave<Oscillator2, Arch> (b.wave2, L, S, groups, b.numCopies, b.wavetables);
        forWave<Oscillator1, Arch> (b.wave1, L, S, groups, b.numCopies, b.gainLeft, b.gainRight,
                                    smoothed, b.wavetables);

        // Sub and noise, envelopes, cutoff, drive and filter.
        const float subLevel = smoothed.sub, noiseLevel = smoothed.noise;
        // Coefficients made for another resonance are no use to any group, sounding or not: a group
        // that sits this change out must not find them when a note wakes it.
        if (! (frame.k1 == L.filterK1 && frame.k2 == L.filterK2))
        {
            for (int at = 0; at < VoiceLanes::size; at += width)
                Lanes (std::numeric_limits<float>::quiet_NaN()).store (L.filterOctaves + at);
            L.filterK1 = frame.k1;
            L.filterK2 = frame.k2;
        }

        // Four-lane totals are kept in registers; wider groups leave each voice's share here and
        // the shares are added up below in the four-lane order.
        Lanes totalLeft = 0.0f, totalRight = 0.0f;
        alignas (64) float shareLeft[VoiceLanes::size], shareRight[VoiceLanes::size];

        for (int group = 0; group < groups.count; ++group)
        {
            const Sounding<Arch> on = groups.sounding[group];
            if (on.mask.bits() == 0)
                continue;
            const int at = width * group;

            // Sub square an octave under oscillator 1; its phase runs whether it is heard or not.
            const Lanes subInc = min (0.5f * Lanes::load (S.increment1 + at), 0.45f);
            const Lanes oldSub = Lanes::load (L.subPhase + at);
            const Lanes subPhase = lanes::wrapBelowTwo (oldSub + subInc);
            keep (subPhase, oldSub, on).store (L.subPhase + at);
            Lanes subAndNoise = 0.0f;
            if (subLevel != 0.0f)
            {
                const MaskLanes isHigh = subPhase < 0.5f;
                const Lanes fallPhase = select (isHigh, subPhase + 0.5f, subPhase - 0.5f);
                const Lanes square = select (isHigh, 1.0f, -1.0f)
                                     + lanes::polyBlep (subPhase, subInc)
                                     - lanes::polyBlep (fallPhase, subInc);
                subAndNoise = square * subLevel;
            }
            // The noise generator runs on even when the noise is not heard.
            IntLanes state = IntLanes::load (L.rng + at);
            const IntLanes drawn = advanceRandom (state, on.mask);
            state.store (L.rng + at);
            if (noiseLevel != 0.0f)
                subAndNoise = subAndNoise + bipolar (drawn) * noiseLevel * 0.7f;

            const Lanes filterLevel = stepEnvelope (L.filterEnv, at, on);
            const Lanes ampLevel = stepEnvelope (L.ampEnv, at, on);

            const Lanes lfoAmount = Lanes::load (S.lfoAmount + at);
            const Lanes pitch = Lanes::load (L.pitch + at);
            const Lanes velocity = Lanes::load (L.velocity + at);
            Lanes octaves = smoothed.cutoffLog2 + b.envOctaves * filterLevel
                            + (pitch - 60.0f) * b.keyOctaves + (velocity - 0.7f) * b.velOctaves
                            + b.lfoOctaves * lfoAmount;
            if (b.hasExpression)
                octaves = octaves + Lanes::load (L.expressionOctaves + at);

            Lanes a[3], c[3];
            if ((octaves == Lanes::load (L.filterOctaves + at)).all())
            {
                for (int n = 0; n < 3; ++n)
                {
                    a[n] = Lanes::load (L.filterA[n] + at);
                    c[n] = Lanes::load (L.filterC[n] + at);
                }
            }
            else
            {
                const Lanes cutoffHz = clampSafe (Maths::exp2 (octaves), 16.0f, b.maxCutoffHz);
                const Lanes g = Maths::tan (cutoffHz * b.piOverSampleRate);
                a[0] = 1.0f / (1.0f + g * (g + frame.k1));
                a[1] = g * a[0];
                a[2] = g * a[1];
                c[0] = 1.0f / (1.0f + g * (g + frame.k2));
                c[1] = g * c[0];
                c[2] = g * c[1];
                octaves.store (L.filterOctaves + at);
                for (int n = 0; n < 3; ++n)
                {
                    a[n].store (L.filterA[n] + at);
                    c[n].store (L.filterC[n] + at);
                }
            }

            const Lanes gain = ampLevel * (1.0f - (1.0f - velocity) * b.ampVelocity) * b.voiceGain;
            const Lanes input[2] = { Lanes::load (S.oscLeft + at) + subAndNoise,
                                     Lanes::load (S.oscRight + at) + subAndNoise };
            Lanes output[2];
            for (int ch = 0; ch < sides; ++ch)
            {
                const Lanes u = frame.twicePost * softClip (frame.halfPre * input[ch]);
                const auto [band, low] = runSvf (L.svf[ch][0] + at, L.svf[ch][1] + at, u, a, on);

                if constexpr (filterType == 0)
                    output[ch] =
                        runSvf (L.svf[2 + ch][0] + at, L.svf[2 + ch][1] + at, low, c, on).low;
                else if constexpr (filterType == 1)
                    output[ch] = low;
                else if constexpr (filterType == 2)
                    output[ch] = band * frame.bandGain;
                else
                    output[ch] = u - frame.k1 * band - low;
            }
            if (sides == 1)
                output[1] = output[0];

            const Lanes left = select (on.mask, output[0] * gain, 0.0f);
            const Lanes right = select (on.mask, output[1] * gain, 0.0f);
            if constexpr (width == 4)
            {
                totalLeft += left;
                totalRight += right;
            }
            else
            {
                left.store (shareLeft + at);
                right.store (shareRight + at);
            }

            // A voice whose amp envelope has ended is freed, as the scalar render does.
            const MaskLanes finished =
                on.mask & (IntLanes::load (L.ampEnv.stage + at) == IntLanes (Envelope::idle));
            for (int bits = finished.bits(); bits != 0; bits &= bits - 1)
            {
                hasStopped = true;
                const int i = at + __builtin_ctz (bits);
                voices[i].active = voices[i].gate = voices[i].sustained = false;
                L.active[i] = 0;
                L.ampEnv.level[i] = L.filterEnv.level[i] = 0.0f;
                L.filterEnv.stage[i] = Envelope::idle;
                for (auto& stage : L.svf)
                    stage[0][i] = stage[1][i] = 0.0f;
            }
        }

        if constexpr (width == 4)
        {
            sumLeft += quillhaven::simd::sumLanes (totalLeft);
            sumRight += quillhaven::simd::sumLanes (totalRight);
        }
        else
        {
            // Lane j of the four-lane total is voice j, then j + 4, then j + 8, each four taking
            // part where one of them sounds; the lanes then add as (0 + 2) + (1 + 3).
            float quarterLeft[4] = {}, quarterRight[4] = {};
            for (int first = 0; first < numVoices; first += 4)
            {
                if (((groups.bits >> first) & 0xf) == 0)
                    continue;
                for (int j = 0; j < 4; ++j)
                {
                    quarterLeft[j] += shareLeft[first + j];
                    quarterRight[j] += shareRight[first + j];
                }
            }
            sumLeft += (quarterLeft[0] + quarterLeft[2]) + (quarterLeft[1] + quarterLeft[3]);
            sumRight += (quarterRight[0] + quarterRight[2]) + (quarterRight[1] + quarterRight[3]);
        }
        return hasStopped;
    };

    bool isFound = false;
    for (int s = 0; s < count; ++s)
    {
        if (! isFound)
        {
            findGroups();
            isFound = true;
            // Between notes there is nothing to do, and nothing in the call can start one.
            if (groups.bits == 0)
            {
                for (; s < count; ++s)
                    left[s] = right[s] = 0.0f;
                return;
            }
        }
        float sumLeft = 0.0f, sumRight = 0.0f;
        if (renderSample (lfoValues[s], sumLeft, sumRight))
            isFound = false;

        // A blown-up filter must not reach the effects' feedback loops: cut everything.
        if (! std::isfinite (sumLeft) || ! std::isfinite (sumRight))
        {
            releaseVoices (true);
            sumLeft = sumRight = 0.0f;
            isFound = false;
        }
        left[s] = sumLeft;
        right[s] = sumRight;
    }
}

} // namespace orvane

/** The four filter types of one instruction set: `template` in the file that compiles them,
    `extern template` where they are called but must not be compiled. */
#define ORVANE_LANE_RENDER_FOR(Arch, ...)                                                          \
    __VA_ARGS__ template void orvane::Engine::renderLanesOn<Arch, 0> (                             \
        const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;             \
    __VA_ARGS__ template void orvane::Engine::renderLanesOn<Arch, 1> (                             \
        const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;             \
    __VA_ARGS__ template void orvane::Engine::renderLanesOn<Arch, 2> (                             \
        const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;             \
    __VA_ARGS__ template void orvane::Engine::renderLanesOn<Arch, 3> (                             \
        const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;
