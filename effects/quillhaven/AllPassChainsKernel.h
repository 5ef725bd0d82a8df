#pragma once

// Included only by the AllPassChains*.cpp files, each compiled for one instruction set. Nothing
// here may call an inline function that other files also compile (with other instructions): the
// kernel lives in an unnamed namespace and leans on xsimd alone, whose functions carry the
// instruction set in their types.

#include <cstdint>
#include <xsimd/xsimd.hpp>

namespace quillhaven::reverb
{

namespace
{

/*  A chain of 48 all-passes is one long dependency: each stage waits for the one before, so the
    plain loop runs one stage at a time. Here W consecutive stages share a vector in a wavefront:
    at step t, lane j works on sample t - j, taking the output that lane j - 1 made one step
    earlier. After W - 1 steps every lane is busy, and a stretch of n samples crosses the W
    stages in n + W - 1 steps; the 48 / W groups of stages take the stretch in turn. Lanes that
    have no sample yet (or none any more) keep their memory unchanged, so each memory sees exactly
    the samples of the plain loop, in the same order and with the same two operations. */
template <class Arch>
void runAllPassChains (float* memories0, float* memories1, float* in0, float* in1, int n) noexcept
{
    using Batch = xsimd::batch<float, Arch>;
    using Index = xsimd::batch<std::uint32_t, Arch>;
    constexpr int width = (int) Batch::size;
    constexpr int stages = 48;
    constexpr int maxBlock = 64;
    constexpr float coefficient = 0.62f;
    static_assert (stages % width == 0);

    struct ShiftUp // lane j takes lane j - 1; lane 0 is overwritten with the new sample
    {
        static constexpr unsigned get (unsigned index, unsigned) { return index == 0 ? 0 : index - 1; }
    };
    const auto shiftUp = xsimd::make_batch_constant<Index, ShiftUp>();

    alignas (64) float laneNumbers[width];
    for (int j = 0; j < width; ++j)
        laneNumbers[j] = (float) j;
    const Batch lane = Batch::load_aligned (laneNumbers);
    const auto isFirstLane = lane == Batch (0.0f);
    const Batch c (coefficient);

    // Every step's outputs, lane W - 1 of step t being the group's output for sample t - W + 1.
    alignas (64) float outputs0[(maxBlock + width - 1) * width];
    alignas (64) float outputs1[(maxBlock + width - 1) * width];
    const int steps = n + width - 1;

    for (int first = 0; first < stages; first += width)
    {
        Batch m0 = Batch::load_unaligned (memories0 + first);
        Batch m1 = Batch::load_unaligned (memories1 + first);
        Batch y0 (0.0f), y1 (0.0f);

        const auto step = [&] (int t, bool isFull)
        {
            const float x0 = t < n ? in0[t] : 0.0f;
            const float x1 = t < n ? in1[t] : 0.0f;
            const Batch v0 = xsimd::select (isFirstLane, Batch (x0), xsimd::swizzle (y0, shiftUp));
            const Batch v1 = xsimd::select (isFirstLane, Batch (x1), xsimd::swizzle (y1, shiftUp));
            y0 = m0 - c * v0;
            y1 = m1 - c * v1;
            const Batch next0 = v0 + c * y0;
            const Batch next1 = v1 + c * y1;
            if (isFull)
            {
                m0 = next0;
                m1 = next1;
            }
            else
            {
                // Lane j holds sample t - j, which must lie in 0..n-1.
                const Batch sample = Batch ((float) t) - lane;
                const auto isBusy = (sample >= Batch (0.0f)) & (sample < Batch ((float) n));
                m0 = xsimd::select (isBusy, next0, m0);
                m1 = xsimd::select (isBusy, next1, m1);
            }
            y0.store_aligned (outputs0 + t * width);
            y1.store_aligned (outputs1 + t * width);
        };

        // Filling, full, draining; with n < W - 1 there is no full part.
        const int fullFrom = width - 1, fullTo = n;
        int t = 0;
        for (; t < steps && t < fullFrom; ++t)
            step (t, false);
        for (; t < fullTo; ++t)
            step (t, true);
        for (; t < steps; ++t)
            step (t, false);

        m0.store_unaligned (memories0 + first);
        m1.store_unaligned (memories1 + first);
        for (int i = 0; i < n; ++i)
        {
            in0[i] = outputs0[(i + width - 1) * width + width - 1];
            in1[i] = outputs1[(i + width - 1) * width + width - 1];
        }
    }
}

} // namespace

} // namespace quillhaven::reverb
