#pragma once

#include "editor/OrvaneEditor.h"

#include <cstring>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** Read access to the editor's parts, granted by the editor's friend declaration. */
struct OrvaneEditorProbe
{
    static juce::Component& content (OrvaneEditor& e) { return e.content; }
    static const std::vector<OrvaneEditor::Section>& sections (OrvaneEditor& e)
    {
        return e.sections;
    }
    static juce::ComboBox& presetBox (OrvaneEditor& e) { return e.presetBox; }
    static juce::TextButton& prevButton (OrvaneEditor& e) { return e.prevButton; }
    static juce::TextButton& nextButton (OrvaneEditor& e) { return e.nextButton; }
    static PresetMenu& presetMenu (OrvaneEditor& e) { return e.presetMenu; }
    static juce::MidiKeyboardComponent& keyboard (OrvaneEditor& e) { return e.keyboard; }
    static juce::TextButton& tuningButton (OrvaneEditor& e) { return e.tuningButton; }
    static ComputerKeys& computerKeys (OrvaneEditor& e) { return e.computerKeys; }
    static std::function<void (juce::PopupMenu, OrvaneEditor::Control&)>& showMenu (OrvaneEditor& e)
    {
        return e.showMenu;
    }
    static const juce::String& lastRefusal (OrvaneEditor& e) { return e.lastRefusal; }
    static juce::String readTuningFile (OrvaneEditor& e, const juce::File& file, bool isMapping)
    {
        return e.readTuningFile (file, isMapping);
    }
    static juce::TooltipWindow& tooltips (OrvaneEditor& e) { return e.tooltips; }
    static const juce::OwnedArray<OrvaneEditor::Control>& controls (OrvaneEditor& e)
    {
        return e.controls;
    }

    static OrvaneEditor::Control& control (OrvaneEditor& e, const char* id)
    {
        for (auto* c : e.controls)
            if (std::strcmp (c->info.id, id) == 0)
                return *c;

        ADD_FAILURE() << "no control " << id;
        return *e.controls.getFirst();
    }
};

namespace fixtures
{
/** Counts what reaches the processor from the editor: program selections and the host
    notifications that carry the program-changed flag. */
class CountingProcessor : public OrvaneProcessor, private juce::AudioProcessorListener
{
public:
    CountingProcessor() { addListener (this); }
    ~CountingProcessor() override { removeListener (this); }

    void setCurrentProgram (int index) override
    {
        ++programCalls;
        lastProgramAsked = index;
        OrvaneProcessor::setCurrentProgram (index);
    }

    void resetCounts()
    {
        programCalls = 0;
        lastProgramAsked = -1;
        programChangedNotes = 0;
    }

    int programCalls = 0;
    int lastProgramAsked = -1;
    int programChangedNotes = 0;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*,
                                const juce::AudioProcessorListener::ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChangedNotes;
    }
};

/** A processor with an open editor, shown so that repaints travel as they would on screen. */
struct EditorTest : public testing::Test
{
    EditorTest()
    {
        editor = std::make_unique<OrvaneEditor> (processor);
        editor->setVisible (true);
    }

    OrvaneEditor::Control& control (const char* id)
    {
        return OrvaneEditorProbe::control (*editor, id);
    }

    void setParam (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Delivers whatever the components have posted, so that asynchronous notifications can't
        hide from a test. Nothing here depends on how long this takes. */
    static void flushMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    juce::Image snapshot()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    CountingProcessor processor;
    std::unique_ptr<OrvaneEditor> editor;
};

/** True when two colours match within a few steps per channel (anti-aliasing and blending round
    differently from one renderer to the next). */
inline testing::AssertionResult
coloursMatch (juce::Colour actual, juce::uint32 expectedArgb, int tolerance = 3)
{
    const juce::Colour expected (expectedArgb);
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed())
        && close (actual.getGreen(), expected.getGreen())
        && close (actual.getBlue(), expected.getBlue()))
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "colour " << actual.toDisplayString (true)
                                       << ", expected " << expected.toDisplayString (true);
}

/** The opaque colour of `argb` drawn with alpha byte `alpha` over the opaque `under`. */
inline juce::uint32 blended (juce::uint32 under, juce::uint32 argb, int alpha)
{
    return juce::Colour (under)
        .overlaidWith (juce::Colour (argb).withAlpha ((juce::uint8) alpha))
        .getARGB();
}
} // namespace fixtures
