#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/** What the panel's knobs and drop-down lists share beyond the framework's: a menu on a right
    click (or Ctrl-click, or Shift+F10 from the keyboard), and a say over clicks while the control
    waits for a controller to learn. */
struct ControlHooks
{
    std::function<void()> onMenu;
    /** True while a click should cancel MIDI learn instead of working the control. */
    std::function<bool()> isWaitingForController;
    std::function<void()> onCancelWaiting;

    /** True when the click was taken for the menu or to cancel waiting. */
    bool takeMouseDown (const juce::MouseEvent& e) const
    {
        if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
        {
            if (onMenu)
                onMenu();
            return true;
        }
        if (isWaitingForController && isWaitingForController())
        {
            if (onCancelWaiting)
                onCancelWaiting();
            return true;
        }
        return false;
    }

    bool takeKey (const juce::KeyPress& key) const
    {
        if (key == juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0) && onMenu)
        {
            onMenu();
            return true;
        }
        return false;
    }
};

/** A rotary knob: a drag moves it over its range in 250 pixels, with Shift ten times finer, and
    the arrow keys step it while it has the focus. */
class Knob : public juce::Slider, public ControlHooks
{
public:
    Knob();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr double pixelsForFullRange = 250.0;
    static constexpr double fineFactor = 10.0;
    /** One arrow key's step as a share of the travel; with Shift a tenth of it. */
    static constexpr double keyStep = 0.01;

private:
    /** Moves by a share of the travel from where the knob stands, kept unrounded between
        events so that a slow fine drag on a stepped range still gets somewhere. */
    void moveBy (double proportion);

    bool isDragging = false;
    double dragProportion = 0.0;
    juce::Point<float> lastDragPosition;
};

/** A drop-down list that steps through its items under the mouse wheel, one item a notch. */
class ChoiceBox : public juce::ComboBox, public ControlHooks
{
public:
    ChoiceBox();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    float smoothWheel = 0.0f;
};
