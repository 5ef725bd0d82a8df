#pragma once

#include "RenderOptions.h"
#include "common/ParamTable.h"
#include "plugin/UserPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace orvane::render
{

/** Applies the command line's sound to a new processor in a fixed order, whatever the order of
    the options: the preset (setCurrentProgram), then the state file (setStateInformation), then
    the tuning of --scl and --kbm and the --mpe switch, then every --param in turn, each set as a host sets it. Throws BadInput before touching anything
    the later steps would need: every file and value is checked first. */
void configureProcessor (juce::AudioProcessor& processor, const RenderOptions& options);

/** Program index for a preset name (exact, then ignoring case) or a decimal index. */
int findProgram (juce::AudioProcessor& processor, const juce::String& nameOrIndex);

/** What --preset names: a factory program, or a preset of the user's. */
struct PresetChoice
{
    int program = -1;
    std::optional<UserPreset> user;
};

/** A factory preset by name or index first, then a user preset by name (exact, then ignoring
    case); "user:NAME" only the user's; a name ending in .orvpreset is a preset file. Throws
    BadInput. */
PresetChoice findPreset (juce::AudioProcessor& processor, const juce::String& text);

/** The unnormalised value of `text` for this row: a number in the row's unit and range, or for a
    choice row an item index or item name. Throws BadInput. */
float parseParameterValue (const ParamInfo& row, const juce::String& text);

/** Why the processor would ignore this state blob, or an empty string if it would load it.
    The processor drops bad blobs without a word, so the tool checks them by the same rules. */
juce::String whyStateIsIgnored (const juce::MemoryBlock& blob);

} // namespace orvane::render
