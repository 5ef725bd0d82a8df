#include "effects/quillhaven/Echo.h"

#include "effects/quillhaven/Clamp.h"
#include "effects/quillhaven/EchoPassesKernel.h"
#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/OnePole.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <type_traits>

namespace quillhaven::echo
{

namespace
{

struct Voicing
{
    float toneBaseHz, toneSpan, lowCutHz, wowScale, glideSeconds;
};

// Indexed by Mode. Darker and slower-gliding towards tape, clean and quick for digital.
constexpr Voicing kVoicings[4] = {
    { 700.0f, 12.0f, 90.0f, 1.2f, 0.12f },  // ANALOG
    { 450.0f, 14.0f, 60.0f, 2.4f, 0.2f },   // TAPE
    { 1500.0f, 13.0f, 20.0f, 0.6f, 0.05f }, // DIGITAL
    { 900.0f, 12.0f, 80.0f, 1.2f, 0.12f },  // PING
};

constexpr float kMaxTimeMs = 2500.0f;
constexpr float kMinTimeMs = 5.0f;
constexpr float kLineSeconds = 2.7f; // longest time plus the right offset and the wobble
constexpr float kWowHz = 0.55f, kFlutterHz = 6.3f;

int modeIndex (Mode m) noexcept
{
    const auto i = (int) m;
    return (i >= 0 && i <= 2) ? i : 3;
}

} // namespace

Passes passesFor (simd::Path path) noexcept
{
#if defined(__x86_64__)
    if (path == simd::Path::avx2 || path == simd::Path::avx512)
        return passesAvx2();
#endif
    (void) path;
    return passesOf<FastMaths, simd::Arch4>();
}

float Engine::satAnalog (float x) noexcept
{
    return std::tanh (1.15f * x) * (1.0f / 1.15f);
}

float Engine::satTape (float x) noexcept
{
    return std::tanh (1.6f * x) * (1.0f / 1.6f);
}

float Engine::satClean (float x) noexcept
{
    const float a = std::abs (x);
    if (a < 0.9f)
        return x;
    const float y = 0.9f + 0.1f * std::tanh (10.0f * (a - 0.9f));
    return x < 0.0f ? -y : y;
}

void Engine::prepare (float newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    const auto length = (size_t) (kLineSeconds * sampleRate) + 4;
    lineL.assign (length + kLineGuard, 0.0f);
    lineR.assign (length + kLineGuard, 0.0f);
    writeL = writeR = 0;
    lowpassL = lowpassR = lowCutL = lowCutR = 0.0f;
    rest.forget();
    currentDelay = -1.0f;
    feedback = mix = width = -1.0f;
    activity = 1.0f;
    stepsMode = -1;
    flushCountdown = kFlushInterval;
}

template <class Maths> void Engine::run (float* left, float* right, int n, const Params& p) noexcept
{
    if (lineL.size() < 8 + kLineGuard || lineR.size() != lineL.size())
        return; // not prepared: pass through

    const float sr = sampleRate;
    const auto modeIdx = modeIndex (p.mode);
    const Voicing& v = kVoicings[modeIdx];

    Block b;
    // NaN time falls to the floor rather than into a read position.
    const float timeMs = p.timeMs >= kMinTimeMs ? std::min (p.timeMs, kMaxTimeMs) : kMinTimeMs;
    b.delayTarget = sr * timeMs / 1000.0f;
    b.feedbackTarget = clampSafe (p.feedback, 0.0f, 1.1f);
    b.mixTarget = clampSafe (p.mix, 0.0f, 1.0f);
    b.widthTarget = clampSafe (p.width, 0.0f, 1.5f);
    b.activityTarget = p.enabled ? 1.0f : 0.0f;

    // After prepare the first block starts at its targets instead of gliding up from nothing.
    if (currentDelay < 0.0f)
        currentDelay = b.delayTarget;
    if (feedback < 0.0f)
    {
        feedback = b.feedbackTarget;
        mix = b.mixTarget;
        width = b.widthTarget;
        activity = b.activityTarget;
    }

    if (n <= 0 || left == nullptr)
        return;

    // Four exponentials and a power per call; a host that sends short blocks with the same
    // voicing and tone gets them from the last call.
    if (! (modeIdx == stepsMode && p.tone == stepsTone))
    {
        const float tone = clampSafe (p.tone, 0.0f, 1.0f);
        steps[0] = stepForTime (v.glideSeconds, sr);
        steps[1] = stepForTime (0.02f, sr);
        steps[2] =
            stepForCorner (std::min (0.45f * sr, v.toneBaseHz * std::pow (v.toneSpan, tone)), sr);
        steps[3] = stepForCorner (v.lowCutHz, sr);
        stepsMode = modeIdx;
        stepsTone = p.tone;
    }
    b.glideStep = steps[0];
    b.smoothStep = steps[1];
    b.lowpassStep = steps[2];
    b.lowCutStep = steps[3];
    b.wowDepth = v.wowScale * finiteOr (p.wobble, 0.0f) * 0.001f * sr;

    const auto isSilent = [left, right, n]
    { return isAllZero (left, (size_t) n) && (right == nullptr || isAllZero (right, (size_t) n)); };
    const bool isInputSilent = skipsSilence && isSilent();
    // Switched off (or at mix 0) with its tail gone, the echo writes nothing into its lines and
    // adds nothing to the dry: its output is the input plus a zero, whatever the input.
    const bool isClosed =
        skipsSilence && std::bit_cast<std::uint32_t> (activity) == 0u && b.activityTarget == 0.0f;
    if ((isInputSilent || isClosed) && rest.isAtRest && isStateZero (false))
    {
        idle (n, b);
        if (! isInputSilent)
            for (float* side : { left, right })
                if (side != nullptr)
                    for (int i = 0; i < n; ++i)
                        side[i] += 0.0f; // a -0 comes out as the full computation's +0
        return;
    }

    switch (modeIdx)
    {
    case 0:
        runSamples<Mode::ANALOG, Maths> (left, right, n, b);
        break;
    case 1:
        runSamples<Mode::TAPE, Maths> (left, right, n, b);
        break;
    case 2:
        runSamples<Mode::DIGITAL, Maths> (left, right, n, b);
        break;
    default:
        runSamples<Mode::PING, Maths> (left, right, n, b);
        break;
    }

    if (skipsSilence)
        rest.afterFullCall ((isInputSilent && isSilent()) || isClosed,
                            [this] { return isStateZero (true); });
    else
        rest.forget(); // what it knew no longer holds once the skipping is switched back on
}

bool Engine::isStateZero (bool withLines) const noexcept
{
    return lowpassL == 0.0f && lowpassR == 0.0f && lowCutL == 0.0f && lowCutR == 0.0f
           && (! withLines
               || (isAllZero (lineL.data(), lineL.size())
                   && isAllZero (lineR.data(), lineR.size())));
}

bool Engine::areSmoothedStill (const Block& b) const noexcept
{
    return isStill (currentDelay, b.delayTarget, b.glideStep)
           && isStill (feedback, b.feedbackTarget, b.smoothStep)
           && isStill (mix, b.mixTarget, b.smoothStep)
           && isStill (width, b.widthTarget, b.smoothStep)
           && isStill (activity, b.activityTarget, b.smoothStep);
}

void Engine::idle (int n, const Block& b) noexcept
{
    // runSamples' recurrences, in its order and with its expressions, so each lands on the same
    // bits; everything it would have read or written is zero.
    float d = currentDelay, fb = feedback, mx = mix, wd = width, act = activity;
    float wow = wowPhase, flutter = flutterPhase;
    const float sr = sampleRate;
    const float wowInc = kWowHz / sr, flutterInc = kFlutterHz / sr;
    const bool isGliding = ! areSmoothedStill (b);
    int wraps = 0;
    const bool isWowSkipped = advancePhase (wow, wowInc, n, wraps);
    const bool isFlutterSkipped = advancePhase (flutter, flutterInc, n, wraps);
    for (int i = 0; i < n && ! (isWowSkipped && isFlutterSkipped && ! isGliding); ++i)
    {
        if (! isWowSkipped)
        {
            wow += wowInc;
            if (wow >= 1.0f)
                wow -= 1.0f;
        }
        if (! isFlutterSkipped)
        {
            flutter += flutterInc;
            if (flutter >= 1.0f)
                flutter -= 1.0f;
        }
        if (isGliding)
        {
            d += (b.delayTarget - d) * b.glideStep;
            fb += (b.feedbackTarget - fb) * b.smoothStep;
            mx += (b.mixTarget - mx) * b.smoothStep;
            wd += (b.widthTarget - wd) * b.smoothStep;
            act += (b.activityTarget - act) * b.smoothStep;
        }
    }
    skipFlushCountdown (flushCountdown, n);
    currentDelay = d;
    feedback = fb;
    mix = mx;
    width = wd;
    activity = act;
    wowPhase = wow;
    flutterPhase = flutter;

    const int length = (int) lineL.size() - kLineGuard;
    writeL = (int) (((long long) writeL + n) % length);
    writeR = (int) (((long long) writeR + n) % length);
}

template void Engine::run<FastMaths> (float*, float*, int, const Params&) noexcept;
template void Engine::run<PlainMaths> (float*, float*, int, const Params&) noexcept;

template <Mode mode, class Maths>
void Engine::runSamples (float* left, float* right, int n, const Block& b) noexcept
{
    constexpr bool isPing = mode == Mode::PING;
    // The reference form keeps the library's functions lane by lane, on four lanes.
    const Passes passes = std::is_same_v<Maths, PlainMaths> ? passesOf<PlainMaths, simd::Arch4>()
                                                            : passesFor (simd::activePath());

    // Locals: the output stores could alias members, which would force reloads every sample.
    float d = currentDelay, fb = feedback, mx = mix, wd = width, act = activity;
    float wow = wowPhase, flutter = flutterPhase;
    float lpL = lowpassL, lpR = lowpassR, lcL = lowCutL, lcR = lowCutR;
    float* const lineLData = lineL.data();
    float* const lineRData = lineR.data();
    const int length = (int) lineL.size() - kLineGuard;
    int wL = writeL, wR = writeR;

    const float sr = sampleRate;
    const float maxDelay = (float) (length - 4);
    const float wowInc = kWowHz / sr, flutterInc = kFlutterHz / sr;
    const float wowDepth = b.wowDepth, flutterDepth = 0.1f * b.wowDepth;
    const float offsetSamples = 0.003f * sr;

    /*  A chunk of samples goes through in passes: the smoothed values and LFO phases, the delays
        (sines included), the taps, the filters sample by sample, the saturators, and last the
        writes into the lines. The delays, taps and saturators take four or eight samples to a
        vector (EchoPasses.h). The order of the arithmetic on each sample is unchanged; only the
        writes are held back to the end of the chunk, which is safe because no read in the chunk
        reaches a position the chunk writes: the chunk is cut short wherever a delay comes closer
        than that. */
    constexpr int chunk = 32;
    static_assert (chunk % kPassWidth == 0);
    alignas (32) float dA[chunk], fbA[chunk], mxA[chunk], wdA[chunk], actA[chunk];
    alignas (32) float wowA[chunk], flutterA[chunk], delayL[chunk], delayR[chunk];
    alignas (32) float tapLA[chunk], tapRA[chunk], sendL[chunk], sendR[chunk];

    // Smoothed values that have arrived stay put to the bit: their steps can go.
    const bool isSettled = areSmoothedStill (b);

    for (int start = 0; start < n;)
    {
        int m = std::min (chunk, n - start);
        for (int j = 0; j < m; ++j)
        {
            wow += wowInc;
            if (wow >= 1.0f)
                wow -= 1.0f;
            flutter += flutterInc;
            if (flutter >= 1.0f)
                flutter -= 1.0f;
            wowA[j] = wow;
            flutterA[j] = flutter;

            if (! isSettled)
            {
                d += (b.delayTarget - d) * b.glideStep;
                fb += (b.feedbackTarget - fb) * b.smoothStep;
                mx += (b.mixTarget - mx) * b.smoothStep;
                wd += (b.widthTarget - wd) * b.smoothStep;
                act += (b.activityTarget - act) * b.smoothStep;
            }
            dA[j] = d;
            fbA[j] = fb;
            mxA[j] = mx;
            wdA[j] = wd;
            actA[j] = act;
        }
        for (float* values : { dA, wdA, wowA, flutterA })
            simd::clearTail (values, m, kPassWidth);

        const float nearest = passes.delays (
            { dA, wdA, wowA, flutterA, m, wowDepth, flutterDepth, offsetSamples, maxDelay, isPing },
            delayL, delayR);

        // A read may reach two samples past its whole delay; the chunk's own writes must stay
        // out of reach, or it gives way to shorter chunks (at very low rates only).
        const int safe = std::max ((int) nearest - 2, 1);
        if (safe < m)
        {
            m = safe;
            wow = wowA[m - 1];
            flutter = flutterA[m - 1];
            d = dA[m - 1];
            fb = fbA[m - 1];
            mx = mxA[m - 1];
            wd = wdA[m - 1];
            act = actA[m - 1];
        }

        passes.taps ({ lineLData, lineRData, length, wL, wR, delayL, delayR, m }, tapLA, tapRA);

        for (int j = 0; j < m; ++j)
        {
            const float tapL = tapLA[j], tapR = tapRA[j];

            // Only what recirculates is filtered and saturated, so each pass is darker than the
            // last while the first repeat stays a clean copy of the input.
            lpL += (tapL - lpL) * b.lowpassStep;
            lcL += (lpL - lcL) * b.lowCutStep;
            lpR += (tapR - lpR) * b.lowpassStep;
            lcR += (lpR - lcR) * b.lowCutStep;
            sendL[j] = fbA[j] * (lpL - lcL);
            sendR[j] = fbA[j] * (lpR - lcR);

            if (isFlushDue (flushCountdown))
            {
                lpL = flushTiny (lpL);
                lpR = flushTiny (lpR);
                lcL = flushTiny (lcL);
                lcR = flushTiny (lcR);
            }
        }
        for (float* values : { sendL, sendR })
            simd::clearTail (values, m, kPassWidth);
        passes.saturate (modeIndex (mode), sendL, sendR, m);

        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            const float xL = left[i];
            const float xR = right != nullptr ? right[i] : xL;
            const float fL = sendL[j], fR = sendR[j];
            const float a = actA[j];

            if constexpr (isPing)
            {
                writeGuarded (lineLData, length, wL, flushTiny (a * 0.5f * (xL + xR) + fR));
                writeGuarded (lineRData, length, wR, flushTiny (fL));
            }
            else
            {
                writeGuarded (lineLData, length, wL, flushTiny (a * xL + fL));
                writeGuarded (lineRData, length, wR, flushTiny (a * xR + fR));
            }

            if (++wL == length)
                wL = 0;
            if (++wR == length)
                wR = 0;

            const float tapL = tapLA[j], tapR = tapRA[j], x = mxA[j];
            const float mid = 0.5f * (tapL + tapR);
            const float side = 0.5f * (tapL - tapR) * wdA[j];
            const float wetGain = std::min (2.0f * x, 1.0f);
            const float dryGain = 1.0f + a * (std::min (2.0f * (1.0f - x), 1.0f) - 1.0f);

            left[i] = dryGain * xL + wetGain * (mid + side);
            if (right != nullptr)
                right[i] = dryGain * xR + wetGain * (mid - side);
        }

        start += m;
    }

    currentDelay = d;
    feedback = fb;
    mix = mx;
    width = wd;
    activity = act;
    wowPhase = wow;
    flutterPhase = flutter;
    lowpassL = lpL;
    lowpassR = lpR;
    lowCutL = lcL;
    lowCutR = lcR;
    writeL = wL;
    writeR = wR;
}

} // namespace quillhaven::echo
