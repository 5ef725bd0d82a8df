#include "RobustnessFixtures.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

using namespace robustness;

namespace
{
/** Rates and announced block sizes, paired so that every rate meets two sizes and every size two
    rates, from one sample per callback to the largest block hosts use. */
struct HostConfig
{
    double sampleRate;
    int blockSize;
};

constexpr HostConfig hostConfigs[] = {
    { 22050.0, 1 }, { 22050.0, 512 }, { 44100.0, 7 }, { 44100.0, 4096 },  { 48000.0, 64 },
    { 48000.0, 1 }, { 96000.0, 512 }, { 96000.0, 7 }, { 192000.0, 4096 }, { 192000.0, 64 },
};
constexpr int numHostConfigs = (int) std::size (hostConfigs);

std::string describe (const HostConfig& c)
{
    return std::to_string ((int) c.sampleRate) + " Hz, blocks of " + std::to_string (c.blockSize);
}

/** Plays a performance through a prepared processor and watches every block. Blocks alternate
    between the announced size and shorter ones, as hosts do around loop points and automation;
    now and then a note arrives from the on-screen keyboard through the keyboard state. */
PathReport play (OrvaneProcessor& processor,
                 const HostConfig& config,
                 Performance& performance,
                 double seconds)
{
    HostBlock host (processor.getTotalNumOutputChannels(), config.blockSize);
    PathReport report;
    performance.prepare (config.sampleRate);

    const auto total = (std::int64_t) (seconds * config.sampleRate);
    std::int64_t position = 0;
    for (int block = 0; position < total; ++block)
    {
        const int n = block % 3 == 2 ? config.blockSize / 2 + 1 : config.blockSize;
        host.midi.clear();
        performance.fill (position, n, host.midi);

        if (block % 97 == 50)
            processor.keyboardState.noteOn (1, 60 + block % 24, 0.7f);
        if (block % 97 == 90)
            processor.keyboardState.allNotesOff (1);

        auto view = host.view (n);
        renderWatched (processor, view, host.midi, report);
        position += n;
    }
    return report;
}

void setAll (OrvaneProcessor& processor,
             std::initializer_list<std::pair<const char*, float>> values)
{
    for (const auto& [id, value] : values)
        setParam (processor, id, value);
}
} // namespace

//==================================================================================================
// The probe itself: if it stopped seeing allocations or locks, every test below would pass for
// nothing.
TEST (Probe, SeesAllocationsFreesAndLocksOfTheArmedThreadOnly)
{
    // Kept outside the function, so that the compiler cannot drop the allocation.
    static std::vector<int> numbers;
    arm();
    numbers.assign (100, 7);
    numbers.clear();
    numbers.shrink_to_fit();
    const auto counts = disarm();
    EXPECT_GE (counts.allocations, 1);
    EXPECT_GE (counts.frees, 1);

    // The keyboard state's lock is taken in every block: seen when not allowed, ignored when it
    // is the one allowed.
    if (! locksWatched())
        GTEST_SKIP() << "lock hooks are off under sanitizers";

    auto processor = makeProcessor (48000.0, 64);
    HostBlock host (2, 64);
    auto view = host.view (64);

    arm();
    processor->processBlock (view, host.midi);
    EXPECT_GE (disarm().locks, 1);

    arm (&processor->keyboardState, sizeof (processor->keyboardState));
    processor->processBlock (view, host.midi);
    EXPECT_EQ (disarm().locks, 0);
}

//==================================================================================================
// Every factory preset, five per host configuration, so that all fifty meet a rate and a block
// size, with notes, pedal and wheels landing mid-block.
class PresetsOnTheAudioPath : public testing::TestWithParam<int>
{
};

TEST_P (PresetsOnTheAudioPath, NeitherAllocateNorLock)
{
    const auto& config = hostConfigs[GetParam()];
    auto processor = makeProcessor (config.sampleRate, config.blockSize);
    const int numPresets = (int) orvane::presets().size();
    const int perConfig = (numPresets + numHostConfigs - 1) / numHostConfigs;

    for (int k = 0; k < perConfig; ++k)
    {
        const int program = GetParam() * perConfig + k;
        if (program >= numPresets)
            break;

        processor->setCurrentProgram (program);
        auto performance = Performance::everything (0.4);
        const auto report = play (*processor, config, performance, 0.45);

        SCOPED_TRACE (describe (config) + ", program " + std::to_string (program) + " "
                      + orvane::presets()[(size_t) program].name);
        EXPECT_TRUE (report.realtimeSafe()) << report.summary();
        EXPECT_TRUE (report.withinRange()) << report.summary();
    }
}

INSTANTIATE_TEST_SUITE_P (HostConfigs, PresetsOnTheAudioPath, testing::Range (0, numHostConfigs));

//==================================================================================================
// The modes and types that switch code paths: each voice mode, the arpeggiator in every pattern,
// every ensemble, echo and reverb type, with the lo-fi stages and the heaviest oscillator
// settings on. Each row plays at two host configurations.
struct FeatureRow
{
    const char* name;
    float vmode, arp, arphold, ensmode, dmode, dsync, rtype;
};

constexpr FeatureRow featureRows[] = {
    { "poly chorus analog spring", 0, 0, 0, 0, 0, 0, 0 },
    { "mono dimension tape plate", 1, 0, 0, 1, 1, 3, 1 },
    { "legato flanger digital hall", 2, 0, 0, 2, 2, 7, 2 },
    { "poly arp up held, phaser ping shimmer", 0, 1, 1, 3, 3, 6, 3 },
    { "mono arp random, chorus analog gated", 1, 4, 0, 0, 0, 2, 4 },
    { "legato arp played held, dimension tape spring", 2, 5, 1, 1, 1, 0, 0 },
    { "poly arp up-down, flanger digital plate", 0, 3, 0, 2, 2, 5, 1 },
    { "poly arp down, phaser ping hall", 0, 2, 0, 3, 3, 1, 2 },
    { "mono chorus digital gated", 1, 0, 0, 0, 2, 4, 4 },
    { "legato arp up, phaser analog shimmer", 2, 1, 0, 3, 0, 0, 3 },
};
constexpr int numFeatureRows = (int) std::size (featureRows);

class FeaturesOnTheAudioPath : public testing::TestWithParam<int>
{
};

TEST_P (FeaturesOnTheAudioPath, NeitherAllocateNorLock)
{
    const auto& row = featureRows[GetParam()];

    for (const int configIndex : { GetParam(), (GetParam() + 3) % numHostConfigs })
    {
        const auto& config = hostConfigs[configIndex];
        auto processor = makeProcessor (config.sampleRate, config.blockSize);
        HostTempo tempo;
        tempo.bpm = 140.0;
        processor->setPlayHead (&tempo);

        setAll (*processor, { { "vmode", row.vmode },
                              { "arp", row.arp },
                              { "arphold", row.arphold },
                              { "arprate", 5 },
                              { "arpoct", 3 },
                              { "arpgate", 1.0f },
                              { "ensmode", row.ensmode },
                              { "ens", 1.0f },
                              { "ensrate", 6.0f },
                              { "dmode", row.dmode },
                              { "dsync", row.dsync },
                              { "dfb", 1.0f },
                              { "dmix", 1.0f },
                              { "dtime", 20.0f },
                              { "rtype", row.rtype },
                              { "rmix", 1.0f },
                              { "rdecay", 20.0f },
                              { "rpre", 250.0f },
                              { "crush", 0.7f },
                              { "tape", 1.0f },
                              { "unison", 3 },
                              { "sync", 1 },
                              { "fm", 1.0f },
                              { "ring", 1.0f },
                              { "noise", 1.0f },
                              { "sub", 1.0f },
                              { "glide", 0.3f },
                              { "lsync", 5 },
                              { "lshape", 4 },
                              { "lpitch", 1.0f },
                              { "lfilt", 1.0f },
                              { "lpw", 1.0f },
                              { "reso", 1.0f },
                              { "fdrive", 1.0f },
                              { "volume", 12.0f } });

        auto performance = Performance::everything (0.8);
        const auto report = play (*processor, config, performance, 0.9);
        processor->setPlayHead (nullptr);

        SCOPED_TRACE (std::string (row.name) + ", " + describe (config));
        EXPECT_TRUE (report.realtimeSafe()) << report.summary();
        EXPECT_TRUE (report.withinRange()) << report.summary();
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, FeaturesOnTheAudioPath, testing::Range (0, numFeatureRows));

//==================================================================================================
// A note flood: all 128 keys in every voice mode and with the arpeggiator, past the 64 notes its
// list holds and the 128 of the mono key stack, all within one block.
TEST (FloodsOnTheAudioPath, EveryKeyAtOnceNeitherAllocatesNorLocks)
{
    for (const float mode : { 0.0f, 1.0f, 2.0f })
    {
        for (const float arp : { 0.0f, 1.0f })
        {
            auto processor = makeProcessor (48000.0, 256);
            setAll (*processor, { { "vmode", mode }, { "arp", arp }, { "arphold", 1 } });
            HostBlock host (2, 256);
            PathReport report;

            for (int block = 0; block < 40; ++block)
            {
                host.midi.clear();
                if (block % 10 == 0)
                    for (int channel = 1; channel <= 2; ++channel)
                        for (int note = 0; note < 128; ++note)
                            host.midi.addEvent (
                                juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100),
                                (note * 2) % 256);
                if (block % 10 == 5)
                    for (int note = 127; note >= 0; --note)
                        host.midi.addEvent (juce::MidiMessage::noteOff (1, note), note % 256);
                auto view = host.view (256);
                renderWatched (*processor, view, host.midi, report);
            }

            SCOPED_TRACE ("voice mode " + std::to_string ((int) mode) + ", arpeggiator "
                          + std::to_string ((int) arp));
            EXPECT_TRUE (report.realtimeSafe()) << report.summary();
            EXPECT_TRUE (report.withinRange()) << report.summary();
            EXPECT_LE (processor->engine.arpNotes.size(), 64u);
        }
    }
}

//==================================================================================================
// The one allocation the audio path is allowed: a host that sends a longer block than it
// announced. The render buffers grow once; the same or any shorter size never allocates again.
struct OversizeCase
{
    int announced;
    int sent;
    float rtype;
};

class OversizedBlocks : public testing::TestWithParam<OversizeCase>
{
};

TEST_P (OversizedBlocks, GrowOnceThenNeverAgain)
{
    const auto [announced, sent, rtype] = GetParam();
    auto processor = makeProcessor (48000.0, announced);
    setAll (*processor,
            { { "rtype", rtype }, { "rmix", 1.0f }, { "dmix", 1.0f }, { "ens", 1.0f } });
    HostBlock host (2, sent);

    auto renderOne = [&] (int n, bool withNote)
    {
        PathReport report;
        host.midi.clear();
        if (withNote)
            host.midi.addEvent (juce::MidiMessage::noteOn (1, 48 + n % 24, (juce::uint8) 110),
                                n / 2);
        auto view = host.view (n);
        renderWatched (*processor, view, host.midi, report);
        return report;
    };

    SCOPED_TRACE ("announced " + std::to_string (announced) + ", sent " + std::to_string (sent)
                  + ", reverb type " + std::to_string ((int) rtype));

    const auto first = renderOne (announced, true);
    EXPECT_TRUE (first.realtimeSafe()) << first.summary();

    // Two render buffers: each may be reallocated once (a new block, the old one freed).
    const auto grown = renderOne (sent, true);
    EXPECT_LE (grown.allocations, 2) << grown.summary();
    EXPECT_LE (grown.frees, 2) << grown.summary();
    EXPECT_EQ (grown.locks, 0) << grown.summary();
    EXPECT_TRUE (grown.withinRange()) << grown.summary();

    PathReport after;
    for (const int n : { sent, sent - 1, announced, sent, 1, sent, sent / 2 + 1, sent })
    {
        const auto report = renderOne (n, n % 2 == 0);
        after.allocations += report.allocations;
        after.frees += report.frees;
        after.locks += report.locks;
        after.nonFinite += report.nonFinite;
        after.peak = std::max (after.peak, report.peak);
        if (after.firstViolation.empty())
            after.firstViolation = report.firstViolation;
    }
    EXPECT_TRUE (after.realtimeSafe()) << after.summary();
    EXPECT_TRUE (after.withinRange()) << after.summary();
}

INSTANTIATE_TEST_SUITE_P (Sizes,
                          OversizedBlocks,
                          testing::Values (OversizeCase{ 64, 65, 0 },
                                           OversizeCase{ 64, 4096, 1 },
                                           OversizeCase{ 1, 512, 2 },
                                           OversizeCase{ 512, 1500, 3 },
                                           OversizeCase{ 256, 8192, 4 },
                                           OversizeCase{ 7, 333, 4 },
                                           OversizeCase{ 128, 2048, 0 }));

//==================================================================================================
// A host may prepare again at any time between callbacks, with another rate or block size, while
// notes are still held: afterwards the audio path is as clean as after the first prepare.
TEST (RePrepare, WhileNotesSoundKeepsTheAudioPathClean)
{
    const HostConfig sequence[] = { { 44100.0, 512 }, { 96000.0, 64 },    { 22050.0, 4096 },
                                    { 192000.0, 7 },  { 48000.0, 1 },     { 48000.0, 512 },
                                    { 48000.0, 512 }, { 192000.0, 4096 }, { 22050.0, 64 } };

    auto processor = makeProcessor (sequence[0].sampleRate, sequence[0].blockSize);
    setAll (*processor, { { "ar", 10.0f },
                          { "rmix", 1.0f },
                          { "dmix", 1.0f },
                          { "ens", 1.0f },
                          { "tape", 1.0f },
                          { "crush", 0.4f },
                          { "unison", 3 } });

    int step = 0;
    for (const auto& config : sequence)
    {
        if (step > 0)
            processor->prepareToPlay (config.sampleRate, config.blockSize);

        // Switch effect types between prepares so that each buffer is re-sized while in use.
        setParam (*processor, "rtype", (float) (step % 5));
        setParam (*processor, "dmode", (float) (step % 4));
        setParam (*processor, "ensmode", (float) (step % 4));
        setParam (*processor, "vmode", (float) (step % 3));
        setParam (*processor, "arp", step % 4 == 3 ? 1.0f : 0.0f);

        // Notes go on and stay on into the next prepare: no note-offs at all.
        Performance performance;
        for (int i = 0; i < 6; ++i)
            performance.add (0.003 * i,
                             juce::MidiMessage::noteOn (1, 40 + 7 * i + step, (juce::uint8) 100));
        performance.add (0.05, juce::MidiMessage::controllerEvent (1, 64, 127));
        performance.add (0.06, juce::MidiMessage::pitchWheel (1, 16383));
        performance.add (0.07, juce::MidiMessage::controllerEvent (1, 1, 127));

        const auto report = play (*processor, config, performance, 0.2);
        SCOPED_TRACE ("after prepare " + std::to_string (step) + ": " + describe (config));
        EXPECT_TRUE (report.realtimeSafe()) << report.summary();
        EXPECT_TRUE (report.withinRange()) << report.summary();
        EXPECT_GT (report.peak, 0.0f) << "the new notes must sound";
        ++step;
    }
}

//==================================================================================================
// Hardware control while notes play: controllers bound to a knob, a list and the volume swept
// over their range, one more learned on the way, and Program Changes to every factory program.
TEST (HardwareControl, BoundControllersAndProgramChangesNeitherAllocateNorLock)
{
    for (const auto& config : { HostConfig { 48000.0, 256 }, HostConfig { 44100.0, 33 } })
    {
        auto processor = makeProcessor (config.sampleRate, config.blockSize);
        processor->midiControl.bind (20, orvane::param::cutoff);
        processor->midiControl.bind (21, orvane::param::rtype);
        processor->midiControl.bind (22, orvane::param::volume);
        processor->midiControl.startLearning (orvane::param::reso);

        Performance performance;
        for (int i = 0; i < 6; ++i)
            performance.add (0.002 * i, juce::MidiMessage::noteOn (1 + i, 48 + 5 * i, (juce::uint8) 100));
        for (int step = 0; step < 128; ++step)
        {
            const auto at = 0.01 + 0.004 * step;
            performance.add (at, juce::MidiMessage::controllerEvent (1 + step % 16, 20 + step % 4, step));
            if (step % 3 == 0)
                performance.add (at, juce::MidiMessage::programChange (1, step % 60));
        }

        const auto report = play (*processor, config, performance, 0.6);
        SCOPED_TRACE (describe (config));
        EXPECT_TRUE (report.realtimeSafe()) << report.summary();
        EXPECT_TRUE (report.withinRange()) << report.summary();
        EXPECT_EQ (processor->midiControl.parameterFor (20), orvane::param::reso) << "the first controller to come";
    }
}

//==================================================================================================
// A host may pass system exclusive messages of any length in the block's MIDI. The processor
// ignores them, and ignoring them must not cost an allocation either.
TEST (LongSystemExclusive, PassesWithoutAllocating)
{
    auto processor = makeProcessor (48000.0, 256);
    HostBlock host (2, 256);
    PathReport report;

    for (int block = 0; block < 8; ++block)
    {
        host.midi.clear();
        juce::uint8 sysex[48] = { 0xf0, 0x41, 0x10, 0x42, 0x12 };
        for (int i = 5; i < 47; ++i)
            sysex[i] = (juce::uint8) ((i * 7 + block) & 0x7f);
        sysex[47] = 0xf7;
        host.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        host.midi.addEvent (sysex, (int) sizeof (sysex), 100);
        host.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 200);
        auto view = host.view (256);
        renderWatched (*processor, view, host.midi, report);
    }

    EXPECT_TRUE (report.realtimeSafe()) << report.summary();
}

//==================================================================================================
// A known limit of the framework on the audio path, kept in view.
// The on-screen keyboard listens to the keyboard state. JUCE's listener list then keeps a vector
// of running iterations that grows on the first callback; after that, notes from the host and
// from the keyboard must not allocate again.
TEST (KeyboardListener, AllocatesAtMostOnceThenNever)
{
    struct Keys : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override {}
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    } keys;

    auto processor = makeProcessor (48000.0, 128);
    processor->keyboardState.addListener (&keys);
    HostBlock host (2, 128);

    PathReport first, later;
    for (int block = 0; block < 64; ++block)
    {
        host.midi.clear();
        host.midi.addEvent (juce::MidiMessage::noteOn (1, 40 + block % 40, (juce::uint8) 90),
                            block % 128);
        host.midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (block + 20) % 40),
                            (3 * block) % 128);
        if (block % 5 == 0)
            processor->keyboardState.noteOn (1, 70, 0.5f);
        auto view = host.view (128);
        renderWatched (*processor, view, host.midi, block == 0 ? first : later);
    }
    processor->keyboardState.removeListener (&keys);

    EXPECT_LE (first.allocations, 1) << first.summary();
    EXPECT_TRUE (later.realtimeSafe()) << later.summary();
}
