#pragma once

#include "plugin/TempoSource.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace orvane
{
/** The stand-alone app's tempo, in its title bar: a field of 20 to 400 bpm (drag it, or
    double-click and type) and a switch to follow incoming MIDI clock, which then shows the
    clock's tempo in the field. Both are kept in the app's settings ("tempo",
    "followMidiClock"). */
class TempoBar : public juce::Component, private juce::Timer
{
public:
    /** `source` gives the processor's tempo source, which changes when the plug-in is made again;
        `settings` may be null. */
    TempoBar (std::function<TempoSource*()> source, juce::PropertySet* settings);
    ~TempoBar() override;

    /** Hands the field and the switch to the tempo source again (a new processor). */
    void apply();

    void resized() override;

    juce::Slider field;
    juce::ToggleButton followsClock { "MIDI clock" };

private:
    void timerCallback() override;
    void store();

    std::function<TempoSource*()> source;
    juce::PropertySet* settings = nullptr;
};
} // namespace orvane
