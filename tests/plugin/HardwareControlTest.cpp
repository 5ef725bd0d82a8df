/*
 * Feeds MIDI blocks, control gestures and saved states to a processor and compares what the engine
 * plays with what the host reads and what undo brings back. A controller or Program Change first
 * alters the engine's own values inside processBlock, and applyControllerChanges later carries
 * them to the host's parameters. The play helper runs both stages in that order; tests that look
 * at the gap between them call the two themselves. The tests that compare sound sample by sample
 * drive two processors with the same history and let only one receive the event. The MidiControl
 * and undo tests check the rules for bindings and for what counts as one step.
 */
#include "PluginFixtures.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

// Controllers bound to parameters, Program Change and the edit history, all through the real
// processor as a host drives it.

namespace
{
// One row index serves the controller bindings, engine.params and the preset values alike.
constexpr int cutoffRow = orvane::param::cutoff;

// `at` is the sample offset inside the block, and `channel` counts from 1 as JUCE does.
juce::MidiBuffer controller (int number, int value, int at = 0, int channel = 1)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), at);
    return midi;
}

/** One block carrying `midi`, then what the message thread would do 20 ms later. */
void play (OrvaneProcessor& processor, juce::MidiBuffer midi, int samples = 256)
{
    juce::AudioBuffer<float> buffer (2, samples);
    processor.processBlock (buffer, midi);
    // Called directly, so the host's parameters are up to date when play returns and no message
    // loop has to run.
    processor.applyControllerChanges();
}

float hostValue (OrvaneProcessor& processor, const char* id)
{
    return processor.parameters.getParameter (id)->getValue();
}

/** A steady dry sine on middle C, long enough for its envelope to settle. */
std::unique_ptr<OrvaneProcessor> sineProcessor()
{
    // Nothing here varies between calls and the note is never released, so two of these processors
    // render the same samples. The bit-for-bit comparisons below depend on that.
    auto processor = fixtures::makeProcessor();
    fixtures::playDrySine (*processor);
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    play (*processor, note, 512);
    for (int i = 0; i < 20; ++i)
        play (*processor, {}, 512);
    return processor;
}

/** A gesture on a control, as the editor's knobs and lists make one. */
void gesture (OrvaneProcessor& processor, const char* id, float value)
{
    // The begin and end calls are what make this an edit: the history tests expect a step for a
    // gesture and none for fixtures::setParam. The value comes in the parameter's own unit and is
    // normalised here, since setValueNotifyingHost takes 0 to 1.
    auto* parameter = processor.parameters.getParameter (id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}
} // namespace

TEST (MidiLearn, TheNextBindableControllerBindsAndDrivesTheParameterOverItsRange)
{
    auto processor = fixtures::makeProcessor();
    processor->midiControl.startLearning (cutoffRow);

    // Controllers that already mean something, and bank select, pass by while it waits.
    for (const int taken : { 0, 1, 32, 64, 120, 123 })
        play (*processor, controller (taken, 0));
    // Still waiting after six refused controllers: 0 and 32 are bank select, 1 is the modulation
    // wheel, 64 the sustain pedal, 120 and 123 the all-sound-off and all-notes-off messages.
    EXPECT_EQ (processor->midiControl.learningParameter(), cutoffRow);
    EXPECT_EQ (processor->midiControl.controllerFor (cutoffRow), orvane::MidiControl::none);

    play (*processor, controller (20, 64, 0, 9)); // any channel
    EXPECT_EQ (processor->midiControl.learningParameter(), orvane::MidiControl::none);
    // An assertion that ends the test, because the sweep below means nothing unless controller 20
    // is bound.
    ASSERT_EQ (processor->midiControl.controllerFor (cutoffRow), 20);

    auto* cutoff = processor->parameters.getParameter ("cutoff");
    for (const int value : { 0, 64, 127 })
    {
        // Channel 3 here and 9 while learning: the binding goes by controller number alone. Value
        // 64 gives 64 / 127, about 0.504 of the normalised range, so the middle of the controller
        // is not exactly 0.5.
        play (*processor, controller (20, value, 100, 3));
        EXPECT_NEAR (cutoff->getValue(), (float) value / 127.0f, 1.0e-6f) << value;
        EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), cutoff->convertFrom0to1 ((float) value / 127.0f));
        // Engine and host must agree exactly once both stages have run.
        EXPECT_EQ (processor->engine.params[cutoffRow], fixtures::getParam (*processor, "cutoff"));
    }
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 20000.0f);
    EXPECT_FALSE (processor->canUndo()) << "a controller's moves are not edits to undo";
}

TEST (MidiLearn, AChoiceStepsThroughEveryItemInOrder)
{
    auto processor = fixtures::makeProcessor();
    // The 128 values are rounded onto items 0 to 8. Value 7 gives 0.44 and stays on item 0, value
    // 8 gives 0.504 and reaches item 1. The two end items therefore get 8 values each and the
    // seven between them 16 each.
    processor->midiControl.bind (21, orvane::param::lsync); // nine items
    std::vector<int> reached;
    for (int value = 0; value < 128; ++value)
    {
        play (*processor, controller (21, value));
        const auto item = fixtures::getParam (*processor, "lsync");
        EXPECT_EQ (item, std::round (item));
        EXPECT_EQ ((int) item, juce::roundToInt ((float) value / 127.0f * 8.0f)) << value;
        // Only changes are recorded, so a skipped item or a step backwards would show in the list.
        if (reached.empty() || reached.back() != (int) item)
            reached.push_back ((int) item);
    }
    EXPECT_EQ (reached, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
}

TEST (MidiLearn, AControllerDrivesOneParameterAndAParameterHasOneController)
{
    // A bare MidiControl is enough, since binding rules need no processor. Both lookups are
    // checked because a move has to clear the old entry in each direction.
    orvane::MidiControl control;
    control.bind (20, cutoffRow);
    control.bind (20, orvane::param::reso); // binding it again moves it
    EXPECT_EQ (control.parameterFor (20), orvane::param::reso);
    EXPECT_EQ (control.controllerFor (cutoffRow), orvane::MidiControl::none);

    control.bind (22, orvane::param::reso); // a parameter learning anew leaves its old controller
    EXPECT_EQ (control.parameterFor (20), orvane::MidiControl::none);
    EXPECT_EQ (control.controllerFor (orvane::param::reso), 22);

    // The last two lie just outside MIDI's controller range of 0 to 127. Cutoff lost its
    // controller above, so a refused bind shows as none.
    for (const int taken : { 0, 1, 32, 64, 120, 123, -1, 128 })
    {
        control.bind (taken, cutoffRow);
        EXPECT_EQ (control.controllerFor (cutoffRow), orvane::MidiControl::none) << taken;
    }
    // Forgetting goes by parameter, and the check comes from the controller's side to show that
    // the pair is gone.
    control.forget (orvane::param::reso);
    EXPECT_EQ (control.parameterFor (22), orvane::MidiControl::none);
}

// The controller's value sounds from its own sample on: before it, the block is the same to the
// bit as one without it.
TEST (MidiLearn, AControllerTakesEffectAtItsPositionInTheBlock)
{
    auto moved = sineProcessor();
    auto still = sineProcessor();
    moved->midiControl.bind (20, orvane::param::volume);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    // Value 0 asks for the bottom of the volume range from sample 256, so samples 0 to 255 must
    // match exactly.
    auto midi = controller (20, 0, 256);
    moved->processBlock (a, midi);
    juce::MidiBuffer none;
    still->processBlock (b, none);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    EXPECT_NE (a.getSample (0, 511), b.getSample (0, 511));

    // The host's copy arrives later; the sound already went to -30 dB and stays there.
    for (int i = 0; i < 20; ++i)
    {
        // Both processors must render the same number of blocks to stay comparable.
        // applyControllerChanges is held back, so the host's parameter still has the old volume
        // and must not pull the engine back to it.
        moved->processBlock (a, none);
        still->processBlock (b, none);
    }
    moved->applyControllerChanges();
    moved->processBlock (a, none);
    still->processBlock (b, none);
    // The peaks are compared as a ratio, so the expected figure is the drop from -6 dB to -30 dB,
    // which is -24 dB or a factor of about 0.063.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (fixtures::peak (a) / fixtures::peak (b)), -30.0f - -6.0f, 0.5f);
}

TEST (MidiLearn, BindingsAndTheProgramChangeSwitchComeBackWithTheState)
{
    auto processor = fixtures::makeProcessor();
    juce::MemoryBlock plain;
    processor->getStateInformation (plain);
    EXPECT_FALSE (plain.toString().contains ("<MIDI")) << "no bindings: the state is as before";

    processor->midiControl.bind (20, cutoffRow);
    processor->midiControl.bind (74, orvane::param::ftype);
    processor->midiControl.followsProgramChanges = false;
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    auto restored = fixtures::makeProcessor();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored->midiControl.parameterFor (20), cutoffRow);
    EXPECT_EQ (restored->midiControl.parameterFor (74), orvane::param::ftype);
    EXPECT_FALSE (restored->midiControl.followsProgramChanges.load());

    // A state from before bindings loads its sound as ever and leaves the rig's bindings alone.
    fixtures::setParam (*processor, "cutoff", 700.0f);
    // The source now binds controller 20 to another row, so finding cutoff on it in the restored
    // processor proves that its own binding was kept.
    processor->midiControl.bind (20, orvane::param::reso);
    juce::MemoryBlock older;
    processor->getStateInformation (older);
    auto xml = juce::AudioProcessor::getXmlFromBinary (older.getData(), (int) older.getSize());
    xml->deleteAllChildElementsWithTagName ("MIDI");
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    restored->setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_FLOAT_EQ (fixtures::getParam (*restored, "cutoff"), 700.0f);
    EXPECT_EQ (restored->midiControl.parameterFor (20), cutoffRow);

    // Nonsense in the element is passed over.
    xml->createNewChildElement ("MIDI")->createNewChildElement ("CC")->setAttribute ("number", "1");
    // Four entries in all: one with a number but no parameter, one with an unknown parameter and
    // no number, one on a controller that may not be bound, and one good one. The bad entries must
    // not stop the good one from loading.
    auto* bad = xml->getChildByName ("MIDI");
    bad->createNewChildElement ("CC")->setAttribute ("param", "wobble");
    auto* forbidden = bad->createNewChildElement ("CC");
    forbidden->setAttribute ("number", 64);
    forbidden->setAttribute ("param", "cutoff");
    auto* fine = bad->createNewChildElement ("CC");
    fine->setAttribute ("number", "7");
    fine->setAttribute ("param", "dmix");
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    restored->setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_EQ (restored->midiControl.parameterFor (7), orvane::param::dmix);
    // An element that is present replaces the earlier bindings, so controller 20 no longer drives
    // cutoff and the refused 64 has not taken its place.
    EXPECT_EQ (restored->midiControl.controllerFor (cutoffRow), orvane::MidiControl::none);
    // The switch was off in this processor; an element that does not mention it turns it back on.
    EXPECT_TRUE (restored->midiControl.followsProgramChanges.load());
}

TEST (ProgramChange, SelectsTheFactoryProgramFromItsSampleOn)
{
    auto changed = sineProcessor();
    auto still = sineProcessor();
    // The same edit on both keeps them identical up to the event and moves the cutoff off its
    // starting value.
    fixtures::setParam (*changed, "cutoff", 900.0f);
    fixtures::setParam (*still, "cutoff", 900.0f);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi, none;
    midi.addEvent (juce::MidiMessage::programChange (5, 7), 300);
    changed->processBlock (a, midi);
    still->processBlock (b, none);

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    // The program number is already current after the block, before applyControllerChanges has
    // run.
    EXPECT_EQ (changed->getCurrentProgram(), 7);

    // All 66 values play from there, before the host has heard of them.
    const auto preset = orvane::presetValues (7);
    // The tolerance is relative above 1 and absolute below it: 0.25 for a value of 2500, 0.0001
    // for 0.5.
    for (int i = 0; i < orvane::numParams; ++i)
        EXPECT_NEAR (changed->engine.params[i], preset[(size_t) i], 1.0e-4f * std::max (1.0f, std::abs (preset[(size_t) i])))
            << orvane::paramTable()[i].id;
    // The host's parameters still hold the old sound during this second block, and it must not
    // overwrite the program in the engine.
    changed->processBlock (a, none);
    for (int i = 0; i < orvane::numParams; ++i)
        EXPECT_NEAR (changed->engine.params[i], preset[(size_t) i], 1.0e-4f * std::max (1.0f, std::abs (preset[(size_t) i])));

    // Then the host and the editor get them as from setCurrentProgram.
    changed->applyControllerChanges();
    auto reference = fixtures::makeProcessor();
    reference->setCurrentProgram (7);
    for (int i = 0; i < orvane::numParams; ++i)
        EXPECT_EQ (fixtures::getParam (*changed, orvane::paramTable()[i].id),
                   fixtures::getParam (*reference, orvane::paramTable()[i].id));
    EXPECT_FALSE (changed->userPresetOrigin().has_value());
}

TEST (ProgramChange, NumbersPastTheBankAndTheSwitchedOffSettingChangeNothing)
{
    auto processor = fixtures::makeProcessor();
    fixtures::setParam (*processor, "cutoff", 900.0f);
    juce::MidiBuffer midi;
    // Programs count from 0 and the bank ends at 49, so 50 is the first number past it and 127 the
    // highest MIDI can send.
    midi.addEvent (juce::MidiMessage::programChange (1, 50), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 127), 1);
    play (*processor, midi);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 900.0f);

    processor->midiControl.followsProgramChanges = false;
    juce::MidiBuffer change;
    change.addEvent (juce::MidiMessage::programChange (1, 7), 0);
    play (*processor, change);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 900.0f);
    // The engine is checked too, because a Program Change reaches it before the host's parameters.
    EXPECT_FLOAT_EQ (processor->engine.params[cutoffRow], 900.0f);
}

TEST (EditHistory, UndoesAndRedoesGesturesAndLoadsButNotAutomation)
{
    auto processor = fixtures::makeProcessor();
    EXPECT_FALSE (processor->canUndo());

    gesture (*processor, "cutoff", 800.0f);
    gesture (*processor, "ftype", 2.0f);
    fixtures::setParam (*processor, "reso", 0.9f); // the host's automation
    // The automated reso came last, yet the newest step is still the ftype gesture.
    EXPECT_EQ (processor->undoDescription(), "Type");

    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (fixtures::getParam (*processor, "ftype"), 0.0f);
    ASSERT_TRUE (processor->undo());
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 2500.0f);
    EXPECT_FALSE (processor->canUndo());
    // Undoing a gesture puts back that parameter only; a snapshot of the whole sound would have
    // reset reso.
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "reso"), 0.9f) << "automation is not history";

    ASSERT_TRUE (processor->redo());
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 800.0f);

    // A preset load is one step, program and all; after it, undo brings the edited sound back.
    processor->setCurrentProgram (7);
    EXPECT_EQ (processor->undoDescription(), "Load " + processor->getProgramName (7));
    // The ftype gesture was still waiting to be redone, and a new step discards it.
    EXPECT_FALSE (processor->canRedo());
    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 800.0f);
    // A load's step does cover the whole sound before it, the automated reso included.
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "reso"), 0.9f);
    ASSERT_TRUE (processor->redo());
    EXPECT_EQ (processor->getCurrentProgram(), 7);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), orvane::presetValues (7)[cutoffRow]);

    // A Program Change from a controller is a load like any other.
    juce::MidiBuffer change;
    change.addEvent (juce::MidiMessage::programChange (1, 3), 0);
    play (*processor, change);
    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (processor->getCurrentProgram(), 7);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), orvane::presetValues (7)[cutoffRow]);
}

TEST (EditHistory, AStateLoadIsOneStepAndTheHostSettingUpIsNone)
{
    auto source = fixtures::makeProcessor();
    source->setCurrentProgram (12);
    juce::MemoryBlock state;
    source->getStateInformation (state);

    // Before its first prepare an instance is being set up by its host: nothing to undo.
    std::unique_ptr<OrvaneProcessor> fresh (dynamic_cast<OrvaneProcessor*> (createPluginFilter()));
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (fresh->canUndo());

    // This processor comes from the fixture, and here the same load does count as a step. One undo
    // takes back program and sound together and stops at the 600 Hz gesture, which remains a step
    // of its own.
    auto processor = fixtures::makeProcessor();
    gesture (*processor, "cutoff", 600.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor->getCurrentProgram(), 12);
    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "cutoff"), 600.0f);
}

TEST (EditHistory, ItsMemoryIsBounded)
{
    auto processor = fixtures::makeProcessor();
    // The two values alternate so that each gesture really changes the cutoff.
    for (int i = 0; i < 20000; ++i)
        gesture (*processor, "cutoff", i % 2 == 0 ? 800.0f : 900.0f);
    for (int i = 0; i < 2000; ++i)
        processor->setCurrentProgram (i % 50);

    int steps = 0;
    // undo returns false once nothing is left, which ends the count. Of some 22000 edits at least
    // 30 steps must survive, and fewer than 5000, so the oldest have to be dropped.
    while (processor->undo())
        ++steps;
    EXPECT_GE (steps, 30);
    EXPECT_LT (steps, 5000);
}
