#include "effects/Cassette.h"

#include "effects/DelayTap.h"
#include "engine/Random.h"
#include "engine/SoftClip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane
{

namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

constexpr float lineSeconds = 0.012f; // twice the longest delay: 4 + 1.1 + 0.12 + 0.4 ms
constexpr float baseDelaySeconds = 0.004f;
constexpr float wowHz = 0.55f, wowDepthSeconds = 0.0011f;
constexpr float flutterHz = 6.3f, flutterDepthSeconds = 0.00012f;
constexpr float driftDepthSeconds = 0.0004f;
constexpr float driftIntervalSeconds = 0.5f, driftGlideSeconds = 0.4f;
constexpr float hissRelease = 0.9998f; // per sample

// At any real sample rate this is a plain "minus one"; floor only matters for absurd rates.
float wrapPhase (float phase) noexcept
{
    return phase >= 1.0f ? phase - std::floor (phase) : phase;
}
} // namespace

void Cassette::prepare (float newSampleRate)
{
    const bool isUsable = std::isfinite (newSampleRate) && newSampleRate > 0.0f;
    sampleRate = isUsable ? newSampleRate : 0.0f;

    const auto length = isUsable ? (size_t) (lineSeconds * newSampleRate) + 4 : 0;
    lineLeft.assign (length, 0.0f);
    lineRight.assign (length, 0.0f);

    writeIndex = 0;
    toneLeft = toneRight = 0.0f;
    hissEnvelope = 0.0f;
}

void Cassette::process (
    float* left, float* right, int numSamples, float tape, std::uint32_t& rng) noexcept
{
    // Also false for NaN, so a broken knob value bypasses rather than filling the lines with it.
    if (! (tape > 0.001f) || lineLeft.empty() || left == nullptr || right == nullptr)
        return;

    // Above 1 the tone corner would fall through 0 Hz and the low-pass would blow up.
    const float t = std::min (tape, 1.0f);
    const float sr = sampleRate;

    const float toneCoef = std::exp (-twoPi * (16000.0f - 9500.0f * t) / sr);
    const float drive = 1.0f + 1.8f * t;
    const float makeup = 1.0f + 0.55f * t;
    const float hissLevel = 0.006f * t;
    const float driftStep = 1.0f / (driftGlideSeconds * sr);

    const int length = (int) lineLeft.size();
    // The longest delay is less than half the line; the clamp only guards against odd rates.
    const float maxDelay = (float) (length - 1);

    for (int i = 0; i < numSamples; ++i)
    {
        wowPhase = wrapPhase (wowPhase + wowHz / sr);
        flutterPhase = wrapPhase (flutterPhase + flutterHz / sr);

        if (driftCountdown-- < 2)
        {
            driftCountdown = (int) (driftIntervalSeconds * sr);
            driftTarget = nextBipolar (rng);
        }
        drift += (driftTarget - drift) * driftStep;

        float delay = sr
                      * (baseDelaySeconds
                         + t
                               * (wowDepthSeconds * std::sin (twoPi * wowPhase)
                                  + flutterDepthSeconds * std::sin (twoPi * flutterPhase)
                                  + driftDepthSeconds * drift));
        if (! (delay > 0.0f))
            delay = 0.0f;
        delay = std::min (delay, maxDelay);

        const int w = writeIndex;
        lineLeft[(size_t) w] = left[i];
        lineRight[(size_t) w] = right[i];

        const DelayTap tap (w, delay, length);
        const float tapLeft = tap.read (lineLeft.data());
        const float tapRight = tap.read (lineRight.data());

        writeIndex = w + 1 == length ? 0 : w + 1;

        const float satLeft = softClip (tapLeft * drive) / makeup;
        const float satRight = softClip (tapRight * drive) / makeup;

        toneLeft += (satLeft - toneLeft) * (1.0f - toneCoef);
        toneRight += (satRight - toneRight) * (1.0f - toneCoef);

        // The hiss rides on the programme: silence stays silent, and it fades out after a
        // loud passage instead of sitting under every pause.
        hissEnvelope =
            std::max (hissEnvelope * hissRelease, std::abs (toneLeft) + std::abs (toneRight));
        const float hissAmp = std::min (8.0f * hissEnvelope, 1.0f) * hissLevel;
        const float noiseLeft = nextBipolar (rng);
        const float noiseRight = nextBipolar (rng);
        left[i] = toneLeft + hissAmp * noiseLeft;
        right[i] = toneRight + hissAmp * noiseRight;
    }
}

} // namespace orvane
