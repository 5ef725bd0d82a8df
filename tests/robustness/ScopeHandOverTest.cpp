#include "RobustnessFixtures.h"
#include "editor/Scope.h"
#include "plugin/ScopeBuffer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

using namespace robustness;

/*  The scope's samples cross from the audio thread to the message thread through ScopeBuffer and
    nothing else. Run under ThreadSanitizer (make test-tsan) these tests show that the crossing
    shares no memory outside the FIFO's own ordering; in any build they show that a frame arrives
    whole and in order, or not at all. */

// The writer numbers its frames (left n, right -n, exact in a float up to 2^24); the reader sees
// only whole frames, in rising order, with gaps only where the FIFO was full.
TEST (ScopeHandOver, FramesCrossWholeAndInOrder)
{
    orvane::ScopeBuffer buffer;
    std::atomic<bool> done { false };
    constexpr int totalFrames = 1 << 20;

    std::thread audio (
        [&]
        {
            std::mt19937 random (5u);
            std::vector<float> left (1024), right (1024);
            int next = 1;
            while (next < totalFrames)
            {
                const int n = 1 + (int) (random() % 1024u);
                for (int i = 0; i < n; ++i, ++next)
                {
                    left[(size_t) i] = (float) next;
                    right[(size_t) i] = -(float) next;
                }
                buffer.push (left.data(), right.data(), n);
                // An audio device hands over a block every few milliseconds; without a pause
                // this thread would outrun the reader and test nothing but dropping.
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
            done.store (true);
        });

    std::vector<float> left (700), right (700);
    float last = 0.0f;
    std::int64_t received = 0, torn = 0, backwards = 0;
    for (bool finishing = false;;)
    {
        const int n = buffer.pull (left.data(), right.data(), (int) left.size());
        for (int i = 0; i < n; ++i)
        {
            torn += right[(size_t) i] == -left[(size_t) i] ? 0 : 1;
            backwards += left[(size_t) i] > last ? 0 : 1;
            last = left[(size_t) i];
        }
        received += n;
        if (n == 0 && finishing)
            break;
        finishing = done.load();
        if (n == 0)
            std::this_thread::yield();
    }
    audio.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_GT (received, totalFrames / 16);
}

// The processor renders a held note on its own thread while the message thread runs the scope
// as the editor's timer does: the trace shows the note, and sinks flat once nothing comes.
TEST (ScopeHandOver, TheScopeFollowsTheAudioThreadAndSettlesWhenItStops)
{
    auto processor = makeProcessor (48000.0, 256);
    Scope scope (processor->scope);
    scope.setSize (196, 40);
    std::atomic<bool> stop { false };

    std::thread audio (
        [&]
        {
            HostBlock host (2, 256);
            host.midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
            while (! stop.load())
            {
                auto block = host.view (256);
                processor->processBlock (block, host.midi);
                host.midi.clear();
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    float loudest = 0.0f;
    for (int tick = 0; tick < 200 && loudest < 0.05f; ++tick)
    {
        scope.update();
        loudest = std::max (loudest, scope.shownPeak());
        scope.createComponentSnapshot (scope.getLocalBounds());
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    stop.store (true);
    audio.join();
    EXPECT_GT (loudest, 0.05f) << "the note never reached the scope";

    for (int tick = 0; tick < 30; ++tick)
        scope.update();
    EXPECT_LT (scope.shownPeak(), 1.0e-4f);
}
