/*
 * Turns presets into XML text and back, finds them on disk and saves them. Reading goes from
 * folder scan to single file to bytes, with each stage handing its refusal reason up through
 * `why`, so one bad file becomes a line in the skipped list and the scan goes on. Saving goes the
 * other way: the preset becomes text, which is written to a temporary file and then renamed over
 * the target. Categories pass through the same filter in both directions, so the browser order
 * only has to rank known ones. No state is kept between calls; the parameter table fixes the order
 * of the values.
 */
#include "UserPresets.h"

#include "Presets.h"
#include "SafeXml.h"
#include "StateBlob.h"

#include <algorithm>

namespace orvane
{

namespace
{
constexpr const char* rootTag = "OrvanePreset";
constexpr int formatVersion = 1;
constexpr int maxStemBytes = 120;

// The rank is the position in the null-terminated factory list; running off its end leaves `rank`
// equal to the list's length.
int categoryRank (const juce::String& category)
{
    int rank = 0;
    for (auto* const* c = presetCategories(); *c != nullptr; ++c, ++rank)
        if (category == *c)
            return rank;
    return rank; // "User" after every factory category
}

juce::String environment (const char* name)
{
    // The empty default makes an unset variable and an empty one look alike, so callers need only
    // isNotEmpty().
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

bool isReservedDeviceName (const juce::String& stem)
{
    // Windows refuses these as names, with or without an extension after them.
    const auto base = stem.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    static const juce::StringArray reserved { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" };
    if (reserved.contains (base))
        return true;
    // Exactly four characters: "COM1" and "lpt9.txt" are reserved, "COM10" is not.
    return base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT"))
           && juce::String ("0123456789").containsChar (base.getLastCharacter());
}

juce::String cutToBytes (const juce::String& text, int maxBytes)
{
    if ((int) text.getNumBytesAsUTF8() <= maxBytes)
        return text;
    // Whole characters only: a cut inside a multi-byte sequence would make an invalid name.
    juce::String cut;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Measured with the next character already added: with a limit of 2 bytes, "aé" would need
        // 3, so the result is "a".
        const auto next = cut + juce::String::charToString (*p);
        if ((int) next.getNumBytesAsUTF8() > maxBytes)
            break;
        cut = next;
    }
    return cut;
}
} // namespace

juce::File userPresetFolder()
{
    // A relative path is resolved against the working directory; an absolute one is taken as it
    // is.
    if (const auto own = environment ("ORVANE_PRESET_DIR"); own.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (own);
    // A relative XDG_DATA_HOME is ignored, and the home folder below is used instead.
    if (const auto data = environment ("XDG_DATA_HOME"); data.isNotEmpty() && juce::File::isAbsolutePath (data))
        return juce::File (data).getChildFile ("Orvane").getChildFile ("Presets");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".local/share/Orvane/Presets");
}

juce::String knownCategory (const juce::String& category)
{
    // The match is exact, case included, so a factory category spelt in another case becomes
    // userCategory.
    for (auto* const* c = presetCategories(); *c != nullptr; ++c)
        if (category == *c)
            return *c;
    return userCategory;
}

juce::String presetFileText (const UserPreset& preset)
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("version", formatVersion);
    root.setAttribute ("name", preset.name);
    root.setAttribute ("category", knownCategory (preset.category));
    if (preset.comment.isNotEmpty())
        root.setAttribute ("comment", preset.comment);

    const auto* table = paramTable();
    for (int i = 0; i < numParams; ++i)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", table[i].id);
        // As the state writes them: enough digits that every float comes back exactly.
        param->setAttribute ("value", preset.values[(size_t) i]);
    }
    return root.toString();
}

std::optional<UserPreset> parsePreset (const juce::MemoryBlock& bytes, juce::String* why)
{
    // Each refusal goes through here, so `why` may be null and is written only on failure.
    const auto refuse = [why] (const juce::String& reason) -> std::optional<UserPreset>
    {
        if (why != nullptr)
            *why = reason;
        return std::nullopt;
    };

    if (bytes.isEmpty())
        return refuse ("it is empty");
    if ((juce::int64) bytes.getSize() > maxPresetFileBytes)
        return refuse ("it is larger than 1 MiB");

    juce::String error;
    const auto xml = parseXmlSafely (static_cast<const char*> (bytes.getData()), bytes.getSize(), &error);
    if (xml == nullptr)
        return refuse (error);
    if (! xml->hasTagName (rootTag))
        return refuse ("its root element is <" + xml->getTagName() + ">, not <" + rootTag + ">");

    UserPreset preset;
    preset.name = xml->getStringAttribute ("name").trim();
    if (preset.name.isEmpty())
        return refuse ("it has no name");
    preset.category = knownCategory (xml->getStringAttribute ("category"));
    preset.comment = xml->getStringAttribute ("comment");

    // Defaults go in first, so an id the file lacks, or one whose value cannot be read, simply
    // keeps its default.
    const auto* table = paramTable();
    for (int i = 0; i < numParams; ++i)
        preset.values[(size_t) i] = table[i].defaultValue;

    // The first entry for an id counts, as in a state.
    std::array<bool, numParams> seen {};
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto* row = findParam (param->getStringAttribute ("id").toRawUTF8());
        if (row == nullptr)
            continue;
        // The index is the distance from the table's start, which relies on findParam returning a
        // pointer into this same table.
        const auto index = (size_t) (row - table);
        // The id is marked as seen before its value is read, so an unreadable first entry still
        // shuts out a later good one and the default stays.
        if (std::exchange (seen[index], true))
            continue;
        if (const auto value = readParamValue (*row, param->getStringAttribute ("value")))
            preset.values[index] = *value;
    }
    return preset;
}

std::optional<UserPreset> readPresetFile (const juce::File& file, juce::String* why)
{
    if (! file.existsAsFile())
    {
        if (why != nullptr)
            *why = "no such file";
        return std::nullopt;
    }
    // Checked before loading so that a huge file never reaches memory; parsePreset repeats the
    // test on the bytes actually loaded.
    if (file.getSize() > maxPresetFileBytes)
    {
        if (why != nullptr)
            *why = "it is larger than 1 MiB";
        return std::nullopt;
    }

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        if (why != nullptr)
            *why = "it cannot be read";
        return std::nullopt;
    }

    auto preset = parsePreset (bytes, why);
    if (preset)
        preset->file = file;
    return preset;
}

const UserPreset* PresetLibrary::find (const juce::String& name, const juce::String& category) const
{
    // The first match in browser order wins. The pointer refers into `presets` and is invalid once
    // that vector is changed or destroyed.
    for (const auto& preset : presets)
        if (preset.name == name && preset.category == category)
            return &preset;
    return nullptr;
}

bool comesBefore (const UserPreset& a, const UserPreset& b)
{
    const auto ra = categoryRank (a.category), rb = categoryRank (b.category);
    if (ra != rb)
        return ra < rb;
    // Natural order puts "Pad 2" before "Pad 10".
    if (const auto byName = a.name.compareNatural (b.name, false); byName != 0)
        return byName < 0;
    // The path settles equal names, so the order does not depend on how the directory was walked.
    return a.file.getFullPathName() < b.file.getFullPathName();
}

PresetLibrary scanPresetLibrary (const juce::File& folder)
{
    PresetLibrary library;
    if (! folder.isDirectory())
        return library;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, juce::String ("*") + presetExtension,
                                                              juce::File::findFiles))
    {
        const auto file = entry.getFile();
        juce::String why;
        if (auto preset = readPresetFile (file, &why))
            library.presets.push_back (std::move (*preset));
        else
            library.skipped.add (file.getRelativePathFrom (folder) + ": " + why);
    }

    std::sort (library.presets.begin(), library.presets.end(), comesBefore);
    library.skipped.sort (true);
    return library;
}

juce::String safeFileStem (const juce::String& presetName)
{
    juce::String stem;
    for (auto p = presetName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool refused = c < 0x20 || c == 0x7f || juce::String ("/\\<>:\"|?*").containsChar (c);
        stem += refused ? juce::juce_wchar ('_') : c;
    }

    // Trimmed before the cut, so outer blanks use up none of the bytes. The cut can itself leave a
    // dot or blank at the end, which is why the end is checked after it.
    stem = cutToBytes (stem.trim(), maxStemBytes);

    // No hidden files, no "." or "..", and nothing Windows would strip from the end.
    while (stem.startsWithChar ('.'))
        stem = "_" + stem.substring (1);
    // One character is swapped for another of one byte, so the stem does not grow: "Pad." becomes
    // "Pad_".
    while (stem.endsWithChar ('.') || stem.endsWithChar (' '))
        stem = stem.dropLastCharacters (1) + "_";

    // Reached when the name was empty or only blanks.
    if (stem.isEmpty())
        stem = "Preset";
    if (isReservedDeviceName (stem))
        stem = "_" + stem;
    return stem;
}

juce::File newPresetFile (const juce::File& folder, const juce::String& presetName)
{
    const auto stem = safeFileStem (presetName);
    auto file = folder.getChildFile (stem + presetExtension);
    // exists() is true for directories too, so a folder with that name also moves the number on.
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (stem + " (" + juce::String (n) + ")" + presetExtension);
    return file;
}

juce::Result replaceFileAtomically (const juce::File& target, const juce::String& text, const StreamOpener& open)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
            return juce::Result::fail ("cannot create " + folder.getFullPathName() + ": " + made.getErrorMessage());

    // Beside the target, so that the rename never crosses file systems.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the rename. `file` is null for a stream that is
        // not a FileOutputStream, and the file-specific checks are then skipped.
        auto stream = open ? open (temporary.getFile()) : std::make_unique<juce::FileOutputStream> (temporary.getFile());
        auto* file = dynamic_cast<juce::FileOutputStream*> (stream.get());
        if (stream == nullptr || (file != nullptr && file->failedToOpen()))
            return juce::Result::fail ("cannot write in " + folder.getFullPathName()
                                       + (file != nullptr ? ": " + file->getStatus().getErrorMessage() : juce::String()));

        const auto utf8 = text.toUTF8();
        const auto size = text.getNumBytesAsUTF8();
        bool written = stream->write (utf8.getAddress(), size);
        // A file stream buffers, so write() can succeed before the bytes reach the disk. Flushing
        // first lets the status below show a full disk while the old file is still untouched.
        stream->flush();
        if (file != nullptr)
            written = written && file->getStatus().wasOk();
        if (! written)
            return juce::Result::fail ("writing " + target.getFileName() + " failed; the file was left as it was");
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot replace " + target.getFullPathName() + "; it was left as it was");
    return juce::Result::ok();
}

juce::Result savePresetFile (const UserPreset& preset,
                             const juce::File& target,
                             const juce::File& folder,
                             const StreamOpener& open)
{
    // An empty `folder` turns the check off. Sub-folders at any depth pass, but the folder itself
    // does not.
    if (folder != juce::File() && ! target.isAChildOf (folder))
        return juce::Result::fail (target.getFullPathName() + " is outside the presets folder");
    return replaceFileAtomically (target, presetFileText (preset), open);
}

} // namespace orvane
