#pragma once

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Reverb.h"

#include <vector>

namespace orvane
{

/** The GATED reverb type: a plate run on a copy of the block, gated by the dry level, added back.
 */
struct GatedReverb
{
    /** Gate buffers of max(maxBlock, 128) samples; release, open and close coefficients for
        sampleRate (Hz). The envelope, hold counter and gate gain carry on. May allocate. */
    void prepare (float sampleRate, int maxBlock);

    /** params must already be the GATED record (type 1, decay 2.8, mix 1.0). Handles the block in
        chunks of the gate-buffer length and runs `reverb` on the gate buffers in sub-chunks of
        reverb.workLength(). rdecay (s) sets the hold, rmix (0..1) the wet level, sampleRate in Hz.
        Any block length works; before either prepare the audio passes through untouched. */
    template <class Maths = quillhaven::FastMaths>
    void process (float* left,
                  float* right,
                  int numSamples,
                  quillhaven::reverb::Engine& reverb,
                  const quillhaven::reverb::Params& params,
                  float rdecay,
                  float rmix,
                  float sampleRate) noexcept;

    /** How long the gate stays open after the last loud sample: 0.12 * rdecay held to
        0.08..1 s. */
    static float holdSeconds (float rdecay) noexcept;

    std::vector<float> gateL, gateR;
    float envelope = 0.0f;
    float holdCounter = 0.0f; // samples
    float gain = 0.0f;
    int flushCountdown = quillhaven::kFlushInterval; ///< samples to the next sweep of env and gain
    float release = 0.0f, openStep = 0.0f, closeStep = 0.0f;
};

} // namespace orvane
