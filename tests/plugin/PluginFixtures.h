#pragma once

#include "plugin/OrvaneProcessor.h"

#include <cmath>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <utility>

namespace fixtures
{
/** A processor made the way a host makes one, prepared and ready to render. */
inline std::unique_ptr<OrvaneProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512)
{
    std::unique_ptr<OrvaneProcessor> processor (
        dynamic_cast<OrvaneProcessor*> (createPluginFilter()));
    processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

/** Sets a parameter by id to an unnormalised value, as a host or the editor would. */
inline void setParam (juce::AudioProcessor& processor, const char* id, float value)
{
    auto& tree = dynamic_cast<OrvaneProcessor&> (processor).parameters;
    auto* parameter = tree.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Oscillator 1 alone as a sine, no drift, no effects after the filter: what plays is one steady
    tone whose pitch reads straight off the output. */
inline void playDrySine (juce::AudioProcessor& processor)
{
    for (const auto& [id, value] : { std::pair { "o1wave", 3.0f }, { "o2level", 0.0f }, { "drift", 0.0f },
                                     { "tape", 0.0f }, { "ens", 0.0f }, { "dmix", 0.0f }, { "rmix", 0.0f } })
        setParam (processor, id, value);
}

inline float getParam (OrvaneProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

/** Renders one block with the given MIDI; the buffer keeps the result. */
inline void render (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer midi = {})
{
    processor.processBlock (buffer, midi);
}

inline float peak (const juce::AudioBuffer<float>& buffer)
{
    float p = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            p = std::max (p, std::abs (buffer.getSample (c, i)));
    return p;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

inline int activeVoices (const OrvaneProcessor& processor)
{
    int count = 0;
    for (const auto& voice : processor.engine.voices)
        count += voice.active ? 1 : 0;
    return count;
}
} // namespace fixtures
