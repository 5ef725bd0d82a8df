#include "effects/quillhaven/Spring.h"

#include "effects/quillhaven/AllPassChains.h"
#include "effects/quillhaven/Clamp.h"
#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/OnePole.h"

#include <algorithm>
#include <cmath>

namespace quillhaven::reverb
{

namespace
{

constexpr float kLineSeconds = 0.06f;
constexpr float kTapSeconds[2] = { 0.0371f, 0.0433f }; // unequal so the sides never lock
constexpr float kLoopSeconds = 0.04f;
constexpr float kAllPassCoefficient = 0.62f;
constexpr float kInputHighPassHz = 280.0f;
constexpr float kLfoHz = 0.9f;
constexpr float kWobbleSeconds = 0.0006f;
constexpr float kLfoOffsetCycles = 0.37f;
constexpr float kEarlyTapRatio = 0.33f;

} // namespace

void Spring::prepare (float sampleRate, float tapSeconds)
{
    line.assign ((size_t) (kLineSeconds * sampleRate) + 4, 0.0f);
    tapLength = tapSeconds * sampleRate;
    clear();
}

void Spring::clear() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    write = 0;
    std::fill (std::begin (allPass), std::end (allPass), 0.0f);
    inputMemory = toneA = toneB = feedback = 0.0f;
}

void SpringTank::prepare (float newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    for (int k = 0; k < 2; ++k)
        springs[k].prepare (sampleRate, kTapSeconds[k]);
    flushCountdown = kFlushInterval;
}

float SpringTank::loopGain (float decaySeconds, bool freeze) noexcept
{
    if (freeze)
        return 0.97f;
    const float t60 = clampSafe (decaySeconds, 0.2f, 20.0f);
    return std::clamp (std::pow (0.001f, kLoopSeconds / t60), 0.55f, 0.97f);
}

template <class Maths>
void SpringTank::process (
    float* workL, float* workR, int n, float decaySeconds, float tone, bool freeze) noexcept
{
    Spring& s0 = springs[0];
    Spring& s1 = springs[1];
    const int length = (int) s0.line.size();
    if (length < 8 || (int) s1.line.size() != length)
        return;

    const float sr = sampleRate;
    const float gs = loopGain (decaySeconds, freeze);
    const float t = clampSafe (tone, 0.0f, 1.0f);
    const float loopStep = stepForCorner (1800.0f * std::pow (3.0f, t), sr);
    const float outStep = stepForCorner (2500.0f * std::pow (2.6f, t), sr);
    const float inStep = stepForCorner (kInputHighPassHz, sr);

    if (! isReady)
    {
        s0.clear();
        s1.clear();
        isReady = true;
    }

    const float maxDelay = (float) (length - 4);
    const float wobble = kWobbleSeconds * sr;
    const float lfoInc = kLfoHz / sr;
    const float early0 = clampSafe (kEarlyTapRatio * s0.tapLength, 1.0f, maxDelay);
    const float early1 = clampSafe (kEarlyTapRatio * s1.tapLength, 1.0f, maxDelay);
    float* const line0 = s0.line.data();
    float* const line1 = s1.line.data();

    for (int i = 0; i < n; ++i)
    {
        lfoPhase += lfoInc;
        if (lfoPhase >= 1.0f)
            lfoPhase -= 1.0f;

        const float x0 = workL[i], x1 = workR[i];

        s0.inputMemory += (x0 - s0.inputMemory) * inStep;
        s1.inputMemory += (x1 - s1.inputMemory) * inStep;
        float v0 = 0.6f * (x0 - s0.inputMemory) + s0.feedback;
        float v1 = 0.6f * (x1 - s1.inputMemory) + s1.feedback;

        // The chirp of a real spring comes from its dispersion: high frequencies travel faster.
        // Both chains run in one loop so their two dependency chains can overlap.
        for (int k = 0; k < Spring::kAllPasses; ++k)
        {
            const float y0 = s0.allPass[k] - kAllPassCoefficient * v0;
            s0.allPass[k] = v0 + kAllPassCoefficient * y0;
            v0 = y0;
            const float y1 = s1.allPass[k] - kAllPassCoefficient * v1;
            s1.allPass[k] = v1 + kAllPassCoefficient * y1;
            v1 = y1;
        }

        line0[s0.write] = flushTiny (v0);
        if (++s0.write == length)
            s0.write = 0;
        line1[s1.write] = flushTiny (v1);
        if (++s1.write == length)
            s1.write = 0;

        alignas (16) float wobbles[4];
        Maths::sinCycles (simd::Float4::lanes (lfoPhase, lfoPhase + kLfoOffsetCycles, 0.0f, 0.0f))
            .store (wobbles);
        const float main0 = clampSafe (s0.tapLength + wobble * wobbles[0], 1.0f, maxDelay);
        const float main1 = clampSafe (s1.tapLength + wobble * wobbles[1], 1.0f, maxDelay);

        const float tap0 = readCubic (line0, length, s0.write, main0);
        const float tap1 = readCubic (line1, length, s1.write, main1);
        const float y0 = tap0 + 0.35f * readCubic (line0, length, s0.write, early0);
        const float y1 = tap1 + 0.35f * readCubic (line1, length, s1.write, early1);

        s0.toneA += (tap0 - s0.toneA) * loopStep;
        s0.toneB += (y0 - s0.toneB) * outStep;
        s1.toneA += (tap1 - s1.toneA) * loopStep;
        s1.toneB += (y1 - s1.toneB) * outStep;

        // tanh on the way back keeps even the frozen loop bounded for any input.
        alignas (16) float feedback[4];
        Maths::tanh (simd::Float4::lanes (gs * s0.toneA, gs * s1.toneA, 0.0f, 0.0f))
            .store (feedback);
        s0.feedback = feedback[0];
        s1.feedback = feedback[1];

        workL[i] = x0 + 1.4f * s0.toneB;
        workR[i] = x1 + 1.4f * s1.toneB;

        if (isFlushDue (flushCountdown))
            for (Spring* s : { &s0, &s1 })
            {
                for (float& memory : s->allPass)
                    memory = flushTiny (memory);
                s->inputMemory = flushTiny (s->inputMemory);
                s->toneA = flushTiny (s->toneA);
                s->toneB = flushTiny (s->toneB);
                s->feedback = flushTiny (s->feedback);
            }
    }
}

/*  processVector computes what process does, in stretches of up to kMaxChainBlock samples and in
    another order. Within a stretch nothing that the springs write to their lines is read back:
    the nearest read (the early tap) lies hundreds of samples behind the write, and the stretch is
    kept shorter than that. So the taps, tone filters and feedback of the whole stretch come
    first, from what the lines held before it; the feedback of each sample then joins the next
    sample's input, and only then do the dispersion chains, the slow part, take the stretch at
    once (AllPassChains.h), after which their outputs are written to the lines. A stretch also ends
    where the memories are due for their sweep, so the sweeps fall on the same samples as in
    process. */
template <class Maths>
void SpringTank::processVector (
    float* workL, float* workR, int n, float decaySeconds, float tone, bool freeze) noexcept
{
    Spring& s0 = springs[0];
    Spring& s1 = springs[1];
    const int length = (int) s0.line.size();
    if (length < 8 || (int) s1.line.size() != length)
        return;

    const float sr = sampleRate;
    const float maxDelay = (float) (length - 4);
    const float wobble = kWobbleSeconds * sr;
    const float early0 = clampSafe (kEarlyTapRatio * s0.tapLength, 1.0f, maxDelay);
    const float early1 = clampSafe (kEarlyTapRatio * s1.tapLength, 1.0f, maxDelay);

    // A read at a delay of d samples touches the line no nearer than (int) d - 2 behind the
    // write; the main taps swing by the wobble (with a sample to spare for the sine's rounding).
    const float nearestMain =
        std::min ({ s0.tapLength - wobble - 1.0f, s1.tapLength - wobble - 1.0f, maxDelay });
    const int nearest = (int) std::max (0.0f, std::min ({ nearestMain, early0, early1 })) - 2;
    const int stretchLimit = std::min (kMaxChainBlock, nearest - 1);
    if (stretchLimit < 1)
    {
        process<Maths> (workL, workR, n, decaySeconds, tone, freeze);
        return;
    }

    const float gs = loopGain (decaySeconds, freeze);
    const float t = clampSafe (tone, 0.0f, 1.0f);
    const float loopStep = stepForCorner (1800.0f * std::pow (3.0f, t), sr);
    const float outStep = stepForCorner (2500.0f * std::pow (2.6f, t), sr);
    const float inStep = stepForCorner (kInputHighPassHz, sr);

    if (! isReady)
    {
        s0.clear();
        s1.clear();
        isReady = true;
    }

    const float lfoInc = kLfoHz / sr;
    float* const line0 = s0.line.data();
    float* const line1 = s1.line.data();
    const AllPassChains chains = allPassChainsFor (simd::activePath());

    // Pairs (spring 0, spring 1) per sample, so four lanes take two samples, as process takes
    // one sample's pair in the first two lanes.
    alignas (16) float phases[2 * kMaxChainBlock], wobbles[2 * kMaxChainBlock];
    alignas (16) float loopInputs[2 * kMaxChainBlock], feedbacks[2 * kMaxChainBlock];
    alignas (16) float chain0[kMaxChainBlock], chain1[kMaxChainBlock];

    for (int start = 0; start < n;)
    {
        const int count = std::min ({ n - start, stretchLimit, std::max (flushCountdown, 1) });
        float* const x0 = workL + start;
        float* const x1 = workR + start;

        for (int i = 0; i < count; ++i)
        {
            lfoPhase += lfoInc;
            if (lfoPhase >= 1.0f)
                lfoPhase -= 1.0f;
            phases[2 * i] = lfoPhase;
            phases[2 * i + 1] = lfoPhase + kLfoOffsetCycles;
        }
        simd::clearTail (phases, 2 * count);
        for (int i = 0; i < 2 * count; i += 4)
            Maths::sinCycles (simd::Float4::load (phases + i)).store (wobbles + i);

        // The input stage; the feedback is added once it is known.
        for (int i = 0; i < count; ++i)
        {
            s0.inputMemory += (x0[i] - s0.inputMemory) * inStep;
            s1.inputMemory += (x1[i] - s1.inputMemory) * inStep;
            chain0[i] = 0.6f * (x0[i] - s0.inputMemory);
            chain1[i] = 0.6f * (x1[i] - s1.inputMemory);
        }

        // Taps and tone filters, sample i reading the line as it stands after its own write.
        int w0 = s0.write, w1 = s1.write;
        for (int i = 0; i < count; ++i)
        {
            if (++w0 == length)
                w0 = 0;
            if (++w1 == length)
                w1 = 0;
            const float main0 = clampSafe (s0.tapLength + wobble * wobbles[2 * i], 1.0f, maxDelay);
            const float main1 =
                clampSafe (s1.tapLength + wobble * wobbles[2 * i + 1], 1.0f, maxDelay);

            const float tap0 = readCubic (line0, length, w0, main0);
            const float tap1 = readCubic (line1, length, w1, main1);
            const float y0 = tap0 + 0.35f * readCubic (line0, length, w0, early0);
            const float y1 = tap1 + 0.35f * readCubic (line1, length, w1, early1);

            s0.toneA += (tap0 - s0.toneA) * loopStep;
            s0.toneB += (y0 - s0.toneB) * outStep;
            s1.toneA += (tap1 - s1.toneA) * loopStep;
            s1.toneB += (y1 - s1.toneB) * outStep;
            loopInputs[2 * i] = gs * s0.toneA;
            loopInputs[2 * i + 1] = gs * s1.toneA;

            x0[i] = x0[i] + 1.4f * s0.toneB;
            x1[i] = x1[i] + 1.4f * s1.toneB;
        }

        // tanh on the way back keeps even the frozen loop bounded for any input.
        simd::clearTail (loopInputs, 2 * count);
        for (int i = 0; i < 2 * count; i += 4)
            Maths::tanh (simd::Float4::load (loopInputs + i)).store (feedbacks + i);
        for (int i = 0; i < count; ++i)
        {
            chain0[i] = chain0[i] + s0.feedback;
            chain1[i] = chain1[i] + s1.feedback;
            s0.feedback = feedbacks[2 * i];
            s1.feedback = feedbacks[2 * i + 1];
        }

        // The chirp of a real spring comes from its dispersion: high frequencies travel faster.
        chains (s0.allPass, s1.allPass, chain0, chain1, count);
        for (int i = 0; i < count; ++i)
        {
            line0[s0.write] = flushTiny (chain0[i]);
            if (++s0.write == length)
                s0.write = 0;
            line1[s1.write] = flushTiny (chain1[i]);
            if (++s1.write == length)
                s1.write = 0;
        }

        flushCountdown -= count;
        if (flushCountdown <= 0)
        {
            flushCountdown = kFlushInterval;
            for (Spring* s : { &s0, &s1 })
            {
                for (float& memory : s->allPass)
                    memory = flushTiny (memory);
                s->inputMemory = flushTiny (s->inputMemory);
                s->toneA = flushTiny (s->toneA);
                s->toneB = flushTiny (s->toneB);
                s->feedback = flushTiny (s->feedback);
            }
        }
        start += count;
    }
}

template void SpringTank::process<FastMaths> (float*, float*, int, float, float, bool) noexcept;
template void SpringTank::process<PlainMaths> (float*, float*, int, float, float, bool) noexcept;
template void
SpringTank::processVector<FastMaths> (float*, float*, int, float, float, bool) noexcept;
template void
SpringTank::processVector<PlainMaths> (float*, float*, int, float, float, bool) noexcept;

} // namespace quillhaven::reverb
