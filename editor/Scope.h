#pragma once

#include "plugin/ScopeBuffer.h"

#include <array>
#include <juce_gui_basics/juce_gui_basics.h>

/** A small oscilloscope of the output in the header: both channels over about 21 ms (1024
    frames at 48 kHz), started at a rising zero crossing so that a steady tone stands still. It
    takes the samples the audio thread handed over at each tick of the editor's timer; when none
    come, the trace sinks to a flat line. */
class Scope : public juce::Component
{
public:
    explicit Scope (orvane::ScopeBuffer&);

    /** From the editor's timer: takes what has come and repaints if the picture changed. */
    void update();

    void paint (juce::Graphics&) override;

    /** The largest level on the trace now, for tests. */
    float shownPeak() const noexcept;

    static constexpr int shownFrames = 1024;

private:
    void append (const float* left, const float* right, int count) noexcept;
    /** Index into the history of the trace's first frame. */
    int traceStart() const noexcept;

    static constexpr int historySize = 4096;

    orvane::ScopeBuffer& buffer;
    std::array<float, historySize> historyLeft {}, historyRight {};
    int newest = 0; ///< where the next frame goes
    std::array<float, 1024> pulledLeft {}, pulledRight {};
    int quietTicks = 0;
    bool isFlat = true;
};
