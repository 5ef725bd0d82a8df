#pragma once

#include "effects/quillhaven/Flush.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillhaven
{

/*  Silence costs next to nothing. Every line and memory of an effect ends in true zeros once its
    tail has died (Flush.h), and from zeros with nothing but zeros coming in, the full computation
    gives zeros out and leaves zeros behind: only the effect's clocks move on (LFO phases, the
    smoothed settings, write positions, flush countdowns, random draws). An effect at rest that is
    handed a silent block therefore moves its clocks exactly as the full computation would and
    writes nothing: the result is the same, sample for sample, and the next sound finds every
    clock where it would have been.

    Whether an effect is at rest is found by looking at all of its state, which costs a pass over
    its lines: that look is taken only after a call that had silence both in and out, and at most
    once every kRestScanInterval such calls while the tail is still in the lines. Any call with
    sound in it ends the rest. */

/** true when each of the n values is 0 (of either sign); NaN and everything else is sound. */
inline bool isAllZero (const float* x, std::size_t n) noexcept
{
    // In runs of 64 so that music, which is rarely zero, is told apart in the first run.
    for (std::size_t start = 0; start < n; start += 64)
    {
        const std::size_t end = start + 64 < n ? start + 64 : n;
        std::uint32_t bits = 0;
        for (std::size_t i = start; i < end; ++i)
        {
            std::uint32_t u;
            std::memcpy (&u, x + i, sizeof u);
            bits |= u << 1; // the sign bit out: -0 is silence too
        }
        if (bits != 0)
            return false;
    }
    return true;
}

/** isFlushDue called n times over (n >= 0), in one step. */
inline void skipFlushCountdown (int& countdown, int n) noexcept
{
    if (countdown < 1 || countdown > kFlushInterval)
    {
        for (int i = 0; i < n; ++i)
            isFlushDue (countdown);
        return;
    }
    countdown = ((countdown - 1 - n) % kFlushInterval + kFlushInterval) % kFlushInterval + 1;
}

/** n steps (n >= 0) of phase += increment, taken back by 1 whenever it reaches 1, in one go, with
    wraps counting the take-backs: the same bits as the loop. Inside one binade every sum rounds
    to that binade's grid, so each step adds the same whole number of its units and a run of steps
    that stays inside is one multiplication; a step that leaves a binade (or wraps) is taken as
    the loop takes it. Only for a phase in 0..1 and an increment in 0..0.5: false (and nothing
    moved) otherwise, and the caller steps its own loop. A tie in the rounding (an increment with
    exactly half a unit left over) depends on the phase's last bit: such steps go one at a time. */
inline bool advancePhase (float& phase, float increment, int n, int& wraps) noexcept
{
    constexpr float tiny = 0x1p-100f; // far from the denormals, whatever the float mode
    if (! (phase >= 0.0f && phase < 1.0f && increment >= tiny && increment < 0.5f))
        return false;

    float p = phase;
    int wrapped = 0;
    const auto step = [&p, &wrapped, increment]
    {
        p += increment;
        if (p >= 1.0f)
        {
            p -= 1.0f;
            ++wrapped;
        }
    };

    // increment = M x 2^(its exponent - 23), M in 2^23 .. 2^24 - 1.
    const auto incrementBits = std::bit_cast<std::uint32_t> (increment);
    const std::int64_t mantissa = (incrementBits & 0x7fffffu) | 0x800000u;
    const int incrementExponent = (int) (incrementBits >> 23);

    constexpr std::int64_t top = std::int64_t (1) << 24;
    while (n > 0)
    {
        if (! (p >= tiny)) // 0, or too small to split safely
        {
            step();
            --n;
            continue;
        }
        // p = P x unit, P in 2^23 .. 2^24 - 1; the increment is D units and a fraction.
        const auto bits = std::bit_cast<std::uint32_t> (p);
        const std::int64_t units = (bits & 0x7fffffu) | 0x800000u;
        const int shift = (int) (bits >> 23) - incrementExponent;
        std::int64_t whole;
        if (shift < -24)
            whole = top; // more than a binade a step
        else if (shift <= 0)
            whole = mantissa << -shift;
        else if (shift >= 26)
            whole = 0; // under a quarter of a unit
        else
        {
            const std::int64_t half = std::int64_t (1) << (shift - 1);
            const std::int64_t rest = mantissa & ((half << 1) - 1);
            if (rest == half)
            {
                step();
                --n;
                continue;
            }
            whole = (mantissa >> shift) + (rest > half ? 1 : 0);
        }
        if (whole == 0)
            break; // every step rounds back to p

        // Steps from P whose exact sum stays at least half a unit under the binade's top.
        const std::int64_t room = (top - 1 - units) / whole;
        if (room <= 0)
        {
            step();
            --n;
            continue;
        }
        const int k = (int) std::min<std::int64_t> (room, n);
        const auto moved = (std::uint32_t) ((units + k * whole) & 0x7fffff);
        p = std::bit_cast<float> ((bits & 0xff800000u) | moved);
        n -= k;
    }
    phase = p;
    wraps += wrapped;
    return true;
}

/** A step of x += (target - x) * step leaves x as it is, to the bit: the value has arrived, or
    sits where the step rounds to nothing, and every further step in the call does the same. */
inline bool isStill (float x, float target, float step) noexcept
{
    return std::bit_cast<std::uint32_t> (x + (target - x) * step)
           == std::bit_cast<std::uint32_t> (x);
}

/** Calls with silence in and out between two looks at an effect's state while its tail dies. */
inline constexpr int kRestScanInterval = 16;

/** Whether an effect's lines and memories are known to be all zeros. */
struct RestWatch
{
    bool isAtRest = false;
    int scanCountdown = 0; ///< silent calls to wait before the next look

    /** After a call of the full computation: wasSilent when its input and its output were all
        zeros; isStateZero looks at every line and memory and is called only when it is due. */
    template <class Look> void afterFullCall (bool wasSilent, Look&& isStateZero) noexcept
    {
        if (! wasSilent)
        {
            isAtRest = false;
            scanCountdown = 0;
            return;
        }
        if (scanCountdown > 0)
        {
            --scanCountdown;
            return;
        }
        isAtRest = isStateZero();
        scanCountdown = isAtRest ? 0 : kRestScanInterval;
    }

    /** Forget what was known: the state was changed from outside. */
    void forget() noexcept
    {
        isAtRest = false;
        scanCountdown = 0;
    }
};

} // namespace quillhaven
