#include "TempoBar.h"

namespace orvane
{
TempoBar::TempoBar (std::function<TempoSource*()> sourceToUse, juce::PropertySet* settingsToUse)
    : source (std::move (sourceToUse)), settings (settingsToUse)
{
    field.setSliderStyle (juce::Slider::LinearBar);
    field.setRange (TempoSource::minBpm, TempoSource::maxBpm, 0.1);
    field.setSkewFactorFromMidPoint (120.0);
    field.setDoubleClickReturnValue (true, TempoSource::defaultBpm);
    field.setTextBoxIsEditable (true);
    field.setNumDecimalPlacesToDisplay (1);
    field.setTextValueSuffix (" bpm");
    field.setTooltip ("Tempo of the arpeggiator, the synced LFO and the synced echo");
    field.setValue (settings != nullptr ? settings->getDoubleValue ("tempo", TempoSource::defaultBpm)
                                        : TempoSource::defaultBpm,
                    juce::dontSendNotification);
    field.onValueChange = [this] { store(); };
    addAndMakeVisible (field);

    followsClock.setTooltip ("Follow the tempo of incoming MIDI clock; the last tempo stays when "
                             "it stops");
    followsClock.setToggleState (settings != nullptr && settings->getBoolValue ("followMidiClock", false),
                                 juce::dontSendNotification);
    followsClock.onClick = [this] { store(); };
    addAndMakeVisible (followsClock);

    // The editor keeps the keyboard, which plays notes: the window's focus search does not look
    // in here, and clicks leave the focus where it is. Typing into the field still takes it.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    field.setMouseClickGrabsKeyboardFocus (false);
    followsClock.setMouseClickGrabsKeyboardFocus (false);
    followsClock.setWantsKeyboardFocus (false);

    apply();
    startTimerHz (10);
}

TempoBar::~TempoBar() = default;

void TempoBar::apply()
{
    auto* tempo = source();
    if (tempo == nullptr)
        return;
    tempo->isStandalone.store (true);
    tempo->fieldBpm.store ((float) field.getValue());
    tempo->followsClock.store (followsClock.getToggleState());
}

void TempoBar::store()
{
    apply();
    if (settings != nullptr)
    {
        settings->setValue ("tempo", field.getValue());
        settings->setValue ("followMidiClock", followsClock.getToggleState());
    }
}

// While the clock leads, the field shows its tempo and cannot be moved; switched off, the field
// keeps the clock's last tempo as its own.
void TempoBar::timerCallback()
{
    auto* tempo = source();
    if (tempo == nullptr)
        return;

    const bool isFollowing = followsClock.getToggleState();
    field.setEnabled (! isFollowing);
    if (isFollowing)
    {
        const auto shown = juce::roundToInt (tempo->currentBpm.load() * 10.0f) / 10.0;
        if (field.getTextFromValue (shown) != field.getTextFromValue (field.getValue()))
            field.setValue (shown, juce::dontSendNotification);
    }
    else if (! juce::approximatelyEqual ((float) field.getValue(), tempo->fieldBpm.load()))
    {
        apply();
    }
}

void TempoBar::resized()
{
    auto area = getLocalBounds();
    field.setBounds (area.removeFromLeft (96));
    area.removeFromLeft (6);
    followsClock.setBounds (area);
}
} // namespace orvane
