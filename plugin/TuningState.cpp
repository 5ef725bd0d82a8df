/*
 * Keeps the scale and mapping texts and a description under one lock, and publishes the key
 * pitches worked out from them through exchange. An empty scale text stands for standard tuning,
 * which clear brings back. writeTo saves only the two texts; restoreFrom passes them to load,
 * which works out the pitches again.
 */
#include "TuningState.h"

namespace orvane
{

// Works into locals before taking the lock, so a failure returns its message and leaves the
// current tuning untouched. An empty result means success.
juce::String TuningState::load (const juce::String& sclText, const juce::String& kbmText)
{
    KeyPitches pitches;
    std::string newDescription, error;
    if (! makeKeyPitches (sclText.toStdString(), kbmText.toStdString(), pitches, newDescription,
                          error))
        return juce::String::fromUTF8 (error.c_str());

    const juce::ScopedLock sl (lock);
    scl = sclText;
    kbm = kbmText;
    description = juce::String::fromUTF8 (newDescription.c_str());
    exchange.publish (pitches);
    return {};
}

void TuningState::clear()
{
    const juce::ScopedLock sl (lock);
    if (scl.isEmpty())
        return;
    scl = kbm = description = {};
    exchange.publish (KeyPitches::standard());
}

bool TuningState::isStandard() const
{
    const juce::ScopedLock sl (lock);
    return scl.isEmpty();
}

juce::String TuningState::getScaleText() const
{
    const juce::ScopedLock sl (lock);
    return scl;
}

juce::String TuningState::getMappingText() const
{
    const juce::ScopedLock sl (lock);
    return kbm;
}

juce::String TuningState::getDescription() const
{
    const juce::ScopedLock sl (lock);
    return description;
}

void TuningState::writeTo (juce::XmlElement& stateRoot) const
{
    // A state read back earlier may have carried its own element into the parameter tree.
    stateRoot.deleteAllChildElementsWithTagName (elementName);

    // For standard tuning nothing follows the removal above, and restoreFrom takes the absent
    // element as a reason to clear.
    const juce::ScopedLock sl (lock);
    if (scl.isEmpty())
        return;
    auto* element = stateRoot.createNewChildElement (elementName);
    element->setAttribute ("scl", scl);
    if (kbm.isNotEmpty())
        element->setAttribute ("kbm", kbm);
}

juce::String TuningState::restoreFrom (const juce::XmlElement& stateRoot)
{
    const auto* element = stateRoot.getChildByName (elementName);
    if (element == nullptr || ! element->hasAttribute ("scl"))
    {
        clear();
        return {};
    }

    const auto problem =
        load (element->getStringAttribute ("scl"), element->getStringAttribute ("kbm"));
    // A failed load keeps the earlier tuning, so it is cleared here: an unreadable one in the
    // state gives standard tuning, not whatever was set before.
    if (problem.isNotEmpty())
        clear();
    return problem;
}

} // namespace orvane
