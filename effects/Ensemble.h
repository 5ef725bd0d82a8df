#pragma once

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Maths.h"
#include "effects/quillhaven/Rest.h"

#include <array>
#include <vector>

namespace orvane
{

namespace ensemble
{
struct Passes;
}

/** COLOUR ensemble: chorus, dimension, flanger, phaser, per sample after the sampler. All four
    share one stereo pair of 50 ms lines and one pair of LFO phases; the phaser keeps the lines
    running without reading them, so switching modes never starts from a stale buffer. */
struct Ensemble
{
    /** Sizes and clears the 50 ms lines for sampleRate in Hz, the write index and the phaser
        stages; keeps the phases and the two feedback pairs. A rate that is not a positive
        finite number leaves the ensemble without lines, and process then passes audio through.
        May allocate. */
    void prepare (float sampleRate);

    /** Processes one stereo pair in place.
        mode = int(ensmode) (0 CHORUS, 1 DIMENSION, 2 FLANGER, any other PHASER);
        amount = the engine's smoothed `ens`, 0..1 (values above 1 act as 1);
        rateHz = raw `ensrate`, 0.1..6 Hz (a non-finite rate stops the LFOs).
        Bypassed (all state frozen) at amount <= 0.0005. */
    template <class Maths = quillhaven::FastMaths>
    void process (float& left, float& right, int mode, float amount, float rateHz) noexcept;

    /** process() over numSamples of both buffers, in place, with amounts[i] as sample i's
        amount: the same result, sample for sample, at a lower cost per sample. */
    template <class Maths = quillhaven::FastMaths>
    void processBlock (float* left,
                       float* right,
                       int numSamples,
                       int mode,
                       const float* amounts,
                       float rateHz) noexcept;

    enum Mode
    {
        chorus = 0,
        dimension = 1,
        flanger = 2,
        phaser = 3
    };

    /** processBlock's chorus and dimension over one chunk of at most 32 active samples, taps
        a vector at a time; false (and nothing done) where that cannot give process()'s
        result. */
    bool runTaps (float* left,
                  float* right,
                  int m,
                  int mode,
                  const float* amounts,
                  const bool* isActive,
                  const float* sineA,
                  const float* sineB,
                  const float* sineC,
                  const ensemble::Passes& passes) noexcept;

    /** Sets the recirculating memories (phaser stages, the feedback pairs) to 0 where they have
        decayed below -300 dB, so a tail ends in zeros instead of denormals; every
        kFlushInterval active samples. */
    void flushTinyStates() noexcept;

    std::vector<float> lineLeft, lineRight; ///< one write index for both
    int writeIndex = 0;
    float mainPhase = 0.0f;  ///< cycles; read as sine and cosine
    float fastPhase = 0.3f;  ///< cycles; the chorus's second LFO, 6.1 times faster
    float sweepPhase = 0.0f; ///< cycles; the phaser LFO
    float flangerFeedbackLeft = 0.0f, flangerFeedbackRight = 0.0f; ///< soft-clipped last taps
    std::array<float, 4> phaserStagesLeft{}, phaserStagesRight{};  ///< all-pass memories
    float phaserFeedbackLeft = 0.0f, phaserFeedbackRight = 0.0f;   ///< last stage, last sample
    float sampleRate = 0.0f;                                       ///< Hz; 0 until a valid prepare
    int flushCountdown = quillhaven::kFlushInterval; ///< active samples to the next sweep
    /** false: every processBlock runs the full computation, silence or not (the tests compare
        both). process() always does. */
    bool skipsSilence = true;
    quillhaven::RestWatch rest; ///< lines, feedback pairs and phaser stages all zeros

    /** The feedback pairs and phaser stages are zero, and with withLines both lines too (a pass
        over them). */
    bool isStateZero (bool withLines) const noexcept;
};

} // namespace orvane
