#include "OrvaneProcessor.h"

#include "Presets.h"
#include "StateBlob.h"
#include "ValueText.h"
#include "engine/Wavetables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#if __has_include("editor/OrvaneEditor.h")
    #include "editor/OrvaneEditor.h"
    #define ORVANE_HAS_EDITOR 1
#endif

namespace
{
// Room for about 8000 short host messages a block, with a share kept for the on-screen notes;
// beyond that the on-screen keyboard stops showing the host's notes for the rest of the block.
constexpr size_t keyboardEventBytes = 72 * 1024;
constexpr size_t keyboardScreenBytes = 4096;
constexpr int hostEventStamp = -1;

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto* table = orvane::paramTable();

    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = table[i];
        const juce::ParameterID id { row.id, 1 };
        const auto name = juce::String (row.section) + " " + orvane::hostLabel (row);

        if (row.choices != nullptr)
        {
            layout.add (std::make_unique<juce::AudioParameterChoice> (
                id, name, juce::StringArray::fromTokens (row.choices, "|", ""), (int) row.defaultValue));
            continue;
        }

        const float interval = juce::String (row.unit) == "st" ? 1.0f : 0.0f;
        float skew = 1.0f;
        if (row.centre > 0.0f)
            skew = -0.6931472f / std::log ((row.centre - row.minValue) / (row.maxValue - row.minValue));

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            id, name, juce::NormalisableRange<float> (row.minValue, row.maxValue, interval, skew),
            row.defaultValue,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                [&row] (float value, int) { return orvane::formatValue (row, value); })));
    }
    return layout;
}

constexpr float nothingWaiting = std::numeric_limits<float>::quiet_NaN();

/** The raw value the parameter tree holds once the host has been given `normalised`: the
    parameter snaps it, and the tree turns the parameter's value back into its own units. */
float heldValue (const juce::RangedAudioParameter& parameter, float normalised) noexcept
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.convertFrom0to1 (normalised)));
}
constexpr juce::int64 historyBytes = 256 * 1024;
constexpr int historyStepsKept = 30;
} // namespace

/** One parameter from one value to another; already done when it is recorded. */
class OrvaneProcessor::ParameterStep : public juce::UndoableAction
{
public:
    ParameterStep (OrvaneProcessor& p, int r, float f, float t) : owner (p), row (r), from (f), to (t) {}

    bool perform() override { return std::exchange (isRecorded, false) || set (to); }
    bool undo() override { return set (from); }
    int getSizeInUnits() override { return (int) sizeof (*this); }

private:
    bool set (float value)
    {
        auto* parameter = owner.hostParameters[(size_t) row];
        const juce::ScopedValueSetter<bool> restoring (owner.isRestoringHistory, true);
        owner.dropWaitingControllerValues();
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
        return true;
    }

    OrvaneProcessor& owner;
    int row;
    float from, to;
    bool isRecorded = true;
};

/** A preset or a state loaded: the whole sound before and after, with its program and name. */
class OrvaneProcessor::LoadStep : public juce::UndoableAction
{
public:
    LoadStep (OrvaneProcessor& p, Sound b, Sound a) : owner (p), before (std::move (b)), after (std::move (a)) {}

    bool perform() override
    {
        if (! std::exchange (isRecorded, false))
            owner.restoreSound (after);
        return true;
    }
    bool undo() override
    {
        owner.restoreSound (before);
        return true;
    }
    int getSizeInUnits() override { return (int) sizeof (*this); }

private:
    OrvaneProcessor& owner;
    Sound before, after;
    bool isRecorded = true;
};

/** Turns every gesture on a parameter (a drag, a double-click, a chosen item, a typed value)
    into one step of the history. Hosts move parameters without gestures, and so do bound
    controllers, so neither is recorded. */
class OrvaneProcessor::GestureRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureRecorder (OrvaneProcessor& p) : owner (p)
    {
        startValues.fill (nothingWaiting);
        for (auto* parameter : owner.hostParameters)
            parameter->addListener (this);
    }

    ~GestureRecorder() override
    {
        for (auto* parameter : owner.hostParameters)
            parameter->removeListener (this);
    }

private:
    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int index, bool isStarting) override
    {
        // The history is the message thread's own: a host's gestures from its threads are
        // automation, and are not even looked at here.
        if (! juce::MessageManager::existsAndIsCurrentThread() || index < 0 || index >= orvane::numParams
            || owner.isRestoringHistory)
            return;

        auto* parameter = owner.hostParameters[(size_t) index];
        auto& start = startValues[(size_t) index];
        if (isStarting)
        {
            start = parameter->getValue();
            owner.dropWaitingControllerValues();
            return;
        }
        const auto from = std::exchange (start, nothingWaiting);
        const auto to = parameter->getValue();
        if (! std::isnan (from) && from != to)
        {
            owner.history.beginNewTransaction (orvane::paramTable()[index].name);
            owner.history.perform (new ParameterStep (owner, index, from, to));
        }
    }

    OrvaneProcessor& owner;
    std::array<float, orvane::numParams> startValues;
};

OrvaneProcessor::OrvaneProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Orvane", makeLayout()),
      history ((int) historyBytes, historyStepsKept)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
    {
        engine.params[i] = table[i].defaultValue;
        rawValues[(size_t) i] = parameters.getRawParameterValue (table[i].id);
        hostParameters[(size_t) i] = parameters.getParameter (table[i].id);
        jassert (rawValues[(size_t) i] != nullptr && hostParameters[(size_t) i] != nullptr);
        jassert (hostParameters[(size_t) i]->getParameterIndex() == i);
        waitingValues[(size_t) i].store (nothingWaiting);
    }

    // What each program's values become in the parameters: the host is given the normalised
    // value, and the parameter tree turns it back into the raw one.
    for (int program = 0; program < getNumPrograms(); ++program)
    {
        const auto values = orvane::presetValues (program);
        auto& normalised = programValues.emplace_back();
        auto& raw = programRawValues.emplace_back();
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto* parameter = hostParameters[i];
            normalised[i] = parameter->convertTo0to1 (values[i]);
            raw[i] = heldValue (*parameter, normalised[i]);
        }
    }

    gestureRecorder = std::make_unique<GestureRecorder> (*this);
    // A host without a message loop (the offline renderer) has no timer; its controller moves
    // still sound, and reach the parameters when someone calls applyControllerChanges().
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        controllerTimer.startTimer (20);
}

OrvaneProcessor::~OrvaneProcessor()
{
    controllerTimer.stopTimer();
}

const juce::String OrvaneProcessor::getName() const { return "Orvane"; }

void OrvaneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Hosts have been seen to announce nonsense; keep the engine's buffers sane whatever comes.
    const float rate = std::isfinite (sampleRate) && sampleRate >= 1000.0 ? (float) sampleRate : 48000.0f;
    const int announcedBlock = std::max (samplesPerBlock, 64);

    engine.sampleRate = rate;
    engine.prepare (rate, announcedBlock);
    tempo.prepare (rate);
    orvane::Wavetables::get();
    engine.resetSmoothing = true;
    scratchLeft.assign ((size_t) announcedBlock, 0.0f);
    scratchRight.assign ((size_t) announcedBlock, 0.0f);
    keyboardState.reset();
    keyboardEvents.clear();
    keyboardEvents.ensureSize (keyboardEventBytes);
    hasBeenPrepared.store (true);
}

void OrvaneProcessor::releaseResources() {}

void OrvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // The keyboard state sees the host's notes, so the on-screen keyboard shows them, and hands
    // back what was played on screen, all in one call under its lock: the editor adds its
    // keyboard as a listener from the message thread. Only short messages go in (the framework
    // would copy a long sysex to the heap, and the keyboard has no use for it), stamped before
    // the block so they cannot be taken for the on-screen notes added after them.
    keyboardEvents.clear();
    size_t used = 0;
    for (const auto event : midi)
    {
        const auto size = sizeof (juce::int32) + sizeof (juce::uint16) + (size_t) event.numBytes;
        if (event.numBytes > 0 && event.numBytes <= 3 && used + size <= keyboardEventBytes - keyboardScreenBytes)
        {
            keyboardEvents.addEvent (event.data, event.numBytes, hostEventStamp);
            used += size;
        }
    }
    // A zero-length call still collects the on-screen notes; they play at its position 0.
    keyboardState.processNextMidiBuffer (keyboardEvents, 0, std::max (n, 1), true);

    // A controller's move plays on until the host has taken it into the parameter.
    for (size_t i = 0; i < rawValues.size(); ++i)
        engine.params[i] = std::isnan (waitingValues[i].load()) ? rawValues[i]->load (std::memory_order_relaxed)
                                                                : waitingRawValues[i];
    tuning.takeNewPitches (engine.keyPitches);
    updateMpe();

    engine.bpm = tempo.nextBlock (getPlayHead(), midi, n, engine.bpm);
    if (tempo.takeStart())
    {
        // A MIDI Start: the arpeggio begins again from its first note, in this block.
        engine.arpStep = -1;
        if (engine.arpClock >= 0.0f)
            engine.arpClock = -1.0f;
    }

    // The one sanctioned allocation: a host that sends more than it announced.
    if ((size_t) n > scratchLeft.size())
    {
        scratchLeft.resize ((size_t) n, 0.0f);
        scratchRight.resize ((size_t) n, 0.0f);
    }

    float* left = scratchLeft.data();
    float* right = scratchRight.data();
    int rendered = 0;

    // The host's events and the on-screen ones, merged by time without copying either buffer;
    // at the same position the host's come first.
    auto host = midi.cbegin();
    auto screen = keyboardEvents.findNextSamplePosition (0);
    while (host != midi.cend() || screen != keyboardEvents.cend())
    {
        const bool takeHost = screen == keyboardEvents.cend()
                              || (host != midi.cend() && (*host).samplePosition <= (*screen).samplePosition);
        const auto event = takeHost ? *host++ : *screen++;
        const int at = juce::jlimit (0, n, event.samplePosition);
        if (at > rendered)
        {
            engine.process (left + rendered, right + rendered, at - rendered);
            rendered = at;
        }
        handleMidi (event.data, event.numBytes);
    }
    if (n > rendered)
        engine.process (left + rendered, right + rendered, n - rendered);

    buffer.clear();
    if (n > 0)
    {
        if (buffer.getNumChannels() >= 2)
        {
            buffer.copyFrom (0, 0, left, n);
            buffer.copyFrom (1, 0, right, n);
        }
        else if (buffer.getNumChannels() == 1)
        {
            auto* out = buffer.getWritePointer (0);
            for (int i = 0; i < n; ++i)
                out[i] = 0.5f * left[i] + 0.5f * right[i];
        }
    }

    scope.push (left, right, n);
    outputLevel.store (engine.meter);
}

// Works on the raw bytes so that no message object (and no sysex copy) is ever built here.
void OrvaneProcessor::handleMidi (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 2)
        return;

    const int status = data[0] & 0xf0;
    const int data1 = data[1] & 0x7f;
    const int data2 = numBytes >= 3 ? (data[2] & 0x7f) : 0;

    if (status == 0xb0 && numBytes >= 3)
    {
        // The framework reads the registered parameters: the configuration message (RPN 6) and
        // the member channels' bend range (RPN 0). A change of zones is a configuration message,
        // and switches MPE on, or off when it leaves no zone.
        const auto lower = mpeZones.getLowerZone(), upper = mpeZones.getUpperZone();
        mpeZones.processNextMidiEvent (juce::MidiMessage (data[0], data1, data2));
        const auto newLower = mpeZones.getLowerZone(), newUpper = mpeZones.getUpperZone();
        if (lower.isActive() != newLower.isActive() || upper.isActive() != newUpper.isActive()
            || lower.getLastMemberChannel() != newLower.getLastMemberChannel()
            || upper.getLastMemberChannel() != newUpper.getLastMemberChannel())
        {
            isMpeOn = mpeZones.isActive();
            mpe.enabled.store (isMpeOn);
            forgetChannelExpression();
        }
    }

    // Hardware control works on every channel, member channels of an MPE zone included.
    if (status == 0xc0)
    {
        if (midiControl.followsProgramChanges.load() && data1 < (int) programValues.size())
            takeProgramChange (data1);
        return;
    }
    if (status == 0xb0 && numBytes >= 3)
        if (const auto row = midiControl.takeController (data1); row != orvane::MidiControl::none)
            takeControllerValue (row, data2);

    if (isMpeOn && handleMemberChannel (status, data[0] & 0x0f, data1, data2, numBytes))
        return;

    if (status == 0x90 && numBytes >= 3 && data2 > 0)
    {
        engine.keyOn (data1, (float) data2 / 127.0f);
        return;
    }

    if ((status == 0x80 || status == 0x90) && numBytes >= 3)
    {
        engine.keyOff (data1);
        return;
    }

    const bool isController = status == 0xb0 && numBytes >= 3;

    if (isController && data1 == 64 && data2 >= 64)
    {
        engine.sustain = true;
        return;
    }

    if (status == 0xe0 && numBytes >= 3)
    {
        engine.pitchBend = (float) (data2 * 128 + data1 - 8192) / 8192.0f;
        return;
    }

    if (isController && data1 == 64)
    {
        engine.sustain = false;
        for (auto& voice : engine.voices)
        {
            if (! voice.sustained)
                continue;
            voice.sustained = false;
            voice.ampEnv.startRelease();
            voice.filterEnv.startRelease();
        }
        return;
    }

    if (isController && data1 == 1)
    {
        engine.modWheel = (float) data2 / 127.0f;
        return;
    }

    if (isController && (data1 == 123 || data1 == 120))
        engine.allNotesOff (data1 == 120);
}

void OrvaneProcessor::takeControllerValue (int row, int value) noexcept
{
    // 0..127 covers the whole normalised range; a choice snaps to its items on the way.
    const auto* parameter = hostParameters[(size_t) row];
    const auto normalised = parameter->convertTo0to1 (parameter->convertFrom0to1 ((float) value / 127.0f));
    const auto raw = heldValue (*parameter, normalised);
    engine.params[row] = raw;
    waitingRawValues[(size_t) row] = raw;
    waitingValues[(size_t) row].store (normalised);
    hasWaitingChanges.store (true);
}

void OrvaneProcessor::takeProgramChange (int program) noexcept
{
    const auto& normalised = programValues[(size_t) program];
    const auto& raw = programRawValues[(size_t) program];
    for (size_t i = 0; i < raw.size(); ++i)
    {
        engine.params[i] = raw[i];
        waitingRawValues[i] = raw[i];
        waitingValues[i].store (normalised[i]);
    }
    if (waitingProgram.load() < 0)
        programBeforeChange.store (currentProgram.load());
    currentProgram.store (program);
    waitingProgram.store (program);
    hasWaitingChanges.store (true);
}

void OrvaneProcessor::dropWaitingControllerValues() noexcept
{
    for (auto& value : waitingValues)
        value.store (nothingWaiting);
}

void OrvaneProcessor::applyControllerChanges()
{
    if (! hasWaitingChanges.exchange (false))
        return;

    const auto program = waitingProgram.exchange (-1);
    auto before = program >= 0 ? currentSound() : Sound {};
    before.program = programBeforeChange.load();

    for (size_t i = 0; i < waitingValues.size(); ++i)
    {
        auto value = waitingValues[i].load();
        if (std::isnan (value))
            continue;
        if (hostParameters[i]->getValue() != value)
            hostParameters[i]->setValueNotifyingHost (value);
        // A newer move that came meanwhile stays for the next round.
        waitingValues[i].compare_exchange_strong (value, nothingWaiting);
    }

    if (program >= 0)
    {
        // As setCurrentProgram does, from the values the audio thread has already played.
        setUserPresetOrigin (std::nullopt);
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
        recordLoad (before, "Load " + getProgramName (program));
    }
}

OrvaneProcessor::Sound OrvaneProcessor::currentSound() const
{
    Sound sound;
    for (size_t i = 0; i < sound.values.size(); ++i)
        sound.values[i] = hostParameters[i]->getValue();
    sound.program = currentProgram.load();
    sound.origin = userPresetOrigin();
    return sound;
}

void OrvaneProcessor::restoreSound (const Sound& sound)
{
    const juce::ScopedValueSetter<bool> restoring (isRestoringHistory, true);
    dropWaitingControllerValues();
    for (size_t i = 0; i < sound.values.size(); ++i)
        if (auto* parameter = hostParameters[i]; parameter->getValue() != sound.values[i])
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (sound.values[i]);
            parameter->endChangeGesture();
        }
    currentProgram.store (sound.program);
    setUserPresetOrigin (sound.origin);
    updateHostDisplay (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
}

bool OrvaneProcessor::isRecordingLoads() const
{
    // Before the first prepare it is the host (or the stand-alone) setting the instance up.
    return juce::MessageManager::existsAndIsCurrentThread() && hasBeenPrepared.load() && ! isRestoringHistory;
}

void OrvaneProcessor::recordLoad (const Sound& before, const juce::String& name)
{
    if (! isRecordingLoads())
        return;
    history.beginNewTransaction (name);
    history.perform (new LoadStep (*this, before, currentSound()));
}

bool OrvaneProcessor::undo()
{
    const juce::ScopedValueSetter<bool> restoring (isRestoringHistory, true);
    return history.undo();
}

bool OrvaneProcessor::redo()
{
    const juce::ScopedValueSetter<bool> restoring (isRestoringHistory, true);
    return history.redo();
}

bool OrvaneProcessor::canUndo() const { return history.canUndo(); }
bool OrvaneProcessor::canRedo() const { return history.canRedo(); }
juce::String OrvaneProcessor::undoDescription() const { return history.getUndoDescription(); }
juce::String OrvaneProcessor::redoDescription() const { return history.getRedoDescription(); }

void OrvaneProcessor::updateMpe() noexcept
{
    const bool wanted = mpe.enabled.load();
    if (wanted != isMpeOn)
    {
        isMpeOn = wanted;
        // Switched on by hand: the usual layout, a lower zone over all fifteen channels.
        if (wanted && ! mpeZones.isActive())
            mpeZones.setLowerZone (15);
        if (! wanted)
            mpeZones.clearAllZones();
        forgetChannelExpression();
    }
    engine.pressureSemitones = mpe.pressureSemitones.load();
    engine.slideSemitones = mpe.slideSemitones.load();
}

void OrvaneProcessor::forgetChannelExpression() noexcept
{
    for (auto& channel : engine.channelExpression)
        channel = {};
}

bool OrvaneProcessor::handleMemberChannel (int status, int channel, int data1, int data2, int numBytes) noexcept
{
    const int midiChannel = channel + 1;
    const auto lower = mpeZones.getLowerZone(), upper = mpeZones.getUpperZone();
    int bendRange = 0;
    if (lower.isActive() && lower.isUsingChannelAsMemberChannel (midiChannel))
        bendRange = lower.perNotePitchbendRange;
    else if (upper.isActive() && upper.isUsingChannelAsMemberChannel (midiChannel))
        bendRange = upper.perNotePitchbendRange;
    else
        return false; // a master channel, or one outside the zones: as without MPE

    auto& expression = engine.channelExpression[channel];
    const bool hasTwoBytes = numBytes >= 3;

    if (status == 0x90 && hasTwoBytes && data2 > 0)
        engine.keyOn (data1, (float) data2 / 127.0f, channel);
    else if ((status == 0x80 || status == 0x90) && hasTwoBytes)
        engine.keyOff (data1, channel);
    else if (status == 0xe0 && hasTwoBytes)
        expression.bendSemitones = (float) (data2 * 128 + data1 - 8192) / 8192.0f * (float) bendRange;
    else if (status == 0xd0)
        expression.pressure = (float) data1 / 127.0f;
    else if (status == 0xb0 && hasTwoBytes && data1 == 74)
        expression.slide = (float) (data2 - 64) / 64.0f;
    else if (status == 0xb0 && hasTwoBytes && (data1 == 120 || data1 == 123))
        return false; // panic works from any channel
    return true;
}

double OrvaneProcessor::getTailLengthSeconds() const { return 12.0; }
bool OrvaneProcessor::acceptsMidi() const { return true; }
bool OrvaneProcessor::producesMidi() const { return false; }
bool OrvaneProcessor::isMidiEffect() const { return false; }
bool OrvaneProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* OrvaneProcessor::createEditor()
{
#if ORVANE_HAS_EDITOR
    return new OrvaneEditor (*this);
#else
    return new juce::GenericAudioProcessorEditor (*this);
#endif
}

int OrvaneProcessor::getNumPrograms() { return (int) orvane::presets().size(); }
// A state may hold a sound that came from no factory program; hosts still get a number that
// names one, since they turn it into a normalised parameter.
int OrvaneProcessor::getCurrentProgram()
{
    return juce::jlimit (0, getNumPrograms() - 1, currentProgram.load());
}

void OrvaneProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    const auto before = isRecordingLoads() ? currentSound() : Sound {};
    currentProgram.store (index);
    setUserPresetOrigin (std::nullopt);
    applyValues (orvane::presetValues (index));
    recordLoad (before, "Load " + getProgramName (index));
}

void OrvaneProcessor::loadUserPreset (const orvane::UserPreset& preset)
{
    const auto before = isRecordingLoads() ? currentSound() : Sound {};
    setUserPresetOrigin (UserPresetOrigin { preset.name, preset.category, preset.values });
    applyValues (preset.values);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    recordLoad (before, "Load " + preset.name);
}

std::optional<OrvaneProcessor::UserPresetOrigin> OrvaneProcessor::userPresetOrigin() const
{
    const juce::ScopedLock lock (originLock);
    return userOrigin;
}

void OrvaneProcessor::setUserPresetOrigin (std::optional<UserPresetOrigin> origin)
{
    const juce::ScopedLock lock (originLock);
    userOrigin = std::move (origin);
}

// Row order, each announced to the host and the editor on its own, as a program change does.
void OrvaneProcessor::applyValues (const std::array<float, orvane::numParams>& values)
{
    dropWaitingControllerValues();
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        if (auto* parameter = parameters.getParameter (table[i].id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[(size_t) i]));
}

const juce::String OrvaneProcessor::getProgramName (int index)
{
    const auto& bank = orvane::presets();
    if (index < 0 || index >= (int) bank.size())
        return {};
    return bank[(size_t) index].name;
}

void OrvaneProcessor::changeProgramName (int, const juce::String&) {}

void OrvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("program", currentProgram.load(), nullptr);

    // Where the sound came from, as an addition older builds pass over; the values above are
    // the sound itself, whatever has become of that preset since.
    if (const auto origin = userPresetOrigin())
    {
        state.setProperty ("userPreset", origin->name, nullptr);
        state.setProperty ("userCategory", origin->category, nullptr);
    }
    else
    {
        state.removeProperty ("userPreset", nullptr);
        state.removeProperty ("userCategory", nullptr);
    }
    if (const auto xml = state.createXml())
    {
        tuning.writeTo (*xml);
        mpe.writeTo (*xml);
        midiControl.writeTo (*xml);
        copyXmlToBinary (*xml, destData);
    }
}

void OrvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;

    auto tree = orvane::readStateBlob (data, (size_t) sizeInBytes);
    if (! tree.isValid())
        return;

    const auto before = isRecordingLoads() ? currentSound() : Sound {};
    dropWaitingControllerValues();
    const auto additions = tree.createXml();
    tuning.restoreFrom (*additions);
    mpe.restoreFrom (*additions);
    midiControl.restoreFrom (*additions);
    currentProgram.store ((int) tree.getProperty ("program"));
    const auto userName = tree.getProperty ("userPreset").toString();
    setUserPresetOrigin (userName.isEmpty()
                             ? std::nullopt
                             : std::optional<UserPresetOrigin> ({ userName,
                                                                  orvane::knownCategory (tree.getProperty ("userCategory").toString()),
                                                                  std::nullopt }));
    parameters.replaceState (tree);

    // Every value was checked on the way in; this only makes sure that nothing the framework
    // does with them can leave a host reading NaN.
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        if (auto* parameter = parameters.getParameter (table[i].id);
            parameter != nullptr && ! std::isfinite (parameter->getValue()))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    recordLoad (before, "Load state");
}

bool OrvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new OrvaneProcessor(); }
