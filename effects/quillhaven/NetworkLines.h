#pragma once

#include "effects/quillhaven/Dispatch.h"
#include "effects/quillhaven/Simd.h"

namespace quillhaven::reverb
{

/** The taps' gain into the output, and the Hadamard mix's normalisation, 1 / sqrt (8). */
inline constexpr float kTapGain = 0.42f;
inline constexpr float kInvSqrt8 = 0.353553385f;

/** Engine::softLimit on a vector of lanes; the tanh is paid only when a lane is past the knee. */
template <class Maths, class Lanes> inline Lanes softLimitLanes (Lanes x) noexcept
{
    const Lanes a = abs (x);
    const auto isOver = a > 1.5f;
    if (! isOver.any())
        return x;
    const Lanes y = 1.5f + 0.5f * Maths::tanh (2.0f * (a - 1.5f));
    return select (isOver, select (x < 0.0f, -y, y), x);
}

/** A line's delay in samples at its modulation phase, held within 1..maxDelay (NaN gives 1). */
template <class Maths, class Lanes>
inline Lanes modulatedDelay (Lanes base, Lanes phase, float depth, float maxDelay) noexcept
{
    const Lanes x = base + depth * Maths::sinCycles (phase);
    return select (x >= 1.0f, select (x > maxDelay, maxDelay, x), 1.0f);
}

/** What the eight network lines carry from one stretch of samples to the next. The arrays have a
    value per line; lines are stored with their guards (kLineGuard), line k from k * stride. */
struct NetworkLines
{
    float* lines;
    int stride, length, write;
    float* damping;
    float* phase;
    const float* phaseStep;
    const float* baseDelay;
    const float* decayGain;
    float modDepthSamples, dampingStep;
    int flushCountdown;
};

/** The longest stretch a NetworkLinesRun takes in one call (samples). */
inline constexpr int kMaxLinesStretch = 32;

/** The lines of the network without the shimmer over m samples (at most kMaxLinesStretch): the
    modulated delays, the cubic reads, damping and decay gain (frozen by held[j][0]), the Hadamard
    mix, the injection of the diffused input, the soft limit and the writes; the taps of sample j
    go to outL[j] and outR[j]. Bit for bit the four-lane loop of Engine::runNetwork with
    FastMaths. Returns whether a sweep of the memories (isFlushDue) fell in the stretch. */
using NetworkLinesRun = bool (*) (NetworkLines& state,
                                  const float (*held)[4],
                                  const float* diffL,
                                  const float* diffR,
                                  int m,
                                  float* outL,
                                  float* outR) noexcept;

/** The lines built for `path`, or nullptr where the four-lane loop is the one to take (the eight
    lines fill one AVX2 vector, which AVX-512 machines run too). */
NetworkLinesRun networkLinesFor (simd::Path path) noexcept;

/** The AVX2 build, in a file compiled for that set. */
bool networkLinesAvx2 (
    NetworkLines&, const float (*)[4], const float*, const float*, int, float*, float*) noexcept;

} // namespace quillhaven::reverb
