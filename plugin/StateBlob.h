#pragma once

#include "common/ParamTable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <optional>

namespace orvane
{

/** The program number a state stores when its sound came from no factory preset. */
constexpr int noProgram = -1;

/** Reads a plug-in state blob (the framework's "VC2!" wrapper around the state's XML) as
    untrusted input, and returns the tree to hand to the parameter tree, or an invalid tree with
    the reason in `whyIgnored` (which may be null) when the blob is to be ignored.

    What comes back is checked all through, whatever shape the XML had: its type is exactly
    "Orvane"; each parameter id is carried by one child at most, the first (the one the parameter
    tree reads); every `value` there is a
    finite number clamped into its parameter's range (one that is not is removed, so that the
    parameter takes its default); and `program` is a factory program number, or noProgram for
    anything else that was stored. Children it does not know stay as they were. */
juce::ValueTree readStateBlob (const void* data, size_t numBytes, juce::String* whyIgnored = nullptr);

/** A stored value for a row: the whole text one finite number, clamped into the row's range;
    nothing for anything else (NaN, infinities, words, trailing junk). */
std::optional<float> readParamValue (const ParamInfo& row, const juce::var& stored);

/** The largest blob readStateBlob looks at: Orvane's own states are about 4 KB. */
constexpr size_t maxStateBytes = 1 << 20;

} // namespace orvane
