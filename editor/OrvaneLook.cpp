/*
 * Gives the editor's widgets their colours and fonts and paints its knobs. The constructor stores
 * the palette once under the framework's colour ids, and the inherited V4 drawing code looks the
 * colours up when it paints a combo box, menu, tooltip or button. Knobs skip that lookup:
 * drawRotarySlider takes the palette directly and works out all its geometry from the rectangle,
 * position and angles passed in, so nothing is kept between two calls.
 */
#include "OrvaneLook.h"

#include "Palette.h"

OrvaneLook::OrvaneLook()
{
    setColour (juce::ComboBox::backgroundColourId, colours::bg);
    setColour (juce::ComboBox::outlineColourId, colours::edge);
    setColour (juce::ComboBox::textColourId, colours::text);
    setColour (juce::ComboBox::arrowColourId, colours::accent);
    setColour (juce::PopupMenu::backgroundColourId, colours::panel);
    setColour (juce::PopupMenu::textColourId, colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId,
               colours::accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::highlightedTextColourId, colours::text);
    setColour (juce::PopupMenu::headerTextColourId, colours::accent);
    setColour (juce::TooltipWindow::backgroundColourId, colours::panel);
    setColour (juce::TooltipWindow::textColourId, colours::text);
    setColour (juce::TooltipWindow::outlineColourId, colours::edge);
    setColour (juce::TextButton::buttonColourId, colours::bg);
    setColour (juce::TextButton::textColourOffId, colours::text);
}

OrvaneLook::~OrvaneLook() = default;

juce::Font OrvaneLook::getPopupMenuFont()
{
    return juce::Font (juce::FontOptions (13.0f, juce::Font::plain));
}

juce::Font OrvaneLook::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (juce::FontOptions (12.0f, juce::Font::bold));
}

void OrvaneLook::drawRotarySlider (juce::Graphics& g,
                                   int x,
                                   int y,
                                   int width,
                                   int height,
                                   float sliderPos,
                                   float rotaryStartAngle,
                                   float rotaryEndAngle,
                                   juce::Slider& slider)
{
    // A 4-unit margin keeps the round caps of the 3-unit arcs inside the slider.
    const juce::Rectangle<float> area ((float) (x + 4), (float) (y + 4),
                                       (float) juce::jmax (width - 8, 0),
                                       (float) juce::jmax (height - 8, 0));
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const auto centre = area.getCentre();
    // Half the stroke lies outside the arc's centre line. A 48-unit slider gives radius 20 and
    // arcRadius 18, so the 3-unit stroke reaches 19.5 and stays within the radius.
    const auto arcRadius = radius - 2.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle,
                         rotaryEndAngle, true);
    g.setColour (colours::edge);
    g.strokePath (track, stroke);

    // sliderPos is the share of the travel, 0 to 1, with any skew of the slider already applied,
    // so the angle is a plain interpolation.
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // Only the signs of the range decide: a bipolar knob grows its arc from the top of the dial,
    // even when zero is not at mid-travel (volume's -30..+12 dB).
    const auto isBipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const auto fromAngle =
        isBipolar ? (rotaryStartAngle + rotaryEndAngle) * 0.5f : rotaryStartAngle;

    juce::Path valueArc;
    // The angles are sorted because a bipolar knob may sit on either side of the middle: at
    // sliderPos 0.25 the arc covers the stretch from a quarter to half of the travel.
    valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f,
                            juce::jmin (toAngle, fromAngle), juce::jmax (toAngle, fromAngle), true);

    // isEnabled() also looks at the parents, so a disabled section would dim its knobs too.
    g.setColour (slider.isEnabled() ? colours::accent : colours::dim);
    g.strokePath (valueArc, stroke);

    // With radius 20 the body is 26 across, so its edge at 13 leaves a gap before the arc's inner
    // edge at 16.5. The pointer ends at 12.4, just inside the body.
    const auto bodyDiameter = 1.3f * radius;
    g.setColour (colours::panel.brighter (0.15f));
    g.fillEllipse (juce::Rectangle<float> (bodyDiameter, bodyDiameter).withCentre (centre));

    g.setColour (colours::text);
    g.drawLine ({ centre.getPointOnCircumference (0.2f * radius, toAngle),
                  centre.getPointOnCircumference (0.62f * radius, toAngle) },
                2.0f);
}
