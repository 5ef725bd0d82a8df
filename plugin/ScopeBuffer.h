#pragma once

#include <array>
#include <juce_core/juce_core.h>

namespace orvane
{
/** Hands the output's samples from the audio thread to the editor's scope: one writer, one
    reader, no locks. The audio thread copies each block in and that is all it does; what does not
    fit (no editor reading, or one far behind) is dropped, never waited for. */
class ScopeBuffer
{
public:
    /** About 0.17 s at 48 kHz: five ticks of the editor's 33 ms timer. */
    static constexpr int capacity = 8192;

    /** Audio thread: a copy of `numFrames` frames of both channels. */
    void push (const float* left, const float* right, int numFrames) noexcept
    {
        const auto scope = fifo.write (juce::jmax (0, juce::jmin (numFrames, fifo.getFreeSpace())));
        copyIn (left, right, 0, scope.startIndex1, scope.blockSize1);
        copyIn (left, right, scope.blockSize1, scope.startIndex2, scope.blockSize2);
    }

    /** Reader: moves up to `maxFrames` of the oldest frames into `left` and `right`; returns how
        many. */
    int pull (float* left, float* right, int maxFrames) noexcept
    {
        const auto scope = fifo.read (juce::jmax (0, juce::jmin (maxFrames, fifo.getNumReady())));
        copyOut (left, right, 0, scope.startIndex1, scope.blockSize1);
        copyOut (left, right, scope.blockSize1, scope.startIndex2, scope.blockSize2);
        return scope.blockSize1 + scope.blockSize2;
    }

    /** Reader: throws away whatever waits, such as what played while no editor was open. */
    void discard() noexcept { fifo.read (fifo.getNumReady()); }

private:
    void copyIn (const float* left, const float* right, int from, int at, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            leftFrames[(size_t) (at + i)] = left[from + i];
            rightFrames[(size_t) (at + i)] = right[from + i];
        }
    }

    void copyOut (float* left, float* right, int to, int at, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            left[to + i] = leftFrames[(size_t) (at + i)];
            right[to + i] = rightFrames[(size_t) (at + i)];
        }
    }

    juce::AbstractFifo fifo { capacity };
    std::array<float, capacity> leftFrames {}, rightFrames {};
};
} // namespace orvane
