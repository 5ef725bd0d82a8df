#include "effects/Cassette.h"

#include "common/Random.h"
#include "common/SoftClip.h"
#include "effects/CassettePassesKernel.h"
#include "effects/DelayTap.h"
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
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

constexpr float lineSeconds = 0.012f;            // twice the longest delay: 4 + 1.1 + 0.12 + 0.4 ms
constexpr float wowHz = 0.55f, flutterHz = 6.3f; // their depths are with the delay pass
constexpr float driftIntervalSeconds = 0.5f, driftGlideSeconds = 0.4f;
constexpr float hissRelease = 0.9998f; // per sample

// At any real sample rate this is a plain "minus one"; floor only matters for absurd rates.
float wrapPhase (float phase) noexcept
{
    return phase >= 1.0f ? phase - std::floor (phase) : phase;
}
} // namespace

namespace cassette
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
} // namespace cassette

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
    flushCountdown = quillhaven::kFlushInterval;
    rest.forget();
}

template <class Maths>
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

    const auto isSilent = [left, right, numSamples]
    {
        const auto n = (size_t) std::max (numSamples, 0);
        return quillhaven::isAllZero (left, n) && quillhaven::isAllZero (right, n);
    };
    const bool isInputSilent = skipsSilence && isSilent();
    if (isInputSilent && rest.isAtRest && isStateZero (false))
    {
        // At rest on silence the tape output is 0 + 0 x hiss: only the clocks, the drift and the
        // random draws move on, exactly as in the first pass below.
        // Locals: the random state may alias the countdown, which would force a reload a draw.
        float wow = wowPhase, flutter = flutterPhase, d = drift, target = driftTarget;
        int countdown = driftCountdown;
        std::uint32_t state = rng;
        int wraps = 0;
        const bool isWowSkipped = quillhaven::advancePhase (wow, wowHz / sr, numSamples, wraps);
        const bool isFlutterSkipped =
            quillhaven::advancePhase (flutter, flutterHz / sr, numSamples, wraps);
        // The hiss draws only move the state on: they are owed and paid in one jump before the
        // next drift target is drawn, and at the end.
        std::uint32_t owed = 0;
        for (int j = 0; j < numSamples; ++j)
        {
            if (! isWowSkipped)
                wow = wrapPhase (wow + wowHz / sr);
            if (! isFlutterSkipped)
                flutter = wrapPhase (flutter + flutterHz / sr);
            if (countdown-- < 2)
            {
                countdown = (int) (driftIntervalSeconds * sr);
                skipRandom (state, owed);
                owed = 0;
                target = nextBipolar (state);
            }
            d += (target - d) * driftStep;
            owed += 2;
        }
        skipRandom (state, owed);
        wowPhase = wow;
        flutterPhase = flutter;
        drift = d;
        driftTarget = target;
        driftCountdown = countdown;
        rng = state;
        writeIndex = (int) (((long long) writeIndex + numSamples) % length);
        quillhaven::skipFlushCountdown (flushCountdown, numSamples);
        return;
    }

    /*  A chunk goes through in passes: the phases, the drift and every random draw in their
        order (the drift target, then the two hiss samples, sample by sample); the delays; the
        tape line; the saturation; and last the tone filters and the hiss. The delays, the reads
        of the line and the saturation take four or eight samples to a vector
        (CassettePasses.h). Each sample's arithmetic is unchanged. */
    constexpr int chunk = 32;
    static_assert (chunk % cassette::kPassWidth == 0);
    alignas (32) float wow[chunk], flutter[chunk], drifts[chunk], delays[chunk];
    alignas (32) float tapL[chunk], tapR[chunk], noiseL[chunk], noiseR[chunk];
    // The reference form keeps the library's functions lane by lane, on four lanes.
    const cassette::Passes passes =
        std::is_same_v<Maths, quillhaven::PlainMaths>
            ? cassette::passesOf<quillhaven::PlainMaths, quillhaven::simd::Arch4>()
            : cassette::passesFor (quillhaven::simd::activePath());

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int m = std::min (chunk, numSamples - start);
        for (int j = 0; j < m; ++j)
        {
            wowPhase = wrapPhase (wowPhase + wowHz / sr);
            flutterPhase = wrapPhase (flutterPhase + flutterHz / sr);
            wow[j] = wowPhase;
            flutter[j] = flutterPhase;

            if (driftCountdown-- < 2)
            {
                driftCountdown = (int) (driftIntervalSeconds * sr);
                driftTarget = nextBipolar (rng);
            }
            drift += (driftTarget - drift) * driftStep;
            drifts[j] = drift;
            noiseL[j] = nextBipolar (rng);
            noiseR[j] = nextBipolar (rng);
        }
        for (float* values : { wow, flutter, drifts })
            quillhaven::simd::clearTail (values, m, cassette::kPassWidth);

        float nearest, farthest;
        passes.delays ({ wow, flutter, drifts, m, sr, t, maxDelay }, delays, nearest, farthest);

        float* const lineL = lineLeft.data();
        float* const lineR = lineRight.data();

        // The tape line holds nothing but the input: when every read of the chunk reaches at
        // least a sample back and not so far that it wraps into what the chunk writes later,
        // the writes go first and the reads follow a vector of samples at a time.
        if (nearest >= 1.0f && farthest <= (float) (length - m - 2))
        {
            const int first = writeIndex;
            for (int j = 0; j < m; ++j)
            {
                const int w = writeIndex;
                lineL[w] = left[start + j];
                lineR[w] = right[start + j];
                writeIndex = w + 1 == length ? 0 : w + 1;
            }
            passes.taps (lineL, lineR, length, first, delays, m, tapL, tapR);
        }
        else
        {
            for (int j = 0; j < m; ++j)
            {
                const int i = start + j;
                const int w = writeIndex;
                lineL[w] = left[i];
                lineR[w] = right[i];

                const DelayTap tap (w, delays[j], length);
                tapL[j] = tap.read (lineL);
                tapR[j] = tap.read (lineR);

                writeIndex = w + 1 == length ? 0 : w + 1;
            }
        }
        for (float* values : { tapL, tapR })
            quillhaven::simd::clearTail (values, m, cassette::kPassWidth);
        passes.saturate (tapL, tapR, m, drive, makeup);

        // Locals: the output stores could alias the members, which would put a store and a
        // reload into every sample's recurrence.
        float toneL = toneLeft, toneR = toneRight, hiss = hissEnvelope;
        int countdown = flushCountdown;
        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            toneL += (tapL[j] - toneL) * (1.0f - toneCoef);
            toneR += (tapR[j] - toneR) * (1.0f - toneCoef);

            // The hiss rides on the programme: silence stays silent, and it fades out after a
            // loud passage instead of sitting under every pause.
            hiss = std::max (hiss * hissRelease, std::abs (toneL) + std::abs (toneR));
            const float hissAmp = std::min (8.0f * hiss, 1.0f) * hissLevel;
            left[i] = toneL + hissAmp * noiseL[j];
            right[i] = toneR + hissAmp * noiseR[j];

            if (quillhaven::isFlushDue (countdown))
            {
                toneL = quillhaven::flushTiny (toneL);
                toneR = quillhaven::flushTiny (toneR);
                hiss = quillhaven::flushTiny (hiss);
            }
        }
        toneLeft = toneL;
        toneRight = toneR;
        hissEnvelope = hiss;
        flushCountdown = countdown;
    }

    if (skipsSilence)
        rest.afterFullCall (isInputSilent && isSilent(), [this] { return isStateZero (true); });
    else
        rest.forget(); // what it knew no longer holds once the skipping is switched back on
}

bool Cassette::isStateZero (bool withLines) const noexcept
{
    return toneLeft == 0.0f && toneRight == 0.0f && hissEnvelope == 0.0f
           && (! withLines
               || (quillhaven::isAllZero (lineLeft.data(), lineLeft.size())
                   && quillhaven::isAllZero (lineRight.data(), lineRight.size())));
}

template void
Cassette::process<quillhaven::FastMaths> (float*, float*, int, float, std::uint32_t&) noexcept;
template void
Cassette::process<quillhaven::PlainMaths> (float*, float*, int, float, std::uint32_t&) noexcept;

} // namespace orvane
