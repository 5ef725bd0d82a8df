#pragma once

#include <cmath>

namespace orvane
{

/** ADSR with exponential segments, one level 0..1 per voice and destination.

    The attack rises toward 1.3 and stops at 1; decay and release aim 0.0001 past their goal.
    With those overshoots the set times are exact for full-scale moves: ln (13/3) time constants
    take a rise from 0 to 1, ln (10001) a fall from 1 to 0. Shorter moves take proportionally
    less (the time goes with the logarithm of the distance), as on the analog originals. */
struct Envelope
{
    enum Stage : int
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustaining = 3,
        release = 4
    };

    float level = 0.0f;
    int stage = idle;
    float sampleRate = 48000.0f; ///< Hz, a copy of the engine's
    float sustain = 1.0f;        ///< 0..1
    /** Seconds the coefficients were last computed for; -1 forces a recomputation. */
    float attackTime = -1.0f, decayTime = -1.0f, releaseTime = -1.0f;
    float attackCoef = 0.0f, attackStep = 0.0f, decayCoef = 0.0f, releaseCoef = 0.0f;

    /** Back to silence at a new rate; the next setTimes recomputes every coefficient. */
    void reset (float newSampleRate) noexcept
    {
        level = 0.0f;
        stage = idle;
        sampleRate = newSampleRate;
        sustain = 1.0f;
        attackTime = decayTime = releaseTime = -1.0f;
        attackCoef = attackStep = decayCoef = releaseCoef = 0.0f;
    }

    /** Once per block: the times in seconds, the sustain level 0..1. An exponential is paid
        only when a time has changed; a time that is not a number is recomputed every block
        and floored like a tiny one. */
    void setTimes (float attackSeconds,
                   float decaySeconds,
                   float sustainLevel,
                   float releaseSeconds) noexcept
    {
        constexpr float lnThirteenThirds = 1.466337f; // ln (13/3): 0 -> 1 on the way to 1.3
        constexpr float lnTenThousandOne = 9.210441f; // ln (10001): 1 -> -0.0001 crosses 0

        if (! (attackSeconds == attackTime))
        {
            attackTime = attackSeconds;
            attackCoef =
                std::exp (-lnThirteenThirds / (sampleRate * atLeast (attackSeconds, 0.0005f)));
            attackStep = (1.0f - attackCoef) * 1.3f;
        }

        if (! (decaySeconds == decayTime))
        {
            decayTime = decaySeconds;
            decayCoef =
                std::exp (-lnTenThousandOne / (sampleRate * atLeast (decaySeconds, 0.001f)));
        }

        if (! (releaseSeconds == releaseTime))
        {
            releaseTime = releaseSeconds;
            releaseCoef =
                std::exp (-lnTenThousandOne / (sampleRate * atLeast (releaseSeconds, 0.001f)));
        }

        // A bad value must not leave the level stuck at NaN for the rest of the note.
        sustain = sustainLevel > 0.0f ? (sustainLevel < 1.0f ? sustainLevel : 1.0f) : 0.0f;

        // The sustain follower only ever approaches its goal; land on it before the gap
        // shrinks into denormals (a sustain of 0 would otherwise creep there for ever).
        if (stage == sustaining && std::abs (level - sustain) < 1.0e-9f)
            level = sustain;
    }

    /** A note start: attack from wherever the level is, so a retrigger never clicks. */
    void start() noexcept { stage = attack; }

    /** A note end: release from the current level unless already idle. */
    void startRelease() noexcept
    {
        if (stage != idle)
            stage = release;
    }

    /** Silence at once. */
    void kill() noexcept
    {
        level = 0.0f;
        stage = idle;
    }

    /** One sample; returns the new level. */
    float step() noexcept
    {
        switch (stage)
        {
        case attack:
            level = level * attackCoef + attackStep;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = decay;
            }
            break;

        case decay:
            level = decayCoef * level + (1.0f - decayCoef) * (sustain - 0.0001f);
            if (level <= sustain)
            {
                level = sustain;
                stage = sustaining;
            }
            break;

        case sustaining:
            // Follows the Sustain knob without zipper noise.
            level += (sustain - level) * 0.002f;
            break;

        case release:
            level = releaseCoef * level + (1.0f - releaseCoef) * -0.0001f;
            if (level <= 0.0f)
            {
                level = 0.0f;
                stage = idle;
            }
            break;

        default:
            break;
        }

        return level;
    }

private:
    /** max (x, floor) that also sends NaN to the floor. */
    static float atLeast (float x, float floor) noexcept { return x > floor ? x : floor; }
};

} // namespace orvane
