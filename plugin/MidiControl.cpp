/*
 * Keeps a table from controller number to parameter row, and beside it a one-shot request for the
 * row waiting to learn. takeController() serves an incoming message by first filling a pending
 * request through bind(), then looking up the row. Restoring a state goes through bind() as well,
 * so both paths get the same checks. The saved form names parameters by id, not by row number.
 */
#include "MidiControl.h"

namespace orvane
{

MidiControl::MidiControl() noexcept
{
    for (auto& row : rowOf)
        row.store (none);
}

bool MidiControl::canBind (int controller) noexcept
{
    switch (controller)
    {
        case 0: case 1: case 32: case 64: case 120: case 123:
            return false;
        default:
            return controller >= 0 && controller < 128;
    }
}

int MidiControl::parameterFor (int controller) const noexcept
{
    return controller >= 0 && controller < 128 ? rowOf[(size_t) controller].load() : none;
}

int MidiControl::controllerFor (int parameter) const noexcept
{
    // Unbound controllers hold -1, so without this test a search for none would return the first
    // of them.
    if (parameter < 0)
        return none;
    for (size_t c = 0; c < rowOf.size(); ++c)
        if (rowOf[c].load() == parameter)
            return (int) c;
    return none;
}

void MidiControl::bind (int controller, int parameter) noexcept
{
    if (! canBind (controller) || parameter < 0 || parameter >= numParams)
        return;
    // With row 5 on controller 20, bind (21, 5) clears 20 here before 21 is written. The other
    // order would erase the new binding too.
    forget (parameter);
    rowOf[(size_t) controller].store (parameter);
}

void MidiControl::forget (int parameter) noexcept
{
    for (auto& row : rowOf)
    {
        // A failed exchange overwrites expected with the slot's value, so it is set afresh for
        // each slot.
        auto expected = parameter;
        row.compare_exchange_strong (expected, none);
    }
}

void MidiControl::startLearning (int parameter) noexcept
{
    learning.store (parameter >= 0 && parameter < numParams ? parameter : none);
}

void MidiControl::stopLearning() noexcept { learning.store (none); }

int MidiControl::learningParameter() const noexcept { return learning.load(); }

int MidiControl::takeController (int controller) noexcept
{
    // Comes before the exchange, so moving the mod wheel while a row waits does not use up the
    // request.
    if (! canBind (controller))
        return none;
    if (const auto waiting = learning.exchange (none); waiting != none)
        bind (controller, waiting);
    return rowOf[(size_t) controller].load();
}

void MidiControl::writeTo (juce::XmlElement& stateRoot) const
{
    stateRoot.deleteAllChildElementsWithTagName (elementName);
    const bool followsPrograms = followsProgramChanges.load();
    juce::XmlElement element (elementName);
    element.setAttribute ("programChange", followsPrograms ? 1 : 0);

    bool hasBindings = false;
    const auto* table = paramTable();
    for (size_t c = 0; c < rowOf.size(); ++c)
        if (const auto row = rowOf[c].load(); row >= 0 && row < numParams)
        {
            auto* binding = element.createNewChildElement ("CC");
            binding->setAttribute ("number", (int) c);
            binding->setAttribute ("param", table[row].id);
            hasBindings = true;
        }

    if (hasBindings || ! followsPrograms)
        stateRoot.addChildElement (new juce::XmlElement (std::move (element)));
}

void MidiControl::restoreFrom (const juce::XmlElement& stateRoot)
{
    const auto* element = stateRoot.getChildByName (elementName);
    if (element == nullptr)
        return;

    followsProgramChanges.store (element->getIntAttribute ("programChange", 1) != 0);
    for (auto& row : rowOf)
        row.store (none);
    for (const auto* binding : element->getChildWithTagNameIterator ("CC"))
    {
        const auto number = binding->getStringAttribute ("number").trim();
        const auto* row = findParam (binding->getStringAttribute ("param").toRawUTF8());
        // Text such as 7x is refused here, since getIntValue would read it as 7. A number such as
        // 200 passes but is dropped by bind(), as is an empty one, which reads as 0.
        if (row != nullptr && number.containsOnly ("0123456789") && number.length() <= 3)
            bind (number.getIntValue(), (int) (row - paramTable()));
    }
}

} // namespace orvane
