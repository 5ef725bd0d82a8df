#include "effects/quillhaven/Echo.h"

#include "effects/quillhaven/Clamp.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/OnePole.h"

#include <algorithm>
#include <cmath>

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

template <Mode mode> float saturate (float x) noexcept
{
    if constexpr (mode == Mode::TAPE)
        return Engine::satTape (x);
    else if constexpr (mode == Mode::DIGITAL)
        return Engine::satClean (x);
    else
        return Engine::satAnalog (x);
}

} // namespace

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
    lineL.assign (length, 0.0f);
    lineR.assign (length, 0.0f);
    writeL = writeR = 0;
    lowpassL = lowpassR = lowCutL = lowCutR = 0.0f;
    currentDelay = -1.0f;
    feedback = mix = width = -1.0f;
    activity = 1.0f;
}

void Engine::run (float* left, float* right, int n, const Params& p) noexcept
{
    if (lineL.size() < 8 || lineR.size() != lineL.size())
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

    const float tone = clampSafe (p.tone, 0.0f, 1.0f);
    b.glideStep = stepForTime (v.glideSeconds, sr);
    b.smoothStep = stepForTime (0.02f, sr);
    b.lowpassStep =
        stepForCorner (std::min (0.45f * sr, v.toneBaseHz * std::pow (v.toneSpan, tone)), sr);
    b.lowCutStep = stepForCorner (v.lowCutHz, sr);
    b.wowDepth = v.wowScale * finiteOr (p.wobble, 0.0f) * 0.001f * sr;

    switch (modeIdx)
    {
    case 0:
        runSamples<Mode::ANALOG> (left, right, n, b);
        break;
    case 1:
        runSamples<Mode::TAPE> (left, right, n, b);
        break;
    case 2:
        runSamples<Mode::DIGITAL> (left, right, n, b);
        break;
    default:
        runSamples<Mode::PING> (left, right, n, b);
        break;
    }
}

template <Mode mode>
void Engine::runSamples (float* left, float* right, int n, const Block& b) noexcept
{
    constexpr bool isPing = mode == Mode::PING;

    // Locals: the output stores could alias members, which would force reloads every sample.
    float d = currentDelay, fb = feedback, mx = mix, wd = width, act = activity;
    float wow = wowPhase, flutter = flutterPhase;
    float lpL = lowpassL, lpR = lowpassR, lcL = lowCutL, lcR = lowCutR;
    float* const lineLData = lineL.data();
    float* const lineRData = lineR.data();
    const int length = (int) lineL.size();
    int wL = writeL, wR = writeR;

    const float sr = sampleRate;
    const float maxDelay = (float) (length - 4);
    const float wowInc = kWowHz / sr, flutterInc = kFlutterHz / sr;
    const float wowDepth = b.wowDepth, flutterDepth = 0.1f * b.wowDepth;
    const bool wobbles = wowDepth != 0.0f;
    const float offsetSamples = 0.003f * sr;

    for (int i = 0; i < n; ++i)
    {
        const float xL = left[i];
        const float xR = right != nullptr ? right[i] : xL;

        wow += wowInc;
        if (wow >= 1.0f)
            wow -= 1.0f;
        flutter += flutterInc;
        if (flutter >= 1.0f)
            flutter -= 1.0f;

        d += (b.delayTarget - d) * b.glideStep;
        fb += (b.feedbackTarget - fb) * b.smoothStep;
        mx += (b.mixTarget - mx) * b.smoothStep;
        wd += (b.widthTarget - wd) * b.smoothStep;
        act += (b.activityTarget - act) * b.smoothStep;

        float m = 0.0f;
        if (wobbles)
            m = wowDepth * std::sin (kTwoPi * wow) + flutterDepth * std::sin (kTwoPi * flutter);

        // The right repeats come 1.2 % plus 3 ms later and wobble against the left, which is what
        // makes a mono source open up; ping-pong gets its width from the routing instead.
        const float offset = isPing ? 0.0f : wd * (0.012f * d + offsetSamples);
        const float dL = clampSafe (d + m + 2.0f, 1.0f, maxDelay);
        const float dR =
            clampSafe (d + offset + m * (1.0f - 1.4f * std::min (1.0f, wd)) + 2.0f, 1.0f, maxDelay);

        const float tapL = readCubic (lineLData, length, wL, dL);
        const float tapR = readCubic (lineRData, length, wR, dR);

        // Only what recirculates is filtered and saturated, so each pass is darker than the last
        // while the first repeat stays a clean copy of the input.
        lpL += (tapL - lpL) * b.lowpassStep;
        lcL += (lpL - lcL) * b.lowCutStep;
        lpR += (tapR - lpR) * b.lowpassStep;
        lcR += (lpR - lcR) * b.lowCutStep;
        const float fL = saturate<mode> (fb * (lpL - lcL));
        const float fR = saturate<mode> (fb * (lpR - lcR));

        if constexpr (isPing)
        {
            lineLData[wL] = act * 0.5f * (xL + xR) + fR;
            lineRData[wR] = fL;
        }
        else
        {
            lineLData[wL] = act * xL + fL;
            lineRData[wR] = act * xR + fR;
        }

        if (++wL == length)
            wL = 0;
        if (++wR == length)
            wR = 0;

        const float mid = 0.5f * (tapL + tapR);
        const float side = 0.5f * (tapL - tapR) * wd;
        const float wetGain = std::min (2.0f * mx, 1.0f);
        const float dryGain = 1.0f + act * (std::min (2.0f * (1.0f - mx), 1.0f) - 1.0f);

        left[i] = dryGain * xL + wetGain * (mid + side);
        if (right != nullptr)
            right[i] = dryGain * xR + wetGain * (mid - side);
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
