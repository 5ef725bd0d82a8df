#include "effects/Ensemble.h"

#include "common/SoftClip.h"
#include "effects/DelayTap.h"
#include "effects/EnsemblePassesKernel.h"
#include "effects/quillhaven/Flush.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <type_traits>

namespace orvane
{

namespace
{
constexpr float pi = std::numbers::pi_v<float>;

constexpr float lineSeconds = 0.05f; // four times the longest chorus delay of 12.18 ms

// Only the "minus one" is ever needed at real rates; floor and the negative branch keep the
// phase in 0..1 if the engine is ever handed a silly rate, so sin() never loses precision.
float advancePhase (float phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f || phase < 0.0f)
        phase -= std::floor (phase);
    return phase;
}

/** Linear-interpolated read delaySamples behind the slot written this sample. */
float readLine (const float* line, int length, int writeIndex, float delaySamples) noexcept
{
    return DelayTap (writeIndex, delaySamples, length).read (line);
}

/** Four first-order all-passes in series; returns the last stage's output. */
float allPassChain (float input, float coef, std::array<float, 4>& memories) noexcept
{
    float u = input;
    for (auto& m : memories)
    {
        const float y = coef * u + m;
        m = u - coef * y;
        u = y;
    }
    return u;
}

/** The two sides' all-pass coefficients from their corners in Hz (lanes 0 and 1). */
template <class Maths>
quillhaven::simd::Float4 allPassCoefs (quillhaven::simd::Float4 cornerHz, float sampleRate) noexcept
{
    using namespace quillhaven::simd;
    // Capped below Nyquist so the tangent stays finite at low sample rates.
    const Float4 g = Maths::tan (pi * min (0.45f * sampleRate, cornerHz) / sampleRate);
    return (g - 1.0f) / (g + 1.0f);
}
} // namespace

namespace ensemble
{
Passes passesFor (quillhaven::simd::Path path) noexcept
{
#if defined(__x86_64__)
    if (path == quillhaven::simd::Path::avx2 || path == quillhaven::simd::Path::avx512)
        return passesAvx2();
#endif
    (void) path;
    return passesOf<quillhaven::FastMaths, quillhaven::simd::Arch4>();
}
} // namespace ensemble

void Ensemble::prepare (float newSampleRate)
{
    const bool isUsable = std::isfinite (newSampleRate) && newSampleRate > 0.0f;
    sampleRate = isUsable ? newSampleRate : 0.0f;

    const auto length = isUsable ? (size_t) (lineSeconds * newSampleRate) + 4 : 0;
    lineLeft.assign (length, 0.0f);
    lineRight.assign (length, 0.0f);

    writeIndex = 0;
    phaserStagesLeft.fill (0.0f);
    phaserStagesRight.fill (0.0f);
    rest.forget();
}

template <class Maths>
void Ensemble::process (float& left, float& right, int mode, float amount, float rateHz) noexcept
{
    using quillhaven::simd::Float4;

    // Also false for NaN: a broken amount bypasses rather than freezing garbage into the lines.
    if (! (amount > 0.0005f) || lineLeft.empty())
        return;
    // This sample form keeps no watch over its state: processBlock looks again before it rests.
    rest.forget();

    const float a = std::min (amount, 1.0f);
    const float sr = sampleRate;
    // Past one cycle per sample an LFO means nothing; the cap keeps the increments finite.
    const float rate = std::isfinite (rateHz) ? std::clamp (rateHz, -sr, sr) : 0.0f;

    const bool isFlanger = mode == flanger;
    const float dryLeft = left, dryRight = right;
    const int w = writeIndex;

    const float feedbackGain = isFlanger ? 0.72f * a : 0.0f;
    lineLeft[(size_t) w] = dryLeft + feedbackGain * flangerFeedbackLeft;
    lineRight[(size_t) w] = dryRight + feedbackGain * flangerFeedbackRight;

    // At the chorus rates a flanger sounds frantic; 0.3x keeps the jet slow on the same knob.
    mainPhase = advancePhase (mainPhase, rate * (isFlanger ? 0.3f : 1.0f) / sr);
    fastPhase = advancePhase (fastPhase, rate * 6.1f / sr);

    // Every sine this sample needs, in one call: the main LFO and its quarter-cycle-ahead copy,
    // then the chorus's fast wobble or the phaser's sweep with its own copy.
    const bool isPhaser = mode != chorus && mode != dimension && mode != flanger;
    alignas (16) float sines[4];
    Maths::sinCycles (Float4::lanes (mainPhase, mainPhase + 0.25f,
                                     isPhaser ? sweepPhase : fastPhase, sweepPhase + 0.25f))
        .store (sines);
    const float s = sines[0];
    const float c = sines[1];

    switch (mode)
    {
    case chorus:
    {
        const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
        // The small fast wobble runs in opposite directions on the two sides, so the
        // chorus never collapses to mono when the main sine and cosine cross.
        const float wobble = 0.06f * sines[2];
        const float tapLeft = readLine (lineLeft.data(), (int) lineLeft.size(), w,
                                        0.009f * sr + depth * (s + wobble));
        const float tapRight = readLine (lineRight.data(), (int) lineRight.size(), w,
                                         0.009f * sr + depth * (c - wobble));
        const float dry = 1.0f - 0.35f * a, wet = 0.75f * a;
        // A little of the opposite tap, inverted, widens the image beyond the two lines.
        left = dryLeft * dry + wet * (0.8f * tapLeft - 0.2f * tapRight);
        right = dryRight * dry + wet * (0.8f * tapRight - 0.2f * tapLeft);
        break;
    }

    case dimension:
    {
        // Short anti-phase sweeps: the pitch wobbles cancel between the speakers.
        const float depth = (0.25f + 0.55f * a) * 0.001f * sr;
        const float tapLeft =
            readLine (lineLeft.data(), (int) lineLeft.size(), w, 0.0045f * sr + depth * s);
        const float tapRight =
            readLine (lineRight.data(), (int) lineRight.size(), w, 0.0045f * sr - depth * s);
        const float dry = 1.0f - 0.25f * a, wet = 0.6f * a;
        left = dryLeft * dry + wet * tapLeft;
        right = dryRight * dry + wet * tapRight;
        break;
    }

    case flanger:
    {
        const float tapLeft = readLine (lineLeft.data(), (int) lineLeft.size(), w,
                                        sr * (0.0007f + 0.0032f * (0.5f + 0.5f * s)));
        const float tapRight = readLine (lineRight.data(), (int) lineRight.size(), w,
                                         sr * (0.0007f + 0.0032f * (0.5f + 0.5f * c)));
        // Clipping what goes back keeps the loop bounded however hot the input is; the
        // output itself takes the clean taps.
        flangerFeedbackLeft = softClip (tapLeft);
        flangerFeedbackRight = softClip (tapRight);
        const float norm = 1.0f + 0.6f * a;
        left = (dryLeft + a * tapLeft) / norm;
        right = (dryRight + a * tapRight) / norm;
        break;
    }

    default:
    {
        // 150..2400 Hz on an exponential scale, the right side a quarter cycle ahead.
        const Float4 corners =
            150.0f
            * Maths::exp2 (4.0f * (0.5f + 0.5f * Float4::lanes (sines[2], sines[3], 0.0f, 0.0f)));
        sweepPhase = advancePhase (sweepPhase, 0.4f * rate / sr);

        alignas (16) float coefs[4];
        allPassCoefs<Maths> (corners, sr).store (coefs);
        const float inLeft = dryLeft + 0.55f * a * phaserFeedbackLeft;
        const float inRight = dryRight + 0.55f * a * phaserFeedbackRight;
        phaserFeedbackLeft = allPassChain (inLeft, coefs[0], phaserStagesLeft);
        phaserFeedbackRight = allPassChain (inRight, coefs[1], phaserStagesRight);

        const float norm = 1.0f + 0.5f * a;
        left = (dryLeft + a * phaserFeedbackLeft) / norm;
        right = (dryRight + a * phaserFeedbackRight) / norm;
        break;
    }
    }

    writeIndex = w + 1 == (int) lineLeft.size() ? 0 : w + 1;

    if (quillhaven::isFlushDue (flushCountdown))
        flushTinyStates();
}

void Ensemble::flushTinyStates() noexcept
{
    for (auto* stages : { &phaserStagesLeft, &phaserStagesRight })
        for (float& memory : *stages)
            memory = quillhaven::flushTiny (memory);
    phaserFeedbackLeft = quillhaven::flushTiny (phaserFeedbackLeft);
    phaserFeedbackRight = quillhaven::flushTiny (phaserFeedbackRight);
    flangerFeedbackLeft = quillhaven::flushTiny (flangerFeedbackLeft);
    flangerFeedbackRight = quillhaven::flushTiny (flangerFeedbackRight);
}

bool Ensemble::runTaps (float* left,
                        float* right,
                        int m,
                        int mode,
                        const float* amounts,
                        const bool* isActive,
                        const float* sineA,
                        const float* sineB,
                        const float* sineC,
                        const ensemble::Passes& passes) noexcept
{
    const int length = (int) lineLeft.size();

    alignas (32) float delayL[32], delayR[32], a[32];
    for (int j = 0; j < m; ++j)
    {
        if (! isActive[j])
            return false;
        a[j] = std::min (amounts[j], 1.0f);
    }
    quillhaven::simd::clearTail (a, m, ensemble::kPassWidth);
    float nearest, farthest;
    passes.delays (mode, sampleRate, a, sineA, sineB, sineC, m, delayL, delayR, nearest, farthest);
    // At least a sample back, so each read finds what the sample before it wrote, and not so
    // far that it wraps round into what the chunk writes later.
    if (! (nearest >= 1.0f && farthest <= (float) (length - m - 2)))
        return false;

    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    const int first = writeIndex;
    int w = first;
    // The dry samples go through a copy: the last vector reaches past the chunk, and the chunk
    // may end where the caller's buffer ends.
    alignas (32) float outL[32], outR[32];
    for (int j = 0; j < m; ++j)
    {
        outL[j] = left[j];
        outR[j] = right[j];
        lineL[w] = left[j] + 0.0f * flangerFeedbackLeft;
        lineR[w] = right[j] + 0.0f * flangerFeedbackRight;
        w = w + 1 == length ? 0 : w + 1;
    }
    quillhaven::simd::clearTail (outL, m, ensemble::kPassWidth);
    quillhaven::simd::clearTail (outR, m, ensemble::kPassWidth);
    passes.taps (mode, lineL, lineR, length, first, delayL, delayR, a, m, outL, outR);
    std::copy_n (outL, m, left);
    std::copy_n (outR, m, right);
    writeIndex = w;

    // The same sweeps as process() would make, on the same samples.
    for (int j = 0; j < m; ++j)
        if (quillhaven::isFlushDue (flushCountdown))
            flushTinyStates();
    return true;
}

template <class Maths>
void Ensemble::processBlock (float* left,
                             float* right,
                             int numSamples,
                             int mode,
                             const float* amounts,
                             float rateHz) noexcept
{
    using quillhaven::simd::Float4;

    if (lineLeft.empty())
        return;

    const float sr = sampleRate;
    const float rate = std::isfinite (rateHz) ? std::clamp (rateHz, -sr, sr) : 0.0f;
    const bool isFlanger = mode == flanger;
    const bool isPhaser = mode != chorus && mode != dimension && ! isFlanger;
    const float mainStep = rate * (isFlanger ? 0.3f : 1.0f) / sr;
    const float fastStep = rate * 6.1f / sr;
    const float sweepStep = 0.4f * rate / sr;

    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    const int length = (int) lineLeft.size();

    const auto isSilent = [left, right, numSamples]
    {
        const auto n = (size_t) std::max (numSamples, 0);
        return quillhaven::isAllZero (left, n) && quillhaven::isAllZero (right, n);
    };
    const bool isInputSilent = skipsSilence && isSilent();
    if (isInputSilent && rest.isAtRest && isStateZero (false))
    {
        // At rest on silence every mode gives 0 out and writes 0 over 0: only the phases, the
        // write index and the flush countdown move on, on the active samples as below.
        // Locals: the amounts could alias the phases, which would force a reload a sample.
        float main = mainPhase, fast = fastPhase, sweep = sweepPhase;
        int active = 0;
        for (int i = 0; i < numSamples; ++i)
            if (amounts[i] > 0.0005f)
                ++active;
        // Every active sample takes the same steps, so only their number matters.
        int wraps = 0;
        const bool isMainSkipped = quillhaven::advancePhase (main, mainStep, active, wraps);
        const bool isFastSkipped = quillhaven::advancePhase (fast, fastStep, active, wraps);
        const bool isSweepSkipped =
            ! isPhaser || quillhaven::advancePhase (sweep, sweepStep, active, wraps);
        if (! (isMainSkipped && isFastSkipped && isSweepSkipped))
            for (int i = 0; i < active; ++i)
            {
                if (! isMainSkipped)
                    main = advancePhase (main, mainStep);
                if (! isFastSkipped)
                    fast = advancePhase (fast, fastStep);
                if (! isSweepSkipped)
                    sweep = advancePhase (sweep, sweepStep);
            }
        mainPhase = main;
        fastPhase = fast;
        sweepPhase = sweep;
        writeIndex = (int) (((long long) writeIndex + active) % length);
        // The sweeps would find zeros; one still turns a -0 into the 0 they would have left.
        const bool isSweepDue = active >= flushCountdown;
        quillhaven::skipFlushCountdown (flushCountdown, active);
        if (isSweepDue)
            flushTinyStates();
        return;
    }

    /*  The LFO phases of a chunk are stepped first, their sines taken a vector of samples at a
        time (EnsemblePasses.h), and then each sample runs exactly as in process(). Bypassed
        samples keep every phase still, as there. */
    constexpr int chunk = 32;
    static_assert (chunk % ensemble::kPassWidth == 0);
    alignas (32) float main[chunk], fast[chunk], sweep[chunk];
    alignas (32) float sineA[chunk], sineB[chunk], sineC[chunk];
    bool isActive[chunk];
    // The reference form keeps the library's functions lane by lane, on four lanes.
    const ensemble::Passes passes =
        std::is_same_v<Maths, quillhaven::PlainMaths>
            ? ensemble::passesOf<quillhaven::PlainMaths, quillhaven::simd::Arch4>()
            : ensemble::passesFor (quillhaven::simd::activePath());

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int m = std::min (chunk, numSamples - start);
        for (int j = 0; j < m; ++j)
        {
            // Also false for NaN: a broken amount bypasses rather than freezing garbage.
            isActive[j] = amounts[start + j] > 0.0005f;
            if (isActive[j])
            {
                mainPhase = advancePhase (mainPhase, mainStep);
                fastPhase = advancePhase (fastPhase, fastStep);
            }
            main[j] = mainPhase;
            fast[j] = fastPhase;
            sweep[j] = sweepPhase; // read before it moves on, as in process()
            if (isActive[j] && isPhaser)
                sweepPhase = advancePhase (sweepPhase, sweepStep);
        }
        for (float* values : { main, fast, sweep })
            quillhaven::simd::clearTail (values, m, ensemble::kPassWidth);

        if (isPhaser)
        {
            for (int j = 0; j < m; j += 4)
            {
                // 150..2400 Hz on an exponential scale, the right side a quarter cycle ahead.
                const Float4 phase = Float4::load (sweep + j);
                const Float4 cornerL =
                    150.0f * Maths::exp2 (4.0f * (0.5f + 0.5f * Maths::sinCycles (phase)));
                const Float4 cornerR =
                    150.0f * Maths::exp2 (4.0f * (0.5f + 0.5f * Maths::sinCycles (phase + 0.25f)));
                allPassCoefs<Maths> (cornerL, sr).store (sineA + j);
                allPassCoefs<Maths> (cornerR, sr).store (sineB + j);
            }
        }
        else
        {
            passes.sines (mode, main, fast, m, sineA, sineB, sineC);
        }

        // The chorus and the dimension write nothing but the dry input into their lines; with
        // every sample of the chunk active, all the writes can go first and the taps follow a
        // vector of samples at a time, as long as none reaches a position the chunk writes after
        // it.
        if ((mode == chorus || mode == dimension)
            && runTaps (left + start, right + start, m, mode, amounts + start, isActive, sineA,
                        sineB, sineC, passes))
            continue;

        for (int j = 0; j < m; ++j)
        {
            if (! isActive[j])
                continue;
            const int i = start + j;
            const float a = std::min (amounts[i], 1.0f);
            const float dryLeft = left[i], dryRight = right[i];
            const int w = writeIndex;

            const float feedbackGain = isFlanger ? 0.72f * a : 0.0f;
            lineL[w] = dryLeft + feedbackGain * flangerFeedbackLeft;
            lineR[w] = dryRight + feedbackGain * flangerFeedbackRight;

            switch (mode)
            {
            case chorus:
            {
                const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
                const float wobble = 0.06f * sineC[j];
                const float tapLeft =
                    readLine (lineL, length, w, 0.009f * sr + depth * (sineA[j] + wobble));
                const float tapRight =
                    readLine (lineR, length, w, 0.009f * sr + depth * (sineB[j] - wobble));
                const float dry = 1.0f - 0.35f * a, wet = 0.75f * a;
                left[i] = dryLeft * dry + wet * (0.8f * tapLeft - 0.2f * tapRight);
                right[i] = dryRight * dry + wet * (0.8f * tapRight - 0.2f * tapLeft);
                break;
            }

            case dimension:
            {
                const float depth = (0.25f + 0.55f * a) * 0.001f * sr;
                const float tapLeft = readLine (lineL, length, w, 0.0045f * sr + depth * sineA[j]);
                const float tapRight = readLine (lineR, length, w, 0.0045f * sr - depth * sineA[j]);
                const float dry = 1.0f - 0.25f * a, wet = 0.6f * a;
                left[i] = dryLeft * dry + wet * tapLeft;
                right[i] = dryRight * dry + wet * tapRight;
                break;
            }

            case flanger:
            {
                const float tapLeft = readLine (
                    lineL, length, w, sr * (0.0007f + 0.0032f * (0.5f + 0.5f * sineA[j])));
                const float tapRight = readLine (
                    lineR, length, w, sr * (0.0007f + 0.0032f * (0.5f + 0.5f * sineB[j])));
                flangerFeedbackLeft = softClip (tapLeft);
                flangerFeedbackRight = softClip (tapRight);
                const float norm = 1.0f + 0.6f * a;
                left[i] = (dryLeft + a * tapLeft) / norm;
                right[i] = (dryRight + a * tapRight) / norm;
                break;
            }

            default:
            {
                const float inLeft = dryLeft + 0.55f * a * phaserFeedbackLeft;
                const float inRight = dryRight + 0.55f * a * phaserFeedbackRight;
                phaserFeedbackLeft = allPassChain (inLeft, sineA[j], phaserStagesLeft);
                phaserFeedbackRight = allPassChain (inRight, sineB[j], phaserStagesRight);
                const float norm = 1.0f + 0.5f * a;
                left[i] = (dryLeft + a * phaserFeedbackLeft) / norm;
                right[i] = (dryRight + a * phaserFeedbackRight) / norm;
                break;
            }
            }

            writeIndex = w + 1 == length ? 0 : w + 1;

            if (quillhaven::isFlushDue (flushCountdown))
                flushTinyStates();
        }
    }

    if (skipsSilence)
        rest.afterFullCall (isInputSilent && isSilent(), [this] { return isStateZero (true); });
    else
        rest.forget(); // what it knew no longer holds once the skipping is switched back on
}

bool Ensemble::isStateZero (bool withLines) const noexcept
{
    return flangerFeedbackLeft == 0.0f && flangerFeedbackRight == 0.0f && phaserFeedbackLeft == 0.0f
           && phaserFeedbackRight == 0.0f
           && quillhaven::isAllZero (phaserStagesLeft.data(), phaserStagesLeft.size())
           && quillhaven::isAllZero (phaserStagesRight.data(), phaserStagesRight.size())
           && (! withLines
               || (quillhaven::isAllZero (lineLeft.data(), lineLeft.size())
                   && quillhaven::isAllZero (lineRight.data(), lineRight.size())));
}

template void Ensemble::process<quillhaven::FastMaths> (float&, float&, int, float, float) noexcept;
template void
Ensemble::process<quillhaven::PlainMaths> (float&, float&, int, float, float) noexcept;

template void Ensemble::processBlock<quillhaven::FastMaths> (
    float*, float*, int, int, const float*, float) noexcept;
template void Ensemble::processBlock<quillhaven::PlainMaths> (
    float*, float*, int, int, const float*, float) noexcept;

} // namespace orvane
