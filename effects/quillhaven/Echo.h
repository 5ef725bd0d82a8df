#pragma once

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Maths.h"
#include "effects/quillhaven/Rest.h"

#include <vector>

namespace quillhaven::echo
{

/** Voicing of the echo: bucket-brigade, tape, clean digital, or ping-pong between the sides. */
enum class Mode
{
    ANALOG,
    TAPE,
    DIGITAL,
    PING
};

/** What the echo should do for one call; out-of-range values are clamped inside run. */
struct Params
{
    Mode mode = Mode::ANALOG; // any value outside the four behaves as PING
    float timeMs = 375.0f;    // 5..2500 ms
    float feedback = 0.0f;    // 0..1.1
    float tone = 0.5f;        // 0 dark .. 1 bright repeats
    float wobble = 0.0f;      // wow and flutter amount, scaled per mode
    float width = 1.0f;       // 0..1.5
    float mix = 0.0f;         // 0..1; 0.5 keeps the dry at full level with the wet at full level
    bool enabled = false;     // false lets the activity fall to 0: no new input, no wet output
};

/** Stereo echo with a recirculating, band-limited and saturated feedback path. */
struct Engine
{
    /** Sizes both lines for 2.7 s at sampleRate (Hz), clears them and re-arms the not-yet-set
        markers so the next block starts at its targets. May allocate. */
    void prepare (float sampleRate);

    /** In place; right may be null (left then stands for both, only left is written); n <= 0 runs
        only the per-block part. Before the first prepare the audio passes through untouched. */
    template <class Maths = FastMaths>
    void run (float* left, float* right, int n, const Params& p) noexcept;

    /** ANALOG and PING feedback saturator: tanh (1.15 x) / 1.15. */
    static float satAnalog (float x) noexcept;
    /** TAPE feedback saturator: tanh (1.6 x) / 1.6. */
    static float satTape (float x) noexcept;
    /** DIGITAL feedback saturator: linear below 0.9, then a soft knee that never exceeds 1. */
    static float satClean (float x) noexcept;

    float sampleRate = 48000.0f;
    float currentDelay = -1.0f;                         // samples; below 0 means not yet set
    float wowPhase = 0.0f, flutterPhase = 0.25f;        // cycles
    float feedback = -1.0f, mix = -1.0f, width = -1.0f; // smoothed; below 0 means not yet set
    float activity = 1.0f;                              // smoothed 0..1
    std::vector<float> lineL, lineR; // each with the guard samples of readCubicLanes
    int writeL = 0, writeR = 0;
    float lowpassL = 0.0f, lowpassR = 0.0f, lowCutL = 0.0f, lowCutR = 0.0f;
    /** false: every call runs the full computation, silence or not (the tests compare both). */
    bool skipsSilence = true;
    RestWatch rest; ///< lines and filter memories known to be all zeros (Rest.h)

    /** Per-call values that stay fixed over one block. */
    struct Block
    {
        float delayTarget, feedbackTarget, mixTarget, widthTarget, activityTarget;
        float glideStep, smoothStep, lowpassStep, lowCutStep, wowDepth;
    };

private:
    float steps[4]{};   ///< glide, smoothing, low-pass and low-cut steps of the last call
    int stepsMode = -1; ///< the voicing they were made for; -1 = none yet
    float stepsTone = 0.0f;
    int flushCountdown = kFlushInterval; ///< samples to the next sweep of the filter memories

    template <Mode mode, class Maths>
    void runSamples (float* left, float* right, int n, const Block& b) noexcept;
    /** runSamples at rest on silence: the clocks and smoothed values move on, nothing else. */
    void idle (int n, const Block& b) noexcept;
    /** Every smoothed value sits where a step toward its target leaves it, to the bit. */
    bool areSmoothedStill (const Block& b) const noexcept;
    /** The filter memories are zero, and with withLines both lines too (a pass over them). */
    bool isStateZero (bool withLines) const noexcept;
};

} // namespace quillhaven::echo
