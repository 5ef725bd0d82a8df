#pragma once

#include "common/ParamTable.h"

#include <array>
#include <atomic>
#include <juce_core/juce_core.h>

namespace orvane
{

/** What hardware may do beyond playing notes: controllers bound to parameters (MIDI learn) and
    whether Program Change messages pick factory programs. The audio thread learns and reads the
    bindings while the editor and the host's state calls change them, so every field is atomic
    and nothing here allocates or locks. */
class MidiControl
{
public:
    static constexpr int none = -1;

    MidiControl() noexcept;

    /** Controllers that already mean something to the synth (mod wheel, sustain, all sound and
        all notes off) and bank select can't be bound. */
    static bool canBind (int controller) noexcept;

    /** The parameter row `controller` drives, or none. */
    int parameterFor (int controller) const noexcept;

    /** The controller bound to parameter row `parameter`, or none. */
    int controllerFor (int parameter) const noexcept;

    /** Binds a controller to a row: the controller leaves the row it drove, and the row the
        controller it had. Controllers that can't be bound and unknown rows are ignored. */
    void bind (int controller, int parameter) noexcept;

    /** The row is driven by no controller from now on. */
    void forget (int parameter) noexcept;

    /** The next controller that can be bound goes to this row. */
    void startLearning (int parameter) noexcept;
    void stopLearning() noexcept;
    /** The row waiting for a controller, or none. */
    int learningParameter() const noexcept;

    /** Audio thread: a controller message has come. Binds it to the row waiting for one, if any,
        and gives the row it drives, or none. */
    int takeController (int controller) noexcept;

    /** On by default; off for rigs whose program changes are meant for other gear. */
    std::atomic<bool> followsProgramChanges { true };

    static constexpr const char* elementName = "MIDI";

    /** Adds the MIDI element to a state's root (replacing any there), or nothing with no
        bindings and program changes followed, so that such a state is exactly as before. */
    void writeTo (juce::XmlElement& stateRoot) const;

    /** Takes bindings and the program-change switch from a state's root. A state without the
        element (from a build before bindings, or with none) leaves them as they are: a rig's
        controllers should not vanish because an old song was opened. */
    void restoreFrom (const juce::XmlElement& stateRoot);

private:
    std::array<std::atomic<int>, 128> rowOf;
    std::atomic<int> learning { none };
};

} // namespace orvane
