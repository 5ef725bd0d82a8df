#pragma once

#include "common/ParamTable.h"

#include <array>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <string>
#include <vector>

/** Orvane as a host sees it: loaded from its bundle on disk through JUCE's plug-in hosting. */
namespace hosted
{
enum class Format
{
    vst3,
    lv2
};

const char* formatName (Format format);

/** Path of the built bundle: Orvane.vst3 or Orvane.lv2; ORVANE_TEST_VST3_BUNDLE and
    ORVANE_TEST_LV2_BUNDLE in the environment name others, such as the installed ones. */
juce::File bundle (Format format);

/** Scans the bundle and creates an instance, prepared to play at 48 kHz in 512-sample blocks.
    Empty, with the host's message in `error`, when anything fails. */
std::unique_ptr<juce::AudioPluginInstance> load (Format format, juce::String& error);

/** The plug-in's own parameters, in the order the host lists them: without what the format
    wrapper adds (VST3's bypass, program-change and MIDI-controller parameters). */
std::vector<juce::AudioProcessorParameter*> soundParameters (juce::AudioPluginInstance& plugin);

/** The table id a hosted parameter stands for ("cutoff"), from its host-side identifier. */
juce::String tableId (Format format, const juce::AudioProcessorParameter& parameter);

/** The plug-in's own normalisation of a row: linear, or skewed so `centre` sits at mid-travel; a
    choice steps through its items. */
juce::NormalisableRange<float> pluginRange (const orvane::ParamInfo& row);

/** All 66 values of the factory preset with this name, in each row's own unit. Throws when the
    bank has no such preset. */
std::array<float, orvane::numParams> presetValuesNamed (const juce::String& name);

/** Exit status and everything the command printed on both streams. */
struct CommandResult
{
    int exitCode = -1;
    std::string output;
};

/** Runs a shell command to its end. */
CommandResult run (const std::string& command);

/** Quotes a path for the shell. */
std::string quoted (const juce::String& text);
} // namespace hosted
