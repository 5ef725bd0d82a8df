#pragma once

namespace orvane
{
/** The window manager's atoms were created before JUCE opened the display (see the .cpp); call
    once JUCE has a window up, to close the connection that created them. */
void windowManagerAtomsAreInPlace();
} // namespace orvane
