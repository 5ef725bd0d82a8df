/*
 * Turns XML text into a tree of juce::XmlElement by running expat over it. The callbacks share one
 * Builder, reached through expat's user pointer, which keeps a stack of open elements and hands
 * each to its parent when its end tag arrives. Going past a limit or meeting a document type stops
 * the parse through refuse; parseXmlSafely then returns nullptr with that reason, or with expat's
 * own error when the text is malformed.
 */
#include "SafeXml.h"

#include <expat.h>
#include <vector>

namespace orvane
{

namespace
{
struct OpenElement
{
    std::unique_ptr<juce::XmlElement> element;
    // Children are linked in at the end: the framework's list appends by walking to its tail,
    // which a document of thousands of siblings would turn quadratic.
    std::vector<std::unique_ptr<juce::XmlElement>> children;
    juce::String text;
};

struct Builder
{
    XML_Parser parser = nullptr;
    const XmlLimits& limits;
    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
    int elementCount = 0;
    juce::String refusal;

    // Keeps the first reason, since expat can still deliver a callback after being stopped.
    // XML_FALSE makes the stop final, so XML_Parse reports an error.
    void refuse (const juce::String& reason)
    {
        if (refusal.isEmpty())
            refusal = reason;
        XML_StopParser (parser, XML_FALSE);
    }

    // Expat may deliver one run of text in several pieces, so they gather in the open element
    // until a tag starts or ends. Flushing at both points keeps the text in its place among the
    // child elements.
    void flushText()
    {
        auto& top = open.back();
        if (top.text.isNotEmpty() && ! top.text.containsOnly (" \t\r\n"))
            top.children.push_back (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (top.text)));
        top.text.clear();
    }

    void start (const XML_Char* name, const XML_Char** attributes)
    {
        // Counts the elements already open, before this one is pushed: with maxDepth 4, a fifth
        // nested level is refused.
        if ((int) open.size() >= limits.maxDepth)
            return refuse ("elements nest deeper than " + juce::String (limits.maxDepth) + " levels");
        if (++elementCount > limits.maxElements)
            return refuse ("more than " + juce::String (limits.maxElements) + " elements");
        if (! open.empty())
            flushText();

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        int count = 0;
        // The array alternates names and values and ends with a null name, hence the steps of two.
        for (auto** a = attributes; a[0] != nullptr; a += 2)
        {
            if (++count > limits.maxAttributesPerElement)
                return refuse ("an element has more than " + juce::String (limits.maxAttributesPerElement)
                               + " attributes");
            // expat has already refused repeated names, so each one is new here.
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));
        }
        open.push_back ({ std::move (element), {}, {} });
    }

    void end()
    {
        flushText();
        auto finished = std::move (open.back());
        open.pop_back();

        // Prepending from last to first keeps document order: c, then b, then a gives a, b, c.
        // Each link takes constant time, and release hands ownership to the finished element.
        for (auto it = finished.children.rbegin(); it != finished.children.rend(); ++it)
            finished.element->prependChildElement (it->release());

        if (open.empty())
            root = std::move (finished.element);
        else
            open.back().children.push_back (std::move (finished.element));
    }

    void characters (const XML_Char* s, int length)
    {
        if (! open.empty())
            open.back().text += juce::String::fromUTF8 (s, length);
    }
};

void XMLCALL onStart (void* user, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<Builder*> (user)->start (name, attributes);
}

void XMLCALL onEnd (void* user, const XML_Char*)
{
    static_cast<Builder*> (user)->end();
}

void XMLCALL onCharacters (void* user, const XML_Char* s, int length)
{
    static_cast<Builder*> (user)->characters (s, length);
}

void XMLCALL onDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Builder*> (user)->refuse ("it declares a document type, which Orvane's files never do");
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* text,
                                                  size_t numBytes,
                                                  juce::String* error,
                                                  const XmlLimits& limits)
{
    const auto fail = [error] (const juce::String& reason) -> std::unique_ptr<juce::XmlElement>
    {
        if (error != nullptr)
            *error = reason;
        return nullptr;
    };

    if (text == nullptr || numBytes == 0)
        return fail ("it is empty");
    if (numBytes > limits.maxBytes)
        return fail ("it is larger than " + juce::String ((int) (limits.maxBytes >> 10)) + " KiB");

    const auto parser = XML_ParserCreate ("UTF-8");
    if (parser == nullptr)
        return fail ("out of memory");

    // Expat holds only this object's address, so it has to outlive the parse; the parser is freed
    // before the function returns.
    Builder builder { parser, limits, {}, {}, 0, {} };
    XML_SetUserData (parser, &builder);
    XML_SetElementHandler (parser, onStart, onEnd);
    XML_SetCharacterDataHandler (parser, onCharacters);
    XML_SetStartDoctypeDeclHandler (parser, onDoctype);

    const auto status = XML_Parse (parser, text, (int) numBytes, XML_TRUE);
    // A refusal outranks expat's own error, which would only say that parsing was aborted. The
    // error code and line number have to be read before the parser is freed.
    juce::String reason = builder.refusal;
    if (status != XML_STATUS_OK && reason.isEmpty())
        reason = juce::String ("its XML is not well-formed (") + XML_ErrorString (XML_GetErrorCode (parser))
                 + " at line " + juce::String ((int) XML_GetCurrentLineNumber (parser)) + ")";
    XML_ParserFree (parser);

    if (reason.isNotEmpty() || builder.root == nullptr)
        return fail (reason.isNotEmpty() ? reason : juce::String ("it has no document element"));
    return std::move (builder.root);
}

} // namespace orvane
