#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's one look-and-feel: recolours combo boxes, menus, tooltips and buttons, picks the
    fonts of combo boxes and menus, and draws the knobs. Everything else is the framework's V4. */
class OrvaneLook : public juce::LookAndFeel_V4
{
public:
    OrvaneLook();
    ~OrvaneLook() override;

    /** 13-unit plain: every pop-up menu, the preset menu and the choice lists alike. */
    juce::Font getPopupMenuFont() override;

    /** 12-unit bold, whatever the combo box. */
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    /** A track, a value arc (from the top of the dial for ranges that straddle zero), a body and
        a pointer. The rectangle is the whole slider: the editor's knobs have no text box. */
    void drawRotarySlider (juce::Graphics&,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider&) override;
};
