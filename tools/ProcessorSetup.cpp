/*
 * Turns the command line's choices into the state of a processor that is about to render. Presets,
 * state files, parameter values and tuning files are first resolved and checked, with problems
 * reported as BadInput, and only then is the processor changed. The changes go from broad to
 * narrow: preset, saved state, tuning and MPE, then single parameters, so that the later ones have
 * the last word.
 */
#include "ProcessorSetup.h"

#include "plugin/OrvaneProcessor.h"
#include "plugin/StateBlob.h"
#include "plugin/ValueText.h"

#include <cmath>

namespace orvane::render
{

namespace
{

// Compares IDs exactly and returns null if no ranged parameter has this one. The pointer belongs
// to the processor.
juce::RangedAudioParameter* findHostParameter (juce::AudioProcessor& processor,
                                               const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

juce::MemoryBlock readStateFile (const juce::File& file)
{
    const auto name = file.getFullPathName();
    if (! file.exists())
        throw BadInput ("cannot open state file " + name + ": no such file");
    if (file.isDirectory())
        throw BadInput ("cannot open state file " + name + ": it is a directory");

    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
        throw BadInput ("cannot read state file " + name);

    // Asks for the reason up front, so a state the processor would pass over stops the run with a
    // message instead of rendering some other sound.
    if (const auto reason = whyStateIsIgnored (blob); reason.isNotEmpty())
        throw BadInput ("state file " + name + " would be ignored by the processor: " + reason);
    return blob;
}

// The option's name goes in front of each message, since the scale and the keyboard mapping both
// come through here.
juce::String readTextFile (const juce::File& file, const char* option)
{
    const auto name = file.getFullPathName();
    if (! file.exists())
        throw BadInput (juce::String (option) + " " + name + ": no such file");
    if (file.isDirectory())
        throw BadInput (juce::String (option) + " " + name + ": it is a directory");
    // Scala files are a few kilobytes; anything near this is not one.
    constexpr juce::int64 maxBytes = 4 * 1024 * 1024;
    // Checked before loading, so an oversized file is not read into memory.
    if (file.getSize() > maxBytes)
        throw BadInput (juce::String (option) + " " + name + ": too large for a Scala file");
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw BadInput (juce::String (option) + " " + name + ": cannot be read");
    return bytes.toString();
}

} // namespace

// Text made of digits is an index and is not tried as a name. Other text is matched exactly, then
// without regard to case, so an exact match wins even if a program differing only in case comes
// earlier.
int findProgram (juce::AudioProcessor& processor, const juce::String& nameOrIndex)
{
    const int count = processor.getNumPrograms();

    if (nameOrIndex.isNotEmpty() && nameOrIndex.containsOnly ("0123456789"))
    {
        // The length limit keeps a long run of digits from overflowing the int; such text becomes
        // -1 and fails the range check below.
        const int index = nameOrIndex.length() <= 6 ? nameOrIndex.getIntValue() : -1;
        if (index < 0 || index >= count)
            throw BadInput ("unknown preset " + nameOrIndex + ": the indices run from 0 to "
                            + juce::String (count - 1));
        return index;
    }

    for (int i = 0; i < count; ++i)
        if (processor.getProgramName (i) == nameOrIndex)
            return i;
    for (int i = 0; i < count; ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (nameOrIndex))
            return i;

    throw BadInput ("unknown preset " + nameOrIndex.quoted() + " (see --list-presets)");
}

// Tries a file path first, recognised by its extension, then the factory programs, then the user's
// folder. The result holds either a program index or a user preset with program -1, which
// configureProcessor reads as no program to select.
PresetChoice findPreset (juce::AudioProcessor& processor, const juce::String& text)
{
    if (text.endsWithIgnoreCase (presetExtension))
    {
        // A relative path is taken from the working directory; getChildFile leaves an absolute one
        // as it is.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (text);
        juce::String why;
        auto preset = readPresetFile (file, &why);
        if (! preset)
            throw BadInput ("cannot use preset file " + file.getFullPathName() + ": " + why);
        return { -1, std::move (preset) };
    }

    const bool onlyUser = text.startsWith ("user:");
    if (! onlyUser)
    {
        // A name the factory programs lack is no error yet, so the exception is swallowed and the
        // search goes on in the user's folder.
        try
        {
            return { findProgram (processor, text), std::nullopt };
        }
        catch (const BadInput&)
        {
            // A number is a program index and nothing else (user:12 reaches a preset named 12).
            if (text.containsOnly ("0123456789"))
                throw;
        }
    }

    const auto name = onlyUser ? text.fromFirstOccurrenceOf ("user:", false, false) : text;
    const auto library = scanPresetLibrary (userPresetFolder());
    // The whole library is searched for an exact match before case is ignored, as in findProgram.
    for (const bool ignoringCase : { false, true })
        for (const auto& preset : library.presets)
            if (ignoringCase ? preset.name.equalsIgnoreCase (name) : preset.name == name)
                return { -1, preset };

    throw BadInput ("unknown preset " + text.quoted() + " (see --list-presets)");
}

// Returns the value in the parameter's own units, or the item index for a choice. With items
// SAW|PULSE|TRI, "2" gives 2, the index of TRI, and "3" is refused.
float parseParameterValue (const ParamInfo& row, const juce::String& text)
{
    const auto setting = juce::String (row.id) + "=" + text;

    if (isChoice (row))
    {
        const auto items = juce::StringArray::fromTokens (row.choices, "|", "");
        const auto listing = juce::String (" (") + row.choices + ")";

        // Plain digits are an index even where an item is named by digits (unison "2" is
        // index 1): presets and saved states store indices, so the command line does too.
        if (text.isNotEmpty() && text.containsOnly ("0123456789"))
        {
            // More than three digits are refused before the conversion, so a huge number cannot
            // overflow into a valid index.
            if (text.length() > 3 || text.getIntValue() >= items.size())
                throw BadInput (setting + ": item index outside 0.."
                                + juce::String (items.size() - 1) + listing);
            return (float) text.getIntValue();
        }

        if (const auto reading = readValue (row, text); reading.value)
            return *reading.value;
        throw BadInput (setting + ": " + row.id + " has no item " + text.quoted() + listing);
    }

    const auto reading = readValue (row, text);
    if (! reading.value)
        throw BadInput (setting + ": " + reading.problem);

    // The panel clamps what is typed into it; here 35 meant as 0.35 s deserves a word instead.
    // Compared in float, as the table stores its bounds: "0.001" must pass a 0.001f minimum.
    const auto value = *reading.value;
    // Both bounds are allowed: with a range of 20 to 20000, 20000 passes and 30000 is refused.
    if (value < row.minValue || value > row.maxValue)
        throw BadInput (setting + ": outside " + rangeText (row));
    return value;
}

// Decodes the blob only for its reason and drops the result; an empty reason means the state would
// be accepted.
juce::String whyStateIsIgnored (const juce::MemoryBlock& blob)
{
    juce::String reason;
    orvane::readStateBlob (blob.getData(), blob.getSize(), &reason);
    return reason;
}

void configureProcessor (juce::AudioProcessor& processor, const RenderOptions& options)
{
    // Check everything first, so that a bad --param is reported the same whatever comes before.
    const auto preset = options.preset.isNotEmpty() ? findPreset (processor, options.preset) : PresetChoice {};

    juce::MemoryBlock state;
    if (options.stateFile)
        state = readStateFile (*options.stateFile);

    // Holds a checked change until the preset and state are in place; value is in the parameter's
    // own units, not 0 to 1.
    struct Change
    {
        juce::RangedAudioParameter* parameter;
        float value;
    };
    std::vector<Change> changes;
    for (const auto& setting : options.params)
    {
        // The ID must be known both to the parameter table, which gives the range or items, and to
        // the processor, which gives the object to set.
        const auto* row = findParam (setting.id.toRawUTF8());
        auto* parameter = row != nullptr ? findHostParameter (processor, setting.id) : nullptr;
        if (parameter == nullptr)
            throw BadInput ("unknown parameter " + setting.id.quoted() + " in --param " + setting.id
                            + "=" + setting.value);
        changes.push_back ({ parameter, parseParameterValue (*row, setting.value) });
    }

    juce::String sclText, kbmText;
    if (options.sclFile)
    {
        sclText = readTextFile (*options.sclFile, "--scl");
        if (options.kbmFile)
            kbmText = readTextFile (*options.kbmFile, "--kbm");

        // A trial run for its error alone: the pitches are thrown away, and the same texts are
        // loaded into the processor further down.
        KeyPitches pitches;
        std::string description, error;
        if (! makeKeyPitches (sclText.toStdString(), kbmText.toStdString(), pitches, description,
                              error))
        {
            // The start of the error text decides which file is blamed, so this prefix must stay
            // in step with the wording of makeKeyPitches.
            const bool isMapping = juce::String (error).startsWith ("keyboard mapping");
            const auto& file = isMapping ? *options.kbmFile : *options.sclFile;
            throw BadInput (juce::String (isMapping ? "--kbm " : "--scl ") + file.getFullPathName()
                            + ": " + juce::String::fromUTF8 (error.c_str()));
        }
    }

    if (preset.program >= 0)
        processor.setCurrentProgram (preset.program);
    if (preset.user)
        if (auto* orvane = dynamic_cast<OrvaneProcessor*> (&processor))
            orvane->loadUserPreset (*preset.user);
    // Comes after the preset, so what the saved state restores replaces the preset's settings.
    if (options.stateFile)
        processor.setStateInformation (state.getData(), (int) state.getSize());
    if (auto* orvane = dynamic_cast<OrvaneProcessor*> (&processor))
    {
        // Loaded after the state, so that restoring the state cannot undo the tuning asked for.
        if (options.sclFile)
            orvane->tuning.load (sclText, kbmText);
        if (options.mpe)
            orvane->mpe.enabled.store (true);
    }
    // Applied in command-line order, so if an ID is given twice the later value stays. The host
    // call expects a normalised value, hence the conversion to 0 to 1.
    for (const auto& change : changes)
        change.parameter->setValueNotifyingHost (change.parameter->convertTo0to1 (change.value));
}

} // namespace orvane::render
