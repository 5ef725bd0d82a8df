#include "effects/Ensemble.h"

#include "effects/DelayTap.h"
#include "engine/SoftClip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane
{

namespace
{
constexpr float pi = std::numbers::pi_v<float>;
constexpr float twoPi = 2.0f * pi;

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
float readLine (const std::vector<float>& line, int writeIndex, float delaySamples) noexcept
{
    return DelayTap (writeIndex, delaySamples, (int) line.size()).read (line.data());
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

float allPassCoef (float cornerHz, float sampleRate) noexcept
{
    // Capped below Nyquist so the tangent stays finite at low sample rates.
    const float g = std::tan (pi * std::min (cornerHz, 0.45f * sampleRate) / sampleRate);
    return (g - 1.0f) / (g + 1.0f);
}
} // namespace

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
}

void Ensemble::process (float& left, float& right, int mode, float amount, float rateHz) noexcept
{
    // Also false for NaN: a broken amount bypasses rather than freezing garbage into the lines.
    if (! (amount > 0.0005f) || lineLeft.empty())
        return;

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

    const float s = std::sin (twoPi * mainPhase);
    const float c = std::sin (twoPi * (mainPhase + 0.25f));

    switch (mode)
    {
    case chorus:
    {
        const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
        // The small fast wobble runs in opposite directions on the two sides, so the
        // chorus never collapses to mono when the main sine and cosine cross.
        const float wobble = 0.06f * std::sin (twoPi * fastPhase);
        const float tapLeft = readLine (lineLeft, w, 0.009f * sr + depth * (s + wobble));
        const float tapRight = readLine (lineRight, w, 0.009f * sr + depth * (c - wobble));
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
        const float tapLeft = readLine (lineLeft, w, 0.0045f * sr + depth * s);
        const float tapRight = readLine (lineRight, w, 0.0045f * sr - depth * s);
        const float dry = 1.0f - 0.25f * a, wet = 0.6f * a;
        left = dryLeft * dry + wet * tapLeft;
        right = dryRight * dry + wet * tapRight;
        break;
    }

    case flanger:
    {
        const float tapLeft = readLine (lineLeft, w, sr * (0.0007f + 0.0032f * (0.5f + 0.5f * s)));
        const float tapRight =
            readLine (lineRight, w, sr * (0.0007f + 0.0032f * (0.5f + 0.5f * c)));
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
        const float cornerLeft =
            150.0f * std::exp2 (4.0f * (0.5f + 0.5f * std::sin (twoPi * sweepPhase)));
        const float cornerRight =
            150.0f * std::exp2 (4.0f * (0.5f + 0.5f * std::sin (twoPi * (sweepPhase + 0.25f))));
        sweepPhase = advancePhase (sweepPhase, 0.4f * rate / sr);

        const float inLeft = dryLeft + 0.55f * a * phaserFeedbackLeft;
        const float inRight = dryRight + 0.55f * a * phaserFeedbackRight;
        phaserFeedbackLeft = allPassChain (inLeft, allPassCoef (cornerLeft, sr), phaserStagesLeft);
        phaserFeedbackRight =
            allPassChain (inRight, allPassCoef (cornerRight, sr), phaserStagesRight);

        const float norm = 1.0f + 0.5f * a;
        left = (dryLeft + a * phaserFeedbackLeft) / norm;
        right = (dryRight + a * phaserFeedbackRight) / norm;
        break;
    }
    }

    writeIndex = w + 1 == (int) lineLeft.size() ? 0 : w + 1;
}

} // namespace orvane
