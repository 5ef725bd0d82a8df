#pragma once

#include <juce_graphics/juce_graphics.h>

/** The seven colours of the editor. Private to editor/: everything else reaches them through the
    look-and-feel's colour ids or the colours the editor sets on its own components. */
namespace colours
{
inline const juce::Colour bg{ 0xff09080a };     ///< window, combo boxes, buttons, key separators
inline const juce::Colour panel{ 0xff141215 };  ///< section panels, menus, tooltips, knob bodies
inline const juce::Colour edge{ 0xff2c2629 };   ///< outlines and the knob track
inline const juce::Colour text{ 0xffe8e4f0 };   ///< title, values, menu and button text, pointer
inline const juce::Colour dim{ 0xff8a8396 };    ///< control names, value arc of a disabled knob
inline const juce::Colour accent{ 0xffff2d4f }; ///< subtitle, light, value arcs, held keys
inline const juce::Colour violet{ 0xffb8b2c8 }; ///< section titles, hovered keys
} // namespace colours
