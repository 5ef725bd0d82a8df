#pragma once

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Maths.h"

#include <vector>

namespace quillhaven::reverb
{

/** One simulated spring: a dispersive all-pass chain in a recirculating line, with a short
    secondary reflection and tone filters on the loop and on the output. */
struct Spring
{
    static constexpr int kAllPasses = 48;

    /** Sizes the line for 60 ms at sampleRate (Hz), sets the tap length (s) and clears. */
    void prepare (float sampleRate, float tapSeconds);
    /** Zeroes the line and every memory, keeping sizes and the tap length. */
    void clear() noexcept;

    std::vector<float> line;
    int write = 0;
    float allPass[kAllPasses]{};
    float inputMemory = 0.0f;
    float toneA = 0.0f, toneB = 0.0f;
    float tapLength = 1000.0f; // samples
    float feedback = 0.0f;
};

/** The SPRING reverb type: two springs, one per channel, wobbling on one shared slow LFO. */
struct SpringTank
{
    /** Sizes and clears both springs for sampleRate (Hz); the LFO phase and the ready flag stay. */
    void prepare (float newSampleRate);

    /** Loop gain for a 60 dB decay in decaySeconds (0.2..20, clamped) over a 40 ms loop, held to
        0.55..0.97; 0.97 whenever frozen. */
    static float loopGain (float decaySeconds, bool freeze) noexcept;

    /** In place over the pre-processed input: work[i] += 1.4 * spring output. tone 0..1. Both
        buffers hold n samples; with a mono source the caller fills both with the same input. */
    template <class Maths = FastMaths>
    void process (
        float* workL, float* workR, int n, float decaySeconds, float tone, bool freeze) noexcept;

    /** process, vectorised: the same bits for the same Maths, on every simd::Path. */
    template <class Maths = FastMaths>
    void processVector (
        float* workL, float* workR, int n, float decaySeconds, float tone, bool freeze) noexcept;

    float sampleRate = 48000.0f;
    float lfoPhase = 0.0f;               // cycles
    bool isReady = false;                // false until the first run has cleared the springs
    int flushCountdown = kFlushInterval; // samples to the next sweep of the memories
    Spring springs[2];
};

} // namespace quillhaven::reverb
