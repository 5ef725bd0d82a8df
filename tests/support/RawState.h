#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace fixtures
{
/** A state blob around the text exactly as given, in the framework's "VC2!" wrapper: no parser or
    writer has tidied it first. `declaredLength` < 0 writes the text's own length. */
inline juce::MemoryBlock rawStateBlob (const std::string& text, juce::int64 declaredLength = -1)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) (declaredLength < 0 ? (juce::int64) text.size() : declaredLength));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace fixtures
