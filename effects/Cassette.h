#pragma once

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Maths.h"
#include "effects/quillhaven/Rest.h"

#include <cstdint>
#include <vector>

namespace orvane
{

/** COLOUR "Cassette": run on the whole block after the reverb, so echoes and the reverb tail are
    bounced to tape too. A 4 ms tape line moved by wow (0.55 Hz, +-1.1 ms), flutter (6.3 Hz,
    +-0.12 ms) and a random drift (+-0.4 ms), then saturation, a darker top (16 kHz down to
    6.5 kHz) and hiss that follows the programme level, all scaled by `tape`. */
struct Cassette
{
    /** Sizes and clears the tape lines (12 ms plus room for the interpolation) for sampleRate in
        Hz; clears the write index, the tone state and the hiss envelope and keeps the phases,
        the drift and its countdown. A rate that is not a positive finite number leaves the
        cassette without lines, and process then passes audio through. May allocate. */
    void prepare (float sampleRate);

    /** Processes numSamples of both buffers in place.
        tape = raw `tape` parameter 0..1 (bypass <= 0.001, nothing changes; values above 1 act
        as 1); rng = the engine's shared random state, drawn once per drift target and twice
        per sample for the hiss. */
    template <class Maths = quillhaven::FastMaths>
    void
    process (float* left, float* right, int numSamples, float tape, std::uint32_t& rng) noexcept;

    std::vector<float> lineLeft, lineRight; ///< tape lines, one write index for both
    int writeIndex = 0;
    int driftCountdown = 0;                          ///< samples until the next drift target
    float wowPhase = 0.0f, flutterPhase = 0.0f;      ///< cycles 0..1
    float drift = 0.0f, driftTarget = 0.0f;          ///< -1..1
    float toneLeft = 0.0f, toneRight = 0.0f;         ///< one-pole low-pass memories
    float hissEnvelope = 0.0f;                       ///< |L| + |R| follower that scales the hiss
    int flushCountdown = quillhaven::kFlushInterval; ///< samples to the next sweep of the memories
    float sampleRate = 0.0f;                         ///< Hz; 0 until a valid prepare
    /** false: every call runs the full computation, silence or not (the tests compare both). */
    bool skipsSilence = true;
    quillhaven::RestWatch rest; ///< lines, tone memories and hiss envelope all zeros

    /** The tone memories and the hiss envelope are zero, and with withLines both tape lines too
        (a pass over them). */
    bool isStateZero (bool withLines) const noexcept;
};

} // namespace orvane
