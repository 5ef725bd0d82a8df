#include "effects/quillhaven/Reverb.h"

#include "effects/quillhaven/Clamp.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/OnePole.h"

#include <algorithm>
#include <cmath>

namespace quillhaven::reverb
{

namespace
{

constexpr float kPreDelaySeconds = 0.27f;
constexpr float kMaxPreDelayMs = 250.0f;
constexpr float kNetworkSeconds = 0.13f; // longest hall line plus the modulation
constexpr float kDiffuserMs[4] = { 3.1f, 4.7f, 7.9f, 11.3f };
constexpr float kRightDiffuserScale = 1.07f; // decorrelates the two sides
constexpr float kShimmerSeconds = 0.2f;
constexpr float kGrainSeconds = 0.05f;
constexpr float kShimmerHighPassHz = 250.0f;
constexpr float kShimmerLevel = 0.32f;
constexpr float kTapGain = 0.42f;
constexpr float kInvSqrt8 = 0.353553385f;
constexpr float kPi = 3.14159265358979323846f;

constexpr int kSpringType = 0, kPlateType = 1, kShimmerType = 3;

inline float diffuse (Engine::Diffuser* stages, float u, float c) noexcept
{
    for (int s = 0; s < 4; ++s)
    {
        auto& d = stages[s];
        const int size = (int) d.line.size();
        const float delayed = d.line[(size_t) d.write];
        const float y = delayed - c * u;
        d.line[(size_t) d.write] = u + c * y;
        if (++d.write == size)
            d.write = 0;
        u = y;
    }
    return u;
}

// Steps 10 to 12 of every type: smoothing, width, the dry/wet law and the output gain. The dry
// is the untouched input of this sample.
inline void outputStage (float wetL,
                         float wetR,
                         float* left,
                         float* right,
                         int i,
                         Engine::Smoothed& s,
                         const Engine::Block& b) noexcept
{
    const float c = b.smoothStep;
    s.freeze += (b.target.freeze - s.freeze) * c;
    s.gain += (b.target.gain - s.gain) * c;
    s.mix += (b.target.mix - s.mix) * c;
    s.width += (b.target.width - s.width) * c;
    s.enabled += (b.target.enabled - s.enabled) * c;

    const float mid = 0.5f * (wetL + wetR);
    const float side = 0.5f * (wetL - wetR) * s.width;
    const float wetGain = std::min (2.0f * s.mix, 1.0f);
    const float dryGain = 1.0f + s.enabled * (std::min (2.0f * (1.0f - s.mix), 1.0f) - 1.0f);

    left[i] = s.gain * (dryGain * left[i] + wetGain * (mid + side));
    if (right != nullptr)
        right[i] = s.gain * (dryGain * right[i] + wetGain * (mid - side));
}

} // namespace

void Engine::mixHadamard (float* v) noexcept
{
    // Three butterfly stages give the Sylvester sign table: row k, column j is negative when
    // k & j has an odd number of bits.
    for (int span = 1; span < 8; span <<= 1)
        for (int i = 0; i < 8; i += 2 * span)
            for (int j = i; j < i + span; ++j)
            {
                const float a = v[j], c = v[j + span];
                v[j] = a + c;
                v[j + span] = a - c;
            }
    for (int k = 0; k < 8; ++k)
        v[k] *= kInvSqrt8;
}

float Engine::softLimit (float x) noexcept
{
    const float a = std::abs (x);
    if (! (a > 1.5f))
        return x;
    const float y = 1.5f + 0.5f * std::tanh (2.0f * (a - 1.5f));
    return x < 0.0f ? -y : y;
}

int Engine::workLength() const noexcept
{
    return (int) workL.size();
}

void Engine::prepare (float newSampleRate, int maxBlock)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    const float sr = sampleRate;

    const auto preLength = (size_t) (kPreDelaySeconds * sr) + 4;
    preDelayL.assign (preLength, 0.0f);
    preDelayR.assign (preLength, 0.0f);
    preDelayWriteL = preDelayWriteR = 0;

    networkLength = (int) (kNetworkSeconds * sr) + 4;
    network.assign ((size_t) networkLength * 8, 0.0f);
    networkWrite = 0;

    for (int s = 0; s < 4; ++s)
    {
        const auto sizeL = std::max (1, (int) (kDiffuserMs[s] * 0.001f * sr));
        const auto sizeR = std::max (1, (int) (kRightDiffuserScale * kDiffuserMs[s] * 0.001f * sr));
        diffusersL[s].line.assign ((size_t) sizeL, 0.0f);
        diffusersR[s].line.assign ((size_t) sizeR, 0.0f);
        diffusersL[s].write = diffusersR[s].write = 0;
    }

    std::fill (std::begin (damping), std::end (damping), 0.0f);
    std::fill (std::begin (lowCutL), std::end (lowCutL), 0.0f);
    std::fill (std::begin (lowCutR), std::end (lowCutR), 0.0f);

    size_t shimmerLength = 1;
    while (shimmerLength < (size_t) (kShimmerSeconds * sr))
        shimmerLength <<= 1;
    shimmer.assign (shimmerLength, 0.0f);
    // The index carries on, but must land inside a buffer that may have shrunk.
    shimmerWrite &= (int) shimmerLength - 1;
    shimmerValue = shimmerMemory = 0.0f;

    spring.prepare (sr);

    const auto work = (size_t) std::max (maxBlock, 64);
    workL.assign (work, 0.0f);
    workR.assign (work, 0.0f);
    copyL.assign (work, 0.0f);
    copyR.assign (work, 0.0f);

    isFirstRun = true;
}

void Engine::run (float* left, float* right, int n, const Params& p) noexcept
{
    if (preDelayL.empty() || networkLength < 8 || shimmer.empty() || workL.empty())
        return; // not prepared: pass through

    const float sr = sampleRate;

    Block b;
    b.target.gate = (p.enabled && ! p.freeze) ? 1.0f : 0.0f;
    b.target.enabled = p.enabled ? 1.0f : 0.0f;
    b.target.preDelay = clampSafe (p.preDelayMs, 0.0f, kMaxPreDelayMs) * 0.001f * sr + 1.0f;
    b.target.gain = std::pow (10.0f, clampSafe (p.outputDb, -36.0f, 12.0f) / 20.0f);
    b.target.mix = clampSafe (p.mix, 0.0f, 1.0f);
    b.target.width = clampSafe (p.width, 0.0f, 1.5f);
    b.target.freeze = p.freeze ? 1.0f : 0.0f;

    if (isFirstRun)
    {
        smoothed = b.target;
        isFirstRun = false;
    }

    n = std::min (n, workLength());
    if (n <= 0 || left == nullptr)
        return;

    const float t60 = clampSafe (p.decay, 0.2f, 20.0f);
    const float tone = clampSafe (p.tone, 0.0f, 1.0f);
    const float* seconds = p.type == kPlateType ? kPlateSeconds : kHallSeconds;
    for (int k = 0; k < 8; ++k)
    {
        b.baseDelay[k] = seconds[k] * sr + 2.0f;
        b.decayGain[k] = std::pow (10.0f, -3.0f * seconds[k] / t60);
        b.phaseStep[k] = kModHz[k] / sr;
    }

    b.smoothStep = stepForTime (0.02f, sr);
    b.preDelayStep = stepForTime (0.1f, sr);
    b.dampingStep = stepForCorner (std::min (1500.0f * std::pow (10.0f, tone), 0.45f * sr), sr);
    b.lowCutStep = stepForCorner (clampSafe (p.lowCutHz, 20.0f, 600.0f), sr);
    b.shimmerStep = stepForCorner (kShimmerHighPassHz, sr);
    b.diffusion = p.type == kPlateType ? 0.68f : 0.55f;
    b.modDepthSamples = finiteOr (p.modDepth, 0.0f) * 0.0009f * sr;

    if (p.type == kSpringType)
        runSpring (left, right, n, b, p);
    else if (p.type == kShimmerType)
        runNetwork<true> (left, right, n, b);
    else
        runNetwork<false> (left, right, n, b);
}

inline void Engine::inputStage (
    float xL, float xR, Smoothed& s, const Block& b, float& outL, float& outR) noexcept
{
    s.gate += (b.target.gate - s.gate) * b.smoothStep;
    s.preDelay += (b.target.preDelay - s.preDelay) * b.preDelayStep;

    const int length = (int) preDelayL.size();
    preDelayL[(size_t) preDelayWriteL] = xL * s.gate;
    preDelayR[(size_t) preDelayWriteR] = xR * s.gate;
    if (++preDelayWriteL == length)
        preDelayWriteL = 0;
    if (++preDelayWriteR == length)
        preDelayWriteR = 0;

    // A delay of 1 reads the sample just written, so 0 ms really starts without a gap.
    const float d = clampSafe (s.preDelay, 1.0f, (float) (length - 4));
    float l = readCubic (preDelayL.data(), length, preDelayWriteL, d);
    float r = readCubic (preDelayR.data(), length, preDelayWriteR, d);

    // Two one-pole high-passes in series: 12 dB per octave keeps rumble out of a long tail.
    const float c = b.lowCutStep;
    lowCutL[0] += (l - lowCutL[0]) * c;
    l -= lowCutL[0];
    lowCutL[1] += (l - lowCutL[1]) * c;
    l -= lowCutL[1];
    lowCutR[0] += (r - lowCutR[0]) * c;
    r -= lowCutR[0];
    lowCutR[1] += (r - lowCutR[1]) * c;
    r -= lowCutR[1];

    outL = l;
    outR = r;
}

template <bool isShimmer>
void Engine::runNetwork (float* left, float* right, int n, const Block& b) noexcept
{
    Smoothed s = smoothed;
    float damp[8], phase[8];
    std::copy (std::begin (damping), std::end (damping), damp);
    std::copy (std::begin (modPhase), std::end (modPhase), phase);

    float* const lines = network.data();
    const int length = networkLength;
    const float maxDelay = (float) (length - 4);
    int w = networkWrite;

    float* const shimmerData = shimmer.data();
    const int shimmerMask = (int) shimmer.size() - 1;
    const float shimmerSize = (float) shimmer.size();
    const float grain = kGrainSeconds * sampleRate;
    const float grainStep = 1.0f / grain;
    int sw = shimmerWrite;
    float grainPh = grainPhase, shimmerVal = shimmerValue, shimmerMem = shimmerMemory;

    for (int i = 0; i < n; ++i)
    {
        const float xL = left[i];
        const float xR = right != nullptr ? right[i] : xL;

        float inL, inR;
        inputStage (xL, xR, s, b, inL, inR);

        if constexpr (isShimmer)
        {
            const float fed = (1.0f - s.freeze) * shimmerVal;
            inL += fed;
            inR += fed;
        }

        const float diffL = diffuse (diffusersL, inL, b.diffusion);
        const float diffR = diffuse (diffusersR, inR, b.diffusion);

        float tap[8], v[8];
        for (int k = 0; k < 8; ++k)
        {
            phase[k] += b.phaseStep[k];
            if (phase[k] >= 1.0f)
                phase[k] -= 1.0f;
            const float delay = clampSafe (
                b.baseDelay[k] + b.modDepthSamples * std::sin (kTwoPi * phase[k]), 1.0f, maxDelay);
            tap[k] = readCubic (lines + (size_t) k * (size_t) length, length, w, delay);
        }

        // Frozen, the loop gain goes to 1 and the damping steps aside, so the tail holds still.
        const float fz = s.freeze;
        for (int k = 0; k < 8; ++k)
        {
            damp[k] += (tap[k] - damp[k]) * b.dampingStep;
            const float g = b.decayGain[k] + (1.0f - b.decayGain[k]) * fz;
            v[k] = g * (damp[k] + (tap[k] - damp[k]) * fz);
        }

        mixHadamard (v);

        const float inject0 = 0.5f * diffL, inject1 = 0.5f * diffR;
        v[0] += inject0;
        v[4] += inject0;
        v[1] += inject1;
        v[5] += inject1;
        v[2] -= inject0;
        v[6] -= inject0;
        v[3] -= inject1;
        v[7] -= inject1;

        for (int k = 0; k < 8; ++k)
            lines[(size_t) k * (size_t) length + (size_t) w] = softLimit (v[k]);
        if (++w == length)
            w = 0;

        const float outL = kTapGain * (tap[0] - tap[2] + tap[4] - tap[6]);
        const float outR = kTapGain * (tap[1] - tap[3] + tap[5] - tap[7]);

        if constexpr (isShimmer)
        {
            // Two overlapping grains read at twice the write speed: one octave up, and the two
            // sin^2 windows always sum to 1.
            shimmerData[sw] = 0.5f * (outL + outR);
            sw = (sw + 1) & shimmerMask;
            grainPh += grainStep;
            if (grainPh >= 1.0f)
                grainPh -= 1.0f;
            float ph2 = grainPh + 0.5f;
            if (ph2 >= 1.0f)
                ph2 -= 1.0f;

            float y = 0.0f;
            for (const float ph : { grainPh, ph2 })
            {
                float pos = (float) sw - ((1.0f - ph) * grain + 2.0f);
                if (pos < 0.0f)
                    pos += shimmerSize;
                const int i0 = (int) pos;
                const float frac = pos - (float) i0;
                const float a = shimmerData[i0 & shimmerMask];
                const float c = shimmerData[(i0 + 1) & shimmerMask];
                const float window = std::sin (kPi * ph);
                y += window * window * (a + frac * (c - a));
            }

            shimmerMem += (y - shimmerMem) * b.shimmerStep;
            shimmerVal = kShimmerLevel * (y - shimmerMem);
        }

        outputStage (outL, outR, left, right, i, s, b);
    }

    smoothed = s;
    std::copy (damp, damp + 8, damping);
    std::copy (phase, phase + 8, modPhase);
    networkWrite = w;
    shimmerWrite = sw;
    grainPhase = grainPh;
    shimmerValue = shimmerVal;
    shimmerMemory = shimmerMem;
}

void Engine::runSpring (float* left, float* right, int n, const Block& b, const Params& p) noexcept
{
    Smoothed s = smoothed;

    // Pass 1: the shared input stage into the work buffers.
    for (int i = 0; i < n; ++i)
    {
        const float xL = left[i];
        const float xR = right != nullptr ? right[i] : xL;
        inputStage (xL, xR, s, b, workL[(size_t) i], workR[(size_t) i]);
    }
    std::copy (workL.begin(), workL.begin() + n, copyL.begin());
    std::copy (workR.begin(), workR.begin() + n, copyR.begin());

    // Pass 2: the springs add their output onto their own input.
    spring.process (workL.data(), workR.data(), n, p.decay, p.tone, p.freeze);

    // Pass 3: what the springs added, through the common output stage.
    for (int i = 0; i < n; ++i)
    {
        const float wetL = 0.9f * (workL[(size_t) i] - copyL[(size_t) i]);
        const float wetR = 0.9f * (workR[(size_t) i] - copyR[(size_t) i]);
        outputStage (wetL, wetR, left, right, i, s, b);
    }

    smoothed = s;
}

} // namespace quillhaven::reverb
