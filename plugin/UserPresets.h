#pragma once

#include "common/ParamTable.h"

#include <array>
#include <functional>
#include <juce_core/juce_core.h>
#include <memory>
#include <optional>
#include <vector>

/** The user's own presets: one small UTF-8 XML file each (".orvpreset"), in a folder of their
    own, read as untrusted input and written so that no crash or full disk can cost a preset. */

namespace orvane
{

/** The category of a preset that belongs to none of the factory's. */
constexpr const char* userCategory = "User";

/** The preset files' extension, dot included. */
constexpr const char* presetExtension = ".orvpreset";

/** A preset file is refused unread beyond this size; one is about 3 KB. */
constexpr juce::int64 maxPresetFileBytes = 1 << 20;

/** One preset of the user's: every value, in each row's own unit. */
struct UserPreset
{
    juce::String name;
    juce::String category; ///< one of presetCategories(), or userCategory
    juce::String comment;
    std::array<float, numParams> values {};
    juce::File file; ///< where it was read from or written to; empty for one not on disk
};

/** $ORVANE_PRESET_DIR if set, else $XDG_DATA_HOME/Orvane/Presets, else
    ~/.local/share/Orvane/Presets. Not created here: the first save does that. */
juce::File userPresetFolder();

/** The category a file or a user may name, made one of the known ones: anything else is
    userCategory. */
juce::String knownCategory (const juce::String& category);

/** The preset as file text. */
juce::String presetFileText (const UserPreset&);

/** Reads a preset from a file's bytes. Missing values take their default, values that are not a
    finite number take their default, others are clamped into range, unknown ids are ignored.
    Nothing, with the reason in `why`, for text that is no preset at all. */
std::optional<UserPreset> parsePreset (const juce::MemoryBlock& bytes, juce::String* why = nullptr);

/** The same from a file, with its size checked before it is read. */
std::optional<UserPreset> readPresetFile (const juce::File&, juce::String* why = nullptr);

/** Every preset in the folder and its sub-folders, in browser order (category as the factory
    orders them, then "User"; name, case ignored, numbers in natural order), and a line for each
    file that was skipped ("name.orvpreset: reason"). */
struct PresetLibrary
{
    std::vector<UserPreset> presets;
    juce::StringArray skipped;

    /** The preset with this name and category, or nullptr. */
    const UserPreset* find (const juce::String& name, const juce::String& category) const;
};

PresetLibrary scanPresetLibrary (const juce::File& folder);

/** True when `a` comes before `b` in the browser. */
bool comesBefore (const UserPreset& a, const UserPreset& b);

/** A file name stem for a preset name that every common file system takes: separators and
    refused characters replaced, no leading dot, no trailing dot or blank, no reserved device
    name, at most 120 bytes of UTF-8. Never empty. */
juce::String safeFileStem (const juce::String& presetName);

/** A file in `folder` for a new preset of this name that no other preset uses yet: the safe stem,
    then " (2)", " (3)", ... where that is taken. */
juce::File newPresetFile (const juce::File& folder, const juce::String& presetName);

/** Opens the stream a save writes to; tests swap it for one that fails. */
using StreamOpener = std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)>;

/** Writes `text` as the whole of `target`: into a temporary file beside it, then renamed over it,
    so that a crash or a full disk leaves the old file whole. Creates the folder if needed. */
juce::Result replaceFileAtomically (const juce::File& target,
                                    const juce::String& text,
                                    const StreamOpener& open = {});

/** Saves the preset to `target` (which must lie in `folder`, when a folder is given). */
juce::Result savePresetFile (const UserPreset&,
                             const juce::File& target,
                             const juce::File& folder = {},
                             const StreamOpener& open = {});

} // namespace orvane
