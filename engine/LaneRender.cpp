#include "common/SoftClip.h"
#include "engine/Engine.h"
#include "engine/EngineBlock.h"
#include "engine/WaveformLanes.h"

#include <cmath>

/*  The voices four at a time: voice i is lane i % 4 of group i / 4. Each step is the scalar voice
    render's (Engine::renderVoice) on four lanes, with the same operations in the same order, so a
    lane follows its voice bit for bit; only the filter's exponential and tangent and the
    waveforms' sines come from FastMaths. Lanes of idle voices are computed along with the rest
    and thrown away: nothing is stored for them, so they resume exactly where they stopped when a
    note wakes them.

    A sample runs in passes over the groups (pitch, phases, oscillator 2, oscillator 1, the rest),
    handing values on through the lanes' scratch arrays. That way each wave family is a separate
    loop with its waveform inlined, and the two calls into the C library per voice sit together
    between passes instead of in the middle of the vector code.

    Those two calls are the exponentials that set the oscillator increments. Unlike everything
    else here their results are summed into the phases sample after sample, so a difference of one
    ulp would walk the oscillators away from the plain render over seconds; taking the same
    function keeps the phases identical. */

namespace orvane
{

namespace
{
using quillhaven::simd::Float4;
using quillhaven::simd::Int4;
using quillhaven::simd::Mask4;
using quillhaven::simd::select;

/** Which lanes of a group sound in this sample, and whether all four do. */
struct Sounding
{
    Mask4 mask;
    bool all;
};

/** Which voices of each group sound in this sample. */
struct Groups
{
    int count;                                ///< groups visited
    Sounding sounding[VoiceLanes::numGroups]; ///< per group
    int bits;                                 ///< bit i for voice i
};

/** next where the voice sounds, the old value where it does not. */
inline Float4 keep (Float4 next, Float4 old, Sounding sounding) noexcept
{
    return sounding.all ? next : select (sounding.mask, next, old);
}

inline Int4 keep (Int4 next, Int4 old, Sounding sounding) noexcept
{
    return sounding.all ? next : select (sounding.mask, next, old);
}

/** nextBipolar's state step on four lanes; the states advance only where `advance` is set.
    Returns the new states, whether they were kept or not. */
inline Int4 advanceRandom (Int4& state, Mask4 advance) noexcept
{
    using namespace quillhaven::simd;
    Int4 x = state;
    x = x ^ shiftLeft<13> (x);
    x = x ^ shiftRight<17> (x);
    x = x ^ shiftLeft<5> (x);
    state = select (advance, x, state);
    return x;
}

/** nextBipolar's mapping of a state to -1..1. */
inline Float4 bipolar (Int4 state) noexcept
{
    return quillhaven::simd::unsignedToFloat (state) * 4.6566128730773926e-10f - 1.0f;
}

/** clampSafe on four lanes: NaN goes to lo. */
inline Float4 clampSafe (Float4 x, float lo, float hi) noexcept
{
    return select (x > lo, select (x < hi, x, hi), lo);
}

/** Envelope::step on four lanes. */
inline Float4 stepEnvelope (VoiceLanes::EnvelopeLanes& e, int at, Sounding sounding) noexcept
{
    using namespace quillhaven::simd;
    const Float4 level = Float4::load (e.level + at);
    const Int4 stage = Int4::load (e.stage + at);
    const Float4 sustain = Float4::load (e.sustain + at);

    const Mask4 isAttack = stage == Int4 (Envelope::attack);
    const Mask4 isDecay = stage == Int4 (Envelope::decay);
    const Mask4 isSustain = stage == Int4 (Envelope::sustaining);
    const Mask4 isRelease = stage == Int4 (Envelope::release);

    Float4 next = level;
    Int4 nextStage = stage;

    if (isSustain.any())
        next = select (isSustain, level + (sustain - level) * 0.002f, next);

    if (isAttack.any())
    {
        const Float4 rising =
            level * Float4::load (e.attackCoef + at) + Float4::load (e.attackStep + at);
        const Mask4 isTop = isAttack & (rising >= 1.0f);
        next = select (isAttack, select (isTop, 1.0f, rising), next);
        nextStage = select (isTop, Int4 (Envelope::decay), nextStage);
    }

    if (isDecay.any())
    {
        const Float4 coef = Float4::load (e.decayCoef + at);
        const Float4 falling = coef * level + (1.0f - coef) * (sustain - 0.0001f);
        const Mask4 isDown = isDecay & (falling <= sustain);
        next = select (isDecay, select (isDown, sustain, falling), next);
        nextStage = select (isDown, Int4 (Envelope::sustaining), nextStage);
    }

    if (isRelease.any())
    {
        const Float4 coef = Float4::load (e.releaseCoef + at);
        const Float4 falling = coef * level + (1.0f - coef) * -0.0001f;
        const Mask4 isDone = isRelease & (falling <= 0.0f);
        next = select (isRelease, select (isDone, 0.0f, falling), next);
        nextStage = select (isDone, Int4 (Envelope::idle), nextStage);
    }

    keep (next, level, sounding).store (e.level + at);
    keep (nextStage, stage, sounding).store (e.stage + at);
    return next;
}

/** One pass of the trapezoidal state-variable filter on four lanes. */
struct BandLow
{
    Float4 band, low;
};

inline BandLow
runSvf (float* ic1, float* ic2, Float4 u, const Float4* a, Sounding sounding) noexcept
{
    const Float4 s0 = Float4::load (ic1), s1 = Float4::load (ic2);
    const Float4 d = u - s1;
    const Float4 band = a[0] * s0 + a[1] * d;
    const Float4 low = s1 + a[1] * s0 + a[2] * d;
    keep (2.0f * band - s0, s0, sounding).store (ic1);
    keep (2.0f * low - s1, s1, sounding).store (ic2);
    return { band, low };
}

/** Oscillator 2 of every copy, into the lanes' scratch. */
template <int wave>
void oscillator2Pass (VoiceLanes& L, const Groups& groups, int numCopies) noexcept
{
    for (int group = 0; group < groups.count; ++group)
    {
        if (groups.sounding[group].mask.bits() == 0)
            continue;
        const int at = 4 * group;
        const Float4 shape = Float4::load (L.shape2 + at);
        if constexpr (wave >= 6)
        {
            // The frames follow the shape alone: once for all copies.
            const auto frames = lanes::wavetableFrames (shape);
            for (int k = 0; k < numCopies; ++k)
                lanes::wavetable (Float4::load (L.phase2[k] + at),
                                  Float4::load (L.copyIncrement2[k] + at), frames)
                    .store (L.oscillator2[k] + at);
            continue;
        }
        for (int k = 0; k < numCopies; ++k)
            lanes::waveform<wave> (Float4::load (L.phase2[k] + at),
                                   Float4::load (L.copyIncrement2[k] + at), shape,
                                   Float4::load (L.aux2[k] + at))
                .store (L.oscillator2[k] + at);
    }
}

/** Oscillator 1 of every copy, phase-modulated by oscillator 2, and the mix of both into the
    stereo oscillator sums. */
template <int wave>
void oscillator1Pass (VoiceLanes& L,
                      const Groups& groups,
                      int numCopies,
                      const float* gainLeft,
                      const float* gainRight,
                      const Engine::Smoothed& smoothed) noexcept
{
    const Float4 level1 = smoothed.level1, level2 = smoothed.level2, ring = smoothed.ring;
    const bool isPhaseModulated = smoothed.fm > 0.0005f;
    const Float4 fmDepth = smoothed.fm * 0.9f;

    for (int group = 0; group < groups.count; ++group)
    {
        if (groups.sounding[group].mask.bits() == 0)
            continue;
        const int at = 4 * group;
        const Float4 shape = Float4::load (L.shape1 + at);
        // The WAVE frames follow the shape alone: once for all copies.
        lanes::WaveFrames frames{};
        if constexpr (wave >= 6)
            frames = lanes::wavetableFrames (shape);
        Float4 oscLeft = 0.0f, oscRight = 0.0f;
        for (int k = 0; k < numCopies; ++k)
        {
            const Float4 o2 = Float4::load (L.oscillator2[k] + at);
            const Float4 phase1 = Float4::load (L.phase1[k] + at);
            // Phase modulation reads oscillator 1 at an offset that can reach past either end.
            const Float4 readPhase =
                isPhaseModulated
                    ? [&]
                {
                    const Float4 x = phase1 + fmDepth * o2;
                    return x - quillhaven::simd::floor (x);
                }()
                    : phase1;
            const Float4 inc = Float4::load (L.copyIncrement1[k] + at);
            Float4 o1;
            if constexpr (wave >= 6)
                o1 = lanes::wavetable (readPhase, inc, frames);
            else
                o1 = lanes::waveform<wave> (readPhase, inc, shape, Float4::load (L.aux1[k] + at));
            const Float4 mix = o1 * level1 + o2 * level2 + o1 * o2 * ring;
            oscLeft += mix * gainLeft[k];
            oscRight += mix * gainRight[k];
        }
        oscLeft.store (L.oscLeft + at);
        oscRight.store (L.oscRight + at);
    }
}

template <template <int> class Pass, typename... Args>
void forWave (int wave, Args&&... args) noexcept
{
    switch (wave)
    {
    case 0:
        Pass<0>::run (args...);
        break;
    case 1:
        Pass<1>::run (args...);
        break;
    case 2:
        Pass<2>::run (args...);
        break;
    case 3:
        Pass<3>::run (args...);
        break;
    case 4:
        Pass<4>::run (args...);
        break;
    case 5:
        Pass<5>::run (args...);
        break;
    default:
        Pass<6>::run (args...);
        break;
    }
}

template <int wave> struct Oscillator2
{
    static void run (VoiceLanes& L, const Groups& groups, int numCopies) noexcept
    {
        oscillator2Pass<wave> (L, groups, numCopies);
    }
};

template <int wave> struct Oscillator1
{
    static void run (VoiceLanes& L,
                     const Groups& groups,
                     int numCopies,
                     const float* gainLeft,
                     const float* gainRight,
                     const Engine::Smoothed& smoothed) noexcept
    {
        oscillator1Pass<wave> (L, groups, numCopies, gainLeft, gainRight, smoothed);
    }
};
} // namespace

template <int filterType>
void Engine::renderLanes (const Block& b,
                          const FilterFrame& frame,
                          float& sumLeft,
                          float& sumRight) noexcept
{
    using namespace quillhaven::simd;
    using Maths = quillhaven::FastMaths;
    auto& L = lanes;

    // Between notes there is nothing to do: one look at all twelve.
    const Int4 anyActive =
        (Int4::load (L.active) | Int4::load (L.active + 4)) | Int4::load (L.active + 8);
    if (! asMask (anyActive).any())
        return;

    // MONO and LEGATO visit voice 0 only.
    const bool isPoly = b.voicesToVisit == numVoices;
    Groups groups;
    groups.count = isPoly ? VoiceLanes::numGroups : 1;
    groups.bits = 0;
    const Int4 visit = isPoly ? Int4 (-1) : Int4::lanes (-1, 0, 0, 0);
    for (int group = 0; group < groups.count; ++group)
    {
        const Mask4 mask = asMask (Int4::load (L.active + 4 * group) & visit);
        const int bits = mask.bits();
        groups.sounding[group] = { mask, bits == 0xf };
        groups.bits |= bits << (4 * group);
    }
    if (groups.bits == 0)
        return;

    // Glide, fade, drift and the voice pitch, as far as the two exponentials.
    for (int group = 0; group < groups.count; ++group)
    {
        const Sounding on = groups.sounding[group];
        if (on.mask.bits() == 0)
            continue;
        const int at = 4 * group;

        const Float4 target = Float4::load (L.targetPitch + at);
        const Float4 oldPitch = Float4::load (L.pitch + at);
        const Float4 pitch = target + (oldPitch - target) * b.glideCoef;
        keep (pitch, oldPitch, on).store (L.pitch + at);

        const Float4 oldFade = Float4::load (L.lfoFade + at);
        const Float4 fade = select (oldFade < 1.0f, min (1.0f, oldFade + b.fadeInc), oldFade);
        keep (fade, oldFade, on).store (L.lfoFade + at);

        const Int4 countdown = Int4::load (L.driftCountdown + at);
        const Mask4 renew = on.mask & (countdown < Int4 (2));
        keep (select (renew, Int4 (b.driftPeriod), countdown - Int4 (1)), countdown, on)
            .store (L.driftCountdown + at);
        Float4 driftTarget = Float4::load (L.driftTarget + at);
        if (renew.any())
        {
            Int4 state = Int4::load (L.rng + at);
            driftTarget = select (renew, bipolar (advanceRandom (state, renew)), driftTarget);
            state.store (L.rng + at);
            driftTarget.store (L.driftTarget + at);
        }
        const Float4 oldDrift = Float4::load (L.drift + at);
        const Float4 drift = oldDrift + (driftTarget - oldDrift) * b.driftStep;
        keep (drift, oldDrift, on).store (L.drift + at);

        const Float4 lfoAmount = fade * lfoValue;
        lfoAmount.store (L.lfoAmount + at);
        Float4 voicePitch =
            pitch + smoothed.bend + lfoAmount * b.vibratoDepth + drift * b.driftDepth;
        if (b.hasExpression)
        {
            const Float4 oldBend = Float4::load (L.expressionBend + at);
            const Float4 bend =
                oldBend + (Float4::load (L.bendTarget + at) - oldBend) * smoothCoef;
            keep (bend, oldBend, on).store (L.expressionBend + at);
            const Float4 oldOctaves = Float4::load (L.expressionOctaves + at);
            const Float4 expressionOctaves =
                oldOctaves + (Float4::load (L.octavesTarget + at) - oldOctaves) * smoothCoef;
            keep (expressionOctaves, oldOctaves, on).store (L.expressionOctaves + at);
            voicePitch = voicePitch + bend;
        }
        ((voicePitch + b.offset1 - 69.0f) / 12.0f).store (L.increment1 + at);
        ((voicePitch + b.offset2 - 69.0f) / 12.0f).store (L.increment2 + at);
    }

    for (int bits = groups.bits; bits != 0; bits &= bits - 1)
    {
        const int i = __builtin_ctz (bits);
        L.increment1[i] = std::exp2 (L.increment1[i]);
        L.increment2[i] = std::exp2 (L.increment2[i]);
    }

    // Shapes, increments and phases of every copy.
    for (int group = 0; group < groups.count; ++group)
    {
        const Sounding on = groups.sounding[group];
        if (on.mask.bits() == 0)
            continue;
        const int at = 4 * group;

        const Float4 lfoAmount = Float4::load (L.lfoAmount + at);
        const Float4 base1 = 440.0f * Float4::load (L.increment1 + at) * b.inverseSampleRate;
        const Float4 base2 = 440.0f * Float4::load (L.increment2 + at) * b.inverseSampleRate;
        base1.store (L.increment1 + at);
        const Float4 shapeMod = (0.5f * lfoAmount + 0.5f) * b.shapeModDepth;
        const Float4 shape1 = clampSafe (b.shape1 + shapeMod, 0.0f, 1.0f);
        const Float4 shape2 = clampSafe (b.shape2 + shapeMod, 0.0f, 1.0f);
        shape1.store (L.shape1 + at);
        shape2.store (L.shape2 + at);
        const Float4 auxRatio1 = 1.41f + 2.3f * shape1;
        const Float4 auxRatio2 = 1.41f + 2.3f * shape2;

        for (int k = 0; k < b.numCopies; ++k)
        {
            const Float4 inc1 = min (base1 * b.ratio[k], 0.45f);
            const Float4 inc2 = min (base2 * b.inverseRatio[k], 0.45f);
            inc1.store (L.copyIncrement1[k] + at);
            inc2.store (L.copyIncrement2[k] + at);

            const Float4 old1 = Float4::load (L.phase1[k] + at);
            const Float4 old2 = Float4::load (L.phase2[k] + at);
            Float4 phase1 = old1 + inc1;
            Float4 phase2 = old2 + inc2;
            const Mask4 wrapped = phase1 >= 1.0f;
            phase1 = select (wrapped, phase1 - 1.0f, phase1);
            if (b.syncOn)
                phase2 = select (wrapped, inc2 / inc1 * phase1, phase2);
            // Both phases stay below 1.45: one subtraction is floor's whole work.
            phase2 = lanes::wrapBelowTwo (phase2);
            keep (phase1, old1, on).store (L.phase1[k] + at);
            keep (phase2, old2, on).store (L.phase2[k] + at);

            // The auxiliary phases may step by up to 1.67 cycles.
            const Float4 oldAux1 = Float4::load (L.aux1[k] + at);
            const Float4 oldAux2 = Float4::load (L.aux2[k] + at);
            const Float4 aux1 = oldAux1 + inc1 * auxRatio1;
            const Float4 aux2 = oldAux2 + inc2 * auxRatio2;
            keep (aux1 - quillhaven::simd::floor (aux1), oldAux1, on).store (L.aux1[k] + at);
            keep (aux2 - quillhaven::simd::floor (aux2), oldAux2, on).store (L.aux2[k] + at);
        }
    }

    forWave<Oscillator2> (b.wave2, L, groups, b.numCopies);
    forWave<Oscillator1> (b.wave1, L, groups, b.numCopies, b.gainLeft, b.gainRight, smoothed);

    // Sub and noise, envelopes, cutoff, drive and filter.
    const float subLevel = smoothed.sub, noiseLevel = smoothed.noise;
    const bool isCacheValid = frame.k1 == L.filterK1 && frame.k2 == L.filterK2;
    L.filterK1 = frame.k1;
    L.filterK2 = frame.k2;

    Float4 totalLeft = 0.0f, totalRight = 0.0f;
    for (int group = 0; group < groups.count; ++group)
    {
        const Sounding on = groups.sounding[group];
        if (on.mask.bits() == 0)
            continue;
        const int at = 4 * group;

        // Sub square an octave under oscillator 1; its phase runs whether it is heard or not.
        const Float4 subInc = min (0.5f * Float4::load (L.increment1 + at), 0.45f);
        const Float4 oldSub = Float4::load (L.subPhase + at);
        const Float4 subPhase = lanes::wrapBelowTwo (oldSub + subInc);
        keep (subPhase, oldSub, on).store (L.subPhase + at);
        Float4 subAndNoise = 0.0f;
        if (subLevel != 0.0f)
        {
            const Mask4 isHigh = subPhase < 0.5f;
            const Float4 fallPhase = select (isHigh, subPhase + 0.5f, subPhase - 0.5f);
            const Float4 square = select (isHigh, 1.0f, -1.0f) + lanes::polyBlep (subPhase, subInc)
                                  - lanes::polyBlep (fallPhase, subInc);
            subAndNoise = square * subLevel;
        }
        // The noise generator runs on even when the noise is not heard.
        Int4 state = Int4::load (L.rng + at);
        const Int4 drawn = advanceRandom (state, on.mask);
        state.store (L.rng + at);
        if (noiseLevel != 0.0f)
            subAndNoise = subAndNoise + bipolar (drawn) * noiseLevel * 0.7f;

        const Float4 filterLevel = stepEnvelope (L.filterEnv, at, on);
        const Float4 ampLevel = stepEnvelope (L.ampEnv, at, on);

        const Float4 lfoAmount = Float4::load (L.lfoAmount + at);
        const Float4 pitch = Float4::load (L.pitch + at);
        const Float4 velocity = Float4::load (L.velocity + at);
        Float4 octaves = smoothed.cutoffLog2 + b.envOctaves * filterLevel
                         + (pitch - 60.0f) * b.keyOctaves + (velocity - 0.7f) * b.velOctaves
                         + b.lfoOctaves * lfoAmount;
        if (b.hasExpression)
            octaves = octaves + Float4::load (L.expressionOctaves + at);

        Float4 a[3], c[3];
        if (isCacheValid && (octaves == Float4::load (L.filterOctaves + at)).all())
        {
            for (int n = 0; n < 3; ++n)
            {
                a[n] = Float4::load (L.filterA[n] + at);
                c[n] = Float4::load (L.filterC[n] + at);
            }
        }
        else
        {
            const Float4 cutoffHz = clampSafe (Maths::exp2 (octaves), 16.0f, b.maxCutoffHz);
            const Float4 g = Maths::tan (cutoffHz * b.piOverSampleRate);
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

        const Float4 gain = ampLevel * (1.0f - (1.0f - velocity) * b.ampVelocity) * b.voiceGain;
        const Float4 input[2] = { Float4::load (L.oscLeft + at) + subAndNoise,
                                  Float4::load (L.oscRight + at) + subAndNoise };
        Float4 output[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const Float4 u = frame.twicePost * softClip (frame.halfPre * input[ch]);
            const auto [band, low] = runSvf (L.svf[ch][0] + at, L.svf[ch][1] + at, u, a, on);

            if constexpr (filterType == 0)
                output[ch] = runSvf (L.svf[2 + ch][0] + at, L.svf[2 + ch][1] + at, low, c, on).low;
            else if constexpr (filterType == 1)
                output[ch] = low;
            else if constexpr (filterType == 2)
                output[ch] = band * frame.bandGain;
            else
                output[ch] = u - frame.k1 * band - low;
        }

        totalLeft += select (on.mask, output[0] * gain, 0.0f);
        totalRight += select (on.mask, output[1] * gain, 0.0f);

        // A voice whose amp envelope has ended is freed, as the scalar render does.
        const Mask4 finished =
            on.mask & (Int4::load (L.ampEnv.stage + at) == Int4 (Envelope::idle));
        if (const int bits = finished.bits(); bits != 0)
            for (int lane = 0; lane < 4; ++lane)
                if ((bits >> lane) & 1)
                {
                    const int i = at + lane;
                    voices[i].active = voices[i].gate = voices[i].sustained = false;
                    L.active[i] = 0;
                    L.ampEnv.level[i] = L.filterEnv.level[i] = 0.0f;
                    L.filterEnv.stage[i] = Envelope::idle;
                    for (auto& stage : L.svf)
                        stage[0][i] = stage[1][i] = 0.0f;
                }
    }

    sumLeft += quillhaven::simd::sumLanes (totalLeft);
    sumRight += quillhaven::simd::sumLanes (totalRight);
}

template void Engine::renderLanes<0> (const Block&, const FilterFrame&, float&, float&) noexcept;
template void Engine::renderLanes<1> (const Block&, const FilterFrame&, float&, float&) noexcept;
template void Engine::renderLanes<2> (const Block&, const FilterFrame&, float&, float&) noexcept;
template void Engine::renderLanes<3> (const Block&, const FilterFrame&, float&, float&) noexcept;

} // namespace orvane
