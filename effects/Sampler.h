#pragma once

namespace orvane
{

/** COLOUR "Sampler": early sampler grit, run per sample on the summed voices. A sample-and-hold
    that picks up a new, coarsely quantised pair every 1 + 14 * crush^2 samples (1..15) with
    2^(15 - 11 * crush) steps per unit (32768 down to 16). No anti-alias filter, on purpose. */
struct Sampler
{
    /** Processes one stereo pair in place.
        crush = the raw `crush` parameter 0..1; bypassed (state frozen) at crush <= 0.001. */
    void process (float& left, float& right, float crush) noexcept;

    /** process() over n pairs of zeros while the held pair is zero: the counter moves on as there,
        and the output, zeros, is left to the caller. */
    void advanceSilence (int n, float crush) noexcept;

    /** Samples between pick-ups, 1 + 14 crush^2. */
    static float holdLength (float crush) noexcept;

    /** Samples counted since the last new held pair, fractional remainder included. */
    float holdCounter = 0.0f;
    /** The quantised pair that is repeated until the next pick-up. */
    float heldLeft = 0.0f, heldRight = 0.0f;
};

} // namespace orvane
