#pragma once

#include "MidiControl.h"
#include "MpeSettings.h"
#include "UserPresets.h"
#include "ScopeBuffer.h"
#include "TempoSource.h"
#include "TuningState.h"
#include "common/ParamTable.h"
#include "engine/Engine.h"

#include <array>
#include <atomic>
#include <optional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

/** The plug-in: turns MIDI, the host tempo and the 66 parameters into engine calls, renders the
    block sample-accurately and owns the state and the factory programs. */
class OrvaneProcessor : public juce::AudioProcessor
{
public:
    OrvaneProcessor();
    ~OrvaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Sets all 66 parameters from a preset of the user's, as a program change does, and
        remembers it as where the sound came from; the factory program number stays. */
    void loadUserPreset (const orvane::UserPreset&);

    /** The user preset the sound was last taken from, by loadUserPreset or in a restored state.
        `values` is known only for one loaded here; a state carries the name alone. */
    struct UserPresetOrigin
    {
        juce::String name, category;
        std::optional<std::array<float, orvane::numParams>> values;
    };

    /** Nothing when the sound came from a factory program (or from no preset at all). */
    std::optional<UserPresetOrigin> userPresetOrigin() const;

    /** Names another origin without touching the sound: after a rename, a save or a delete. */
    void setUserPresetOrigin (std::optional<UserPresetOrigin>);

    /** Message thread: tells the host and the editor what bound controllers and Program Change
        messages have done on the audio thread. A timer calls it every 20 ms; hosts without a
        message loop (and tests) may call it themselves. */
    void applyControllerChanges();

    /** The instance's edit history: one step for each gesture on a control, and for each load of
        a preset or a state; the host's automation and bound controllers are not recorded. */
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    /** What undo() would take back, such as "Cutoff" or "Load Cold Bass Machine". */
    juce::String undoDescription() const;
    juce::String redoDescription() const;

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::atomic<float> outputLevel { 0.0f };
    /** The factory program the sound was last taken from, or orvane::noProgram when a state
        stored none; getCurrentProgram() gives hosts a number in range either way. */
    std::atomic<int> currentProgram { 0 };
    orvane::Engine engine;
    /** Scala microtuning, saved with the state; standard tuning by default. */
    orvane::TuningState tuning;
    /** MPE on or off and its depths, saved with the state; off by default. */
    orvane::MpeSettings mpe;
    /** Controllers bound to parameters and the Program Change switch, saved with the state. */
    orvane::MidiControl midiControl;
    /** The tempo the engine plays at: the host's, or the stand-alone app's field or MIDI clock. */
    orvane::TempoSource tempo;
    /** The output of every block, for the editor's scope. */
    orvane::ScopeBuffer scope;

private:
    void handleMidi (const juce::uint8* data, int numBytes) noexcept;
    void applyValues (const std::array<float, orvane::numParams>&);

    /** Audio thread: a bound controller moves row `row` from here on, and the host hears of it. */
    void takeControllerValue (int row, int value) noexcept;
    /** Audio thread: a Program Change selects a factory program from here on. */
    void takeProgramChange (int program) noexcept;
    /** Changes a person makes outrank controller moves still on their way to the host. */
    void dropWaitingControllerValues() noexcept;

    /** The sound as the edit history keeps it: normalised values, program and origin. */
    struct Sound
    {
        std::array<float, orvane::numParams> values {};
        int program = 0;
        std::optional<UserPresetOrigin> origin;
    };
    Sound currentSound() const;
    void restoreSound (const Sound&);
    /** Adds a load to the history, unless it is the host setting the instance up. */
    void recordLoad (const Sound& before, const juce::String& name);
    bool isRecordingLoads() const;

    class GestureRecorder;
    class ParameterStep;
    class LoadStep;
    struct ControllerTimer : juce::Timer
    {
        explicit ControllerTimer (OrvaneProcessor& p) : owner (p) {}
        void timerCallback() override { owner.applyControllerChanges(); }
        OrvaneProcessor& owner;
    };

    juce::CriticalSection originLock;
    std::optional<UserPresetOrigin> userOrigin;
    /** Once per block: follows the MPE setting and its depths. */
    void updateMpe() noexcept;
    /** Every channel's bend, pressure and slide back to rest, as after a change of zones. */
    void forgetChannelExpression() noexcept;
    /** A message on an MPE member channel: applied to that channel and true, else false. */
    bool handleMemberChannel (int status, int channel, int data1, int data2, int numBytes) noexcept;

    /** The zones the MPE configuration messages set; audio thread only. */
    juce::MPEZoneLayout mpeZones;
    bool isMpeOn = false; ///< the audio thread's view of mpe.enabled

    std::array<std::atomic<float>*, orvane::numParams> rawValues {};
    std::array<juce::RangedAudioParameter*, orvane::numParams> hostParameters {};

    // Controller and program moves made on the audio thread, on their way to the host: the
    // normalised value the host is to get (NaN when nothing waits), and the raw value the
    // parameter will then hold, which the audio thread plays until the host has it.
    std::array<std::atomic<float>, orvane::numParams> waitingValues;
    std::array<float, orvane::numParams> waitingRawValues {};
    std::atomic<int> waitingProgram { -1 };
    std::atomic<int> programBeforeChange { 0 };
    std::atomic<bool> hasWaitingChanges { false };
    /** Each factory program's values, normalised and as the parameters will hold them, worked
        out once so that a Program Change on the audio thread only copies. */
    std::vector<std::array<float, orvane::numParams>> programValues, programRawValues;

    juce::UndoManager history;
    std::unique_ptr<GestureRecorder> gestureRecorder;
    bool isRestoringHistory = false;
    std::atomic<bool> hasBeenPrepared { false };
    std::vector<float> scratchLeft, scratchRight;
    /** The host's short messages for the keyboard state (stamped before the block), then the
        on-screen keyboard's notes it hands back; room reserved at prepare. */
    juce::MidiBuffer keyboardEvents;

    // Last, so that it stops before anything it reads goes.
    ControllerTimer controllerTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneProcessor)
};
