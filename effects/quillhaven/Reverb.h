#pragma once

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Maths.h"
#include "effects/quillhaven/Rest.h"
#include "effects/quillhaven/Spring.h"

#include <vector>

namespace quillhaven::reverb
{

/** What the reverb should do for one call; out-of-range values are clamped inside run. */
struct Params
{
    int type = 1;             // 0 SPRING, 1 PLATE, 2 HALL, 3 SHIMMER; anything else is HALL
    float decay = 2.2f;       // seconds for 60 dB, 0.2..20
    float preDelayMs = 20.0f; // 0..250 ms
    float tone = 0.5f;        // 0 dark .. 1 bright tail
    float modDepth = 0.35f;   // line modulation, 1 = 0.9 ms
    float lowCutHz = 110.0f;  // 20..600 Hz, on the way in
    float width = 1.2f;       // 0 mono .. 1.5 wide wet signal
    float mix = 0.0f;         // 0..1; 0.5 keeps the dry at full level with the wet at full level
    float outputDb = 0.0f;    // -36..+12 dB, on dry and wet alike
    bool freeze = false;      // closes the input and holds the tail
    bool enabled = false;     // false closes the input and fades the wet out
};

/** Stereo reverb: an eight-line modulated feedback delay network (plate, hall, shimmer) or two
    simulated springs, behind a shared input gate, pre-delay and low cut. */
struct Engine
{
    /** Modulation rate of each network line, Hz. */
    static constexpr float kModHz[8] = { 0.31f, 0.43f, 0.57f, 0.67f, 0.79f, 0.89f, 1.03f, 1.13f };
    /** Nominal network line lengths, seconds. */
    static constexpr float kPlateSeconds[8] = { 0.0113f, 0.0149f, 0.0187f, 0.0221f,
                                                0.0269f, 0.0313f, 0.0359f, 0.0417f };
    static constexpr float kHallSeconds[8] = { 0.0293f, 0.0371f, 0.0419f, 0.0533f,
                                               0.0617f, 0.0719f, 0.0831f, 0.0973f };

    /** Sizes and clears every buffer for sampleRate (Hz); work buffers get max(maxBlock, 64)
        samples. The next run starts its smoothed values at their targets. May allocate. */
    void prepare (float sampleRate, int maxBlock);

    /** In place, mixing dry and wet itself; right may be null (left then feeds both, only left is
        written); n must not exceed workLength(): callers split longer blocks (anything past it is
        left untouched). Before the first prepare the audio passes through untouched.
        Maths: FastMaths, or PlainMaths for the plain form the fast one is tested against. */
    template <class Maths = FastMaths>
    void run (float* left, float* right, int n, const Params& params) noexcept;

    /** max(maxBlock, 64) from the last prepare; 0 before the first. */
    int workLength() const noexcept;

    /** Orthogonal eight-point Hadamard mix in place (natural order, scaled by 1/sqrt 8). */
    static void mixHadamard (float* v) noexcept;

    /** Identity up to |x| = 1.5, then a tanh knee that never passes 2. */
    static float softLimit (float x) noexcept;

    /** The values that follow their targets sample by sample. */
    struct Smoothed
    {
        float gate = 0.0f, preDelay = 1.0f, freeze = 0.0f, gain = 1.0f, mix = 0.0f, width = 0.0f,
              enabled = 0.0f;
    };

    /** Schroeder all-pass on its own line. */
    struct Diffuser
    {
        std::vector<float> line;
        int write = 0;
    };

    float sampleRate = 48000.0f;
    std::vector<float> preDelayL, preDelayR;
    int preDelayWriteL = 0, preDelayWriteR = 0;
    /** The eight network lines, each of networkLength samples with its guard samples (see
        kLineGuard), line k from k * (networkLength + kLineGuard). */
    std::vector<float> network;
    int networkLength = 0;
    int networkWrite = 0; // the eight lines always advance together
    Diffuser diffusersL[4], diffusersR[4];
    float damping[8]{};
    float lowCutL[2]{}, lowCutR[2]{};
    float modPhase[8] = { 0.0f, 0.13f, 0.27f, 0.41f, 0.55f, 0.66f, 0.79f, 0.91f };
    std::vector<float> shimmer; // power-of-two length
    int shimmerWrite = 0;
    float grainPhase = 0.0f;
    float shimmerValue = 0.0f, shimmerMemory = 0.0f;
    SpringTank spring;
    std::vector<float> workL, workR, copyL, copyR;
    bool isFirstRun = true;
    Smoothed smoothed;
    /** false: every call runs the full computation, silence or not (the tests compare both). */
    bool skipsSilence = true;
    /** The input stage, the network and the shimmer known to be all zeros (Rest.h); the springs
        keep no rest of their own and always run. */
    RestWatch rest;

    /** Per-call values that stay fixed over one block. */
    struct Block
    {
        Smoothed target;
        float smoothStep, preDelayStep, dampingStep, lowCutStep, shimmerStep;
        float diffusion, modDepthSamples;
        float baseDelay[8], decayGain[8], phaseStep[8];
    };

private:
    Block makeBlock (const Params& p) const noexcept;
    /** Equal in every field (NaN in either is never equal). */
    static bool isSameSetting (const Params& a, const Params& b) noexcept;

    Block block;        ///< the last call's values
    Params blockParams; ///< what they were made from
    bool hasBlock = false;
    int inputFlushCountdown = kFlushInterval;   ///< samples to the next sweep of the low cuts
    int networkFlushCountdown = kFlushInterval; ///< and of the damping and shimmer memories

    template <bool isShimmer, class Maths>
    void runNetwork (float* left, float* right, int n, const Block& b) noexcept;
    template <class Maths>
    void runSpring (float* left, float* right, int n, const Block& b, const Params& p) noexcept;
    /** runNetwork at rest on silence: the clocks and smoothed values move on, nothing else. */
    void idle (int n, const Block& b, bool isShimmer) noexcept;
    /** The network's memories are zero, and with withLines every line too (a pass over them). */
    bool isStateZero (bool withLines) const noexcept;
    struct InputStage;
};

} // namespace quillhaven::reverb
