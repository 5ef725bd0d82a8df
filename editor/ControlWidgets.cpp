#include "ControlWidgets.h"

Knob::Knob()
{
    setWantsKeyboardFocus (true);
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    isDragging = false;
    if (takeMouseDown (e))
        return;
    juce::Slider::mouseDown (e); // the gesture starts here, and ends in mouseUp
    isDragging = isEnabled();
    dragProportion = valueToProportionOfLength (getValue());
    lastDragPosition = e.position;
}

void Knob::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging)
        return;
    // Right and up both turn it up, as the framework's rotary drag does.
    const auto pixels = (double) (e.position.x - lastDragPosition.x) + (double) (lastDragPosition.y - e.position.y);
    lastDragPosition = e.position;
    const auto finer = e.mods.isShiftDown() ? fineFactor : 1.0;
    moveBy (pixels / (pixelsForFullRange * finer));
}

void Knob::mouseUp (const juce::MouseEvent& e)
{
    if (std::exchange (isDragging, false))
        juce::Slider::mouseUp (e);
}

void Knob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu() && ! e.mods.isCtrlDown())
        juce::Slider::mouseDoubleClick (e);
}

void Knob::moveBy (double proportion)
{
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + proportion);
    setValue (proportionOfLengthToValue (dragProportion), juce::sendNotificationSync);
}

bool Knob::keyPressed (const juce::KeyPress& key)
{
    if (takeKey (key))
        return true;

    const auto code = key.getKeyCode();
    const int direction = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey     ? 1
                          : code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey ? -1
                                                                                                : 0;
    if (direction == 0 || ! isEnabled())
        return juce::Slider::keyPressed (key);

    const auto step = key.getModifiers().isShiftDown() ? keyStep / fineFactor : keyStep;
    const auto from = getValue();
    const ScopedDragNotification gesture (*this);
    dragProportion = valueToProportionOfLength (from);
    moveBy (direction * step);
    // A stepped range (semitones) still moves by at least one step.
    if (getValue() == from && getInterval() > 0.0)
        setValue (from + direction * getInterval(), juce::sendNotificationSync);
    return true;
}

ChoiceBox::ChoiceBox()
{
    setScrollWheelEnabled (true);
}

void ChoiceBox::mouseDown (const juce::MouseEvent& e)
{
    if (! takeMouseDown (e))
        juce::ComboBox::mouseDown (e);
}

void ChoiceBox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The label inside the box passes the wheel on to its parent; take it only once.
    if (e.eventComponent != this || ! isEnabled() || wheel.deltaY == 0.0f)
        return;

    int steps = 0;
    if (wheel.isSmooth)
    {
        // Touchpads send many small moves: an item for each notch's worth.
        smoothWheel += wheel.deltaY * 5.0f;
        steps = (int) smoothWheel;
        smoothWheel -= (float) steps;
    }
    else
    {
        steps = wheel.deltaY > 0.0f ? 1 : -1;
    }
    if (steps == 0)
        return;

    // Wheel up goes up the list, towards the first item.
    const auto index = juce::jlimit (0, getNumItems() - 1, getSelectedItemIndex() - steps);
    if (index != getSelectedItemIndex())
        setSelectedItemIndex (index, juce::sendNotificationSync);
}

bool ChoiceBox::keyPressed (const juce::KeyPress& key)
{
    return takeKey (key) || juce::ComboBox::keyPressed (key);
}
