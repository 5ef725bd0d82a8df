#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace orvane
{

/** How much a document from outside may ask of the reader. Orvane's own documents are a few
    kilobytes, two or three levels deep and under a hundred elements, so anything far beyond that
    is refused before it can cost the host's thread real time or memory. */
struct XmlLimits
{
    size_t maxBytes = 1 << 20;
    int maxDepth = 4;
    int maxElements = 4096;
    int maxAttributesPerElement = 64;
};

/** Parses XML that came from outside the program: a host's saved state, a preset file.

    The bytes go to expat, a parser built and fuzzed for hostile input, never to the framework's
    own XmlDocument. The text is read as UTF-8 whatever its declaration says. Only the five
    predefined entities and character references are expanded: a document type declaration
    (and with it every entity definition) is refused. Text between elements is kept as text
    elements, as the framework's parser would, except where it is only white space.

    Returns the document element, or nullptr with the reason in `error` (which may be null) when
    the text is not well-formed or goes past `limits`. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* text,
                                                  size_t numBytes,
                                                  juce::String* error = nullptr,
                                                  const XmlLimits& limits = {});

} // namespace orvane
