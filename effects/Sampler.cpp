#include "effects/Sampler.h"

#include <cmath>

namespace orvane
{

float Sampler::holdLength (float crush) noexcept
{
    // c^2 first, as the hold length is written: (14 c) c rounds differently for many knob
    // values, and the carried remainder turns that last bit into a pick-up a sample early or late.
    const float crushSquared = crush * crush;
    return 1.0f + 14.0f * crushSquared;
}

void Sampler::advanceSilence (int n, float crush) noexcept
{
    if (! (crush > 0.001f))
        return;

    // A pick-up of zeros holds zeros again: round (0 q) / q = 0.
    const float holdSamples = holdLength (crush);
    for (int i = 0; i < n; ++i)
    {
        holdCounter += 1.0f;
        if (! (holdCounter < holdSamples))
            holdCounter -= holdSamples;
    }
}

void Sampler::process (float& left, float& right, float crush) noexcept
{
    // Written so that a NaN knob value also bypasses instead of poisoning the held pair.
    if (! (crush > 0.001f))
        return;

    const float holdSamples = holdLength (crush);
    holdCounter += 1.0f;

    if (holdCounter < holdSamples)
    {
        left = heldLeft;
        right = heldRight;
        return;
    }

    // Keep the fractional remainder: a non-integer hold then averages out to the right rate
    // with one sample of jitter, which is what the old converters sounded like too.
    holdCounter -= holdSamples;

    const float stepsPerUnit = std::exp2 (15.0f - 11.0f * crush);
    heldLeft = std::round (left * stepsPerUnit) / stepsPerUnit; // halves away from zero
    heldRight = std::round (right * stepsPerUnit) / stepsPerUnit;
    left = heldLeft;
    right = heldRight;
}

} // namespace orvane
