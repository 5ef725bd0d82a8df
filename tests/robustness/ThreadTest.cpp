#include "RobustnessFixtures.h"
#include "plugin/Presets.h"

#include <atomic>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <random>
#include <thread>

using namespace robustness;

/*  The processor meets three kinds of thread in a host: the audio thread that calls processBlock,
    the message thread that runs the editor, its timers, program changes and state saving, and
    whatever thread the host automates parameters from. These tests put all three on the same
    processor at once, the way a host does, and are meant to be run under ThreadSanitizer too:
    whatever the threads share must be shared through the atomics and locks made for it.

    Like a host, the audio thread holds the processor's callback lock while it renders, and a
    re-prepare from the message thread takes the same lock, so prepare and render never overlap. */

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct AudioThreadReport
{
    std::int64_t blocks = 0;
    std::int64_t badSamples = 0;
    int largestActiveVoices = 0;
};

/** The audio device's thread: renders until told to stop, with random notes, pedal and wheels. */
AudioThreadReport renderUntil (OrvaneProcessor& processor,
                               const std::atomic<bool>& stop,
                               std::atomic<std::int64_t>& blocksDone,
                               std::uint32_t seed)
{
    AudioThreadReport report;
    HostBlock host (2, blockSize);
    std::mt19937 random (seed);
    auto below = [&random] (int n) { return (int) (random() % (unsigned) n); };

    while (! stop.load())
    {
        const int n = below (4) == 0 ? 1 + below (blockSize) : blockSize;
        host.midi.clear();
        for (int i = below (6); i > 0; --i)
        {
            const int at = below (n);
            switch (below (8))
            {
            case 6:
                // Controllers a player has bound (or is binding) on the panel.
                host.midi.addEvent (juce::MidiMessage::controllerEvent (1 + below (16), 20 + below (4), below (128)), at);
                break;
            case 7:
                host.midi.addEvent (juce::MidiMessage::programChange (1, below (64)), at);
                break;
            case 0:
            case 1:
                host.midi.addEvent (juce::MidiMessage::noteOn (1 + below (16), 30 + below (70),
                                                               (juce::uint8) (1 + below (127))),
                                    at);
                break;
            case 2:
            case 3:
                host.midi.addEvent (juce::MidiMessage::noteOff (1 + below (16), 30 + below (70)),
                                    at);
                break;
            case 4:
                host.midi.addEvent (
                    juce::MidiMessage::controllerEvent (1, below (2) == 0 ? 64 : 1, below (128)),
                    at);
                break;
            default:
                host.midi.addEvent (juce::MidiMessage::pitchWheel (1, below (16384)), at);
                break;
            }
        }
        if (below (200) == 0)
            host.midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);

        auto view = host.view (n);
        {
            const juce::ScopedLock callback (processor.getCallbackLock());
            processor.processBlock (view, host.midi);
            report.largestActiveVoices =
                std::max (report.largestActiveVoices, activeVoices (processor.engine));
        }

        for (int c = 0; c < view.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                if (const float x = view.getSample (c, i);
                    ! std::isfinite (x) || std::abs (x) > outputLimit)
                    ++report.badSamples;

        ++report.blocks;
        blocksDone.store (report.blocks);
    }
    return report;
}

/** A host's automation thread: parameter moves inside gestures, and now and then a state save,
    as hosts do for undo and autosave. */
void automateUntil (OrvaneProcessor& processor, const std::atomic<bool>& stop, std::uint32_t seed)
{
    std::mt19937 random (seed);
    const auto& parameters = processor.getParameters();
    int moves = 0;

    while (! stop.load())
    {
        auto* parameter = parameters[(int) (random() % (unsigned) parameters.size())];
        parameter->beginChangeGesture();
        for (int step = 0; step < 8; ++step)
            parameter->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
        parameter->endChangeGesture();

        if (++moves % 50 == 0)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
        }
        std::this_thread::yield();
    }
}

/** One action of the message thread: what the editor, the preset browser and the stand-alone
    wrapper do. */
class MessageThread
{
public:
    MessageThread (OrvaneProcessor& p, std::uint32_t seed) : processor (p), random (seed) {}

    void act (int round)
    {
        switch (round % 10)
        {
        case 0:
            processor.setCurrentProgram ((int) (random() % 50));
            break;
        case 1:
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            saved = state;
            break;
        }
        case 2:
            if (saved.getSize() > 0)
                processor.setStateInformation (saved.getData(), (int) saved.getSize());
            break;
        case 3:
            processor.keyboardState.noteOn (1, 48 + (int) (random() % 36), 0.8f);
            break;
        case 4:
            processor.keyboardState.noteOff (1, 48 + (int) (random() % 36), 0.0f);
            break;
        case 5:
        {
            // A knob turned on the panel.
            auto* parameter = processor.parameters.getParameter (
                orvane::paramTable()[random() % orvane::numParams].id);
            parameter->setValueNotifyingHost ((float) (random() % 101) / 100.0f);
            break;
        }
        case 6:
            // What the editor's timer and the header show.
            meterSum += processor.outputLevel.load();
            programSum += processor.getCurrentProgram();
            names += processor.getProgramName (processor.getCurrentProgram()).length();
            break;
        case 7:
            if (round % 63 == 7)
            {
                // The device restarts at another size: the host stops the callback first.
                const juce::ScopedLock callback (processor.getCallbackLock());
                const int size = round % 2 == 0 ? 512 : blockSize;
                processor.setRateAndBufferSizeDetails (sampleRate, size);
                processor.prepareToPlay (sampleRate, size);
            }
            break;
        case 8:
            // The editor's tuning menu: a scale, standard tuning again, MPE on and off.
            if (random() % 2 == 0)
                processor.tuning.load ("quarter tones\n2\n50.0\n2/1\n", {});
            else
                processor.tuning.clear();
            processor.mpe.enabled.store (random() % 2 == 0);
            break;
        default:
            if (round % 20 == 9)
            {
                processor.keyboardState.allNotesOff (1);
                break;
            }
            // The control menu: learn, bind, forget, the Program Change switch, undo and redo.
            switch (random() % 6)
            {
            case 0: processor.midiControl.startLearning ((int) (random() % orvane::numParams)); break;
            case 1: processor.midiControl.bind (20 + (int) (random() % 4), (int) (random() % orvane::numParams)); break;
            case 2: processor.midiControl.forget ((int) (random() % orvane::numParams)); break;
            case 3: processor.midiControl.followsProgramChanges = random() % 4 != 0; break;
            case 4: processor.undo(); break;
            default: processor.redo(); break;
            }
            break;
        }
    }

    float meterSum = 0.0f;
    std::int64_t programSum = 0, names = 0;

private:
    OrvaneProcessor& processor;
    std::mt19937 random;
    juce::MemoryBlock saved;
};

void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}
} // namespace

TEST (Threads, AudioRendersWhileMessageThreadAndHostMoveEverything)
{
    auto processor = makeProcessor (sampleRate, blockSize);
    std::atomic<bool> stop{ false };
    std::atomic<std::int64_t> blocksDone{ 0 };

    AudioThreadReport audioReport;
    std::thread audio ([&] { audioReport = renderUntil (*processor, stop, blocksDone, 11u); });
    std::thread automation ([&] { automateUntil (*processor, stop, 22u); });

    // The editor is open for a while, closed, and opened again, as a user does.
    MessageThread messages (*processor, 33u);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    constexpr std::int64_t targetBlocks = 1500;
    constexpr int minimumRounds = 600;

    for (int round = 0; round < minimumRounds || blocksDone.load() < targetBlocks; ++round)
    {
        if (round % 200 == 10)
            editor.reset (processor->createEditorIfNeeded());
        if (round % 200 == 150)
            editor.reset();

        messages.act (round);
        pumpMessages();
    }

    stop.store (true);
    audio.join();
    automation.join();
    editor.reset();
    pumpMessages();

    EXPECT_GE (audioReport.blocks, targetBlocks);
    EXPECT_EQ (audioReport.badSamples, 0);
    EXPECT_LE (audioReport.largestActiveVoices, orvane::Engine::numVoices);
}

// Hosts also move parameters from the audio thread itself, between callbacks, while the message
// thread saves and loads state and switches programs.
TEST (Threads, AutomationFromTheAudioThreadWhileStateAndProgramsChange)
{
    auto processor = makeProcessor (sampleRate, blockSize);
    std::atomic<bool> stop{ false };
    std::atomic<std::int64_t> blocksDone{ 0 };
    std::int64_t badSamples = 0;

    std::thread audio (
        [&]
        {
            HostBlock host (2, blockSize);
            std::mt19937 random (44u);
            const auto& parameters = processor->getParameters();
            for (std::int64_t block = 0; ! stop.load(); ++block)
            {
                parameters[(int) (random() % (unsigned) parameters.size())]->setValueNotifyingHost (
                    (float) (random() % 11) / 10.0f);
                host.midi.clear();
                if (block % 8 == 0)
                    host.midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (random() % 48),
                                                                   (juce::uint8) 100),
                                        (int) (random() % blockSize));
                if (block % 8 == 4)
                    host.midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);

                auto view = host.view (blockSize);
                {
                    const juce::ScopedLock callback (processor->getCallbackLock());
                    processor->processBlock (view, host.midi);
                }
                for (int i = 0; i < blockSize; ++i)
                    if (const float x = view.getSample (0, i);
                        ! std::isfinite (x) || std::abs (x) > outputLimit)
                        ++badSamples;
                blocksDone.store (block + 1);
            }
        });

    MessageThread messages (*processor, 55u);
    for (int round = 0; round < 400 || blocksDone.load() < 1000; ++round)
    {
        messages.act (round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : 2);
        pumpMessages();
    }

    stop.store (true);
    audio.join();
    pumpMessages();

    EXPECT_GE (blocksDone.load(), 1000);
    EXPECT_EQ (badSamples, 0);
}
