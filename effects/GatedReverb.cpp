/*
 * Adds a reverb to the dry signal through a gate that the dry signal itself opens. Each chunk is
 * copied, the reverb runs on the copy, and a per-sample loop then derives the gate gain from the
 * untouched input and adds the scaled copy to it. The envelope, hold counter and gain carry over
 * between calls, so a gate opened in one block can close in a later one. Buffers and coefficients
 * come from prepare; without buffers, process returns at once.
 */
#include "effects/GatedReverb.h"

#include "effects/quillhaven/Flush.h"

#include <algorithm>
#include <cmath>

namespace orvane
{

namespace
{

constexpr float kThreshold = 0.03f; // a hit above this (re)opens the gate
constexpr float kWetScale = 1.6f;   // the gated plate sits above the plain types at equal mix
// Also covers a zero or negative maxBlock, which would otherwise leave no buffer or turn into a
// huge size_t.
constexpr int kMinGateBuffer = 128;

} // namespace

// An rdecay of 2.8 gives 0.336 s, 0.5 gives 0.06 and is raised to 0.08, and 10 gives 1.2 and is
// cut to 1.
float GatedReverb::holdSeconds (float rdecay) noexcept
{
    const float hold = 0.12f * rdecay;
    if (! (hold >= 0.08f)) // NaN too
        return 0.08f;
    return std::min (hold, 1.0f);
}

void GatedReverb::prepare (float sampleRate, int maxBlock)
{
    // NaN fails both comparisons and so falls back to 48000 too. process applies the same rule,
    // which keeps its hold time in step with these coefficients as long as both get the same rate.
    const float sr = (sampleRate >= 1000.0f && sampleRate <= 768000.0f) ? sampleRate : 48000.0f;
    const auto length = (size_t) std::max (maxBlock, kMinGateBuffer);
    gateL.assign (length, 0.0f);
    gateR.assign (length, 0.0f);
    release = std::exp (-1.0f / (0.01f * sr));
    flushCountdown = quillhaven::kFlushInterval;
    // One-pole steps with time constants of 1 ms for opening and 25 ms for closing: about 0.0206
    // and 0.00083 per sample at 48000 Hz.
    openStep = 1.0f - std::exp (-1.0f / (0.001f * sr));
    closeStep = 1.0f - std::exp (-1.0f / (0.025f * sr));
}

template <class Maths>
void GatedReverb::process (float* left,
                           float* right,
                           int numSamples,
                           quillhaven::reverb::Engine& reverb,
                           const quillhaven::reverb::Params& params,
                           float rdecay,
                           float rmix,
                           float sampleRate) noexcept
{
    const int capacity = (int) std::min (gateL.size(), gateR.size());
    const int sub = reverb.workLength();
    if (capacity <= 0 || sub <= 0 || left == nullptr || numSamples <= 0)
        return;

    const float sr = (sampleRate >= 1000.0f && sampleRate <= 768000.0f) ? sampleRate : 48000.0f;
    const float hold = holdSeconds (rdecay) * sr;
    // A NaN or negative rmix gives no wet signal; 0.5 gives 0.8.
    const float wet = kWetScale * (rmix >= 0.0f ? std::min (rmix, 1.0f) : 0.0f);

    float env = envelope, counter = holdCounter, g = gain;
    float* const bufL = gateL.data();
    float* const bufR = gateR.data();

    for (int start = 0; start < numSamples; start += capacity)
    {
        const int n = std::min (capacity, numSamples - start);
        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;

        // The reverb works in place on the copy, because the dry samples are still needed below
        // for the level and the sum.
        std::copy (l, l + n, bufL);
        if (r != nullptr)
            std::copy (r, r + n, bufR);

        // The reverb gets at most sub samples a call: with n 128 and sub 50, runs of 50, 50 and
        // 28.
        for (int s = 0; s < n; s += sub)
            reverb.run<Maths> (bufL + s, r != nullptr ? bufR + s : nullptr, std::min (sub, n - s),
                               params);

        for (int i = 0; i < n; ++i)
        {
            // The gate follows the dry hits, not the reverb, so it cuts the tail however long the
            // plate would ring.
            const float level =
                r != nullptr ? std::max (std::abs (l[i]), std::abs (r[i])) : std::abs (l[i]);
            // Jumps up at once and decays with a 10 ms time constant. A NaN level loses the
            // comparison in std::max as its second argument, so it never lodges in env.
            env = std::max (env * release, level);

            // The hold restarts on every sample while env is above the threshold, so it counts
            // down only after the envelope has fallen. At 48000 Hz a peak of 0.3 takes about 1105
            // samples to get there.
            if (env > kThreshold)
                counter = hold;
            else if (counter > 0.0f)
                counter -= 1.0f;

            const float target = counter > 0.0f ? 1.0f : 0.0f;
            g += (target - g) * (target > g ? openStep : closeStep);

            // Must come after the level is taken, since it overwrites the dry sample.
            l[i] += g * bufL[i] * wet;
            if (r != nullptr)
                r[i] += g * bufR[i] * wet;

            if (quillhaven::isFlushDue (flushCountdown))
            {
                // Both shrink by a factor per sample in silence and would otherwise linger as
                // denormals.
                env = quillhaven::flushTiny (env);
                g = quillhaven::flushTiny (g);
            }
        }
    }

    envelope = env;
    holdCounter = counter;
    gain = g;
}

// The template body is visible only here, so each Maths type used elsewhere needs its own
// instantiation.
template void GatedReverb::process<quillhaven::FastMaths> (float*,
                                                           float*,
                                                           int,
                                                           quillhaven::reverb::Engine&,
                                                           const quillhaven::reverb::Params&,
                                                           float,
                                                           float,
                                                           float) noexcept;
template void GatedReverb::process<quillhaven::PlainMaths> (float*,
                                                            float*,
                                                            int,
                                                            quillhaven::reverb::Engine&,
                                                            const quillhaven::reverb::Params&,
                                                            float,
                                                            float,
                                                            float) noexcept;

} // namespace orvane
