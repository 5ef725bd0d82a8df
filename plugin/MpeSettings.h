#pragma once

#include <atomic>
#include <juce_core/juce_core.h>

namespace orvane
{

/** The MPE setting the state keeps: on or off (off by default, and switched on by a controller's
    MPE configuration message too) and how far pressure and slide move a note's cutoff. Atomics:
    the editor, the host's state calls and the audio thread each read and write them. */
struct MpeSettings
{
    static constexpr float defaultDepthSemitones = 24.0f;
    static constexpr float maxDepthSemitones = 96.0f;

    std::atomic<bool> enabled{ false };
    std::atomic<float> pressureSemitones{ defaultDepthSemitones }; ///< cutoff rise at full pressure
    std::atomic<float> slideSemitones{ defaultDepthSemitones };    ///< cutoff shift at either end

    static constexpr const char* elementName = "MPE";

    /** Adds the MPE element to a state's root (replacing any there), or nothing while MPE is off
        at the default depths, so a state without MPE is exactly as before. */
    void writeTo (juce::XmlElement& stateRoot) const
    {
        stateRoot.deleteAllChildElementsWithTagName (elementName);
        const bool isOn = enabled.load();
        const float pressure = pressureSemitones.load(), slide = slideSemitones.load();
        if (! isOn && pressure == defaultDepthSemitones && slide == defaultDepthSemitones)
            return;
        auto* element = stateRoot.createNewChildElement (elementName);
        element->setAttribute ("enabled", isOn ? 1 : 0);
        element->setAttribute ("pressure", pressure);
        element->setAttribute ("slide", slide);
    }

    /** Takes the setting from a state's root; without an MPE element, off at the default depths.
        Depths that are not numbers or out of range fall back to the default or the limit. */
    void restoreFrom (const juce::XmlElement& stateRoot)
    {
        const auto* element = stateRoot.getChildByName (elementName);
        enabled.store (element != nullptr && element->getIntAttribute ("enabled") != 0);
        pressureSemitones.store (depth (element, "pressure"));
        slideSemitones.store (depth (element, "slide"));
    }

private:
    static float depth (const juce::XmlElement* element, const char* name)
    {
        if (element == nullptr)
            return defaultDepthSemitones;
        const double value = element->getDoubleAttribute (name, defaultDepthSemitones);
        if (! std::isfinite (value))
            return defaultDepthSemitones;
        return (float) juce::jlimit (0.0, (double) maxDepthSemitones, value);
    }
};

} // namespace orvane
