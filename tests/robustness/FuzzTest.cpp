#include "Fuzzer.h"

#include <gtest/gtest.h>
#include <limits>

using namespace robustness;

namespace
{
std::string trailText (const FuzzResult& result)
{
    std::string text;
    for (const auto& line : result.log)
        text += "\n    " + line;
    return text.empty() ? text : "\nlast actions before it:" + text;
}

void expectClean (const FuzzSettings& settings, const FuzzResult& result)
{
    SCOPED_TRACE (describe (settings));
    EXPECT_TRUE (result.path.realtimeSafe()) << result.path.summary() << trailText (result);
    EXPECT_TRUE (result.path.withinRange()) << result.path.summary() << trailText (result);
    EXPECT_GT (result.path.peak, 0.01f) << "a run that never sounded proves nothing";
    EXPECT_TRUE (result.stuckVoices.empty())
        << "voices still sounding " << longestReleaseSeconds
        << " s after all-notes-off: " << testing::PrintToString (result.stuckVoices)
        << trailText (result);
}

/** Short seeded runs for every test pass; the long ones are the soak's. Together they meet
    every rate, and block sizes from 7 to 4096, with stereo and mono outputs. */
const FuzzSettings processorCases[] = {
    { 101, 44100.0, 512, 6.0, 1, true, 2 },
    { 202, 48000.0, 64, 5.0, 1, true, 1 },
    { 303, 22050.0, 7, 3.0, 1, true, 2 },
    { 404, 96000.0, 4096, 3.0, 1, false, 2 },
};

const FuzzSettings engineCases[] = {
    { 505, 48000.0, 256, 6.0, 2, true, 2 },
    { 606, 192000.0, 1024, 2.0, 1, true, 2 },
    { 707, 22050.0, 33, 6.0, 2, true, 2 },
};
} // namespace

class ProcessorFuzz : public testing::TestWithParam<FuzzSettings>
{
};

TEST_P (ProcessorFuzz, StaysFiniteBoundedRealtimeSafeAndLeavesNoNoteSounding)
{
    const auto settings = GetParam();
    expectClean (settings, runFuzz (settings));
}

INSTANTIATE_TEST_SUITE_P (Seeds, ProcessorFuzz, testing::ValuesIn (processorCases));

class EngineFuzz : public testing::TestWithParam<FuzzSettings>
{
};

TEST_P (EngineFuzz, AnyParameterValueStaysFiniteBoundedAndFadesOut)
{
    const auto settings = GetParam();
    expectClean (settings, runEngineFuzz (settings));
}

INSTANTIATE_TEST_SUITE_P (Seeds, EngineFuzz, testing::ValuesIn (engineCases));

//==================================================================================================
// Faults the fuzzing found, each pinned down on its own.

// The output stage promises +-1 at most. Loud playing drives its clipper through the region just
// below 3 where the rational curve, rounded to single precision, comes out one step above 1.
TEST (OutputStage, NeverExceedsUnity)
{
    auto processor = makeProcessor (44100.0, 4096);
    for (const auto& [id, value] : { std::pair{ "volume", 12.0f },
                                     { "unison", 3.0f },
                                     { "fdrive", 1.0f },
                                     { "reso", 1.0f },
                                     { "sub", 1.0f },
                                     { "noise", 1.0f },
                                     { "ens", 1.0f },
                                     { "dmix", 1.0f },
                                     { "dfb", 1.0f },
                                     { "rmix", 1.0f },
                                     { "tape", 1.0f } })
        setParam (*processor, id, value);

    HostBlock host (2, 4096);
    auto performance = Performance::everything (0.8);
    performance.prepare (44100.0);
    float peak = 0.0f;
    for (std::int64_t position = 0; position < 44100; position += 4096)
    {
        host.midi.clear();
        performance.fill (position, 4096, host.midi);
        auto view = host.view (4096);
        processor->processBlock (view, host.midi);
        peak = std::max (peak, view.getMagnitude (0, 4096));
    }
    EXPECT_LE (peak, 1.0f) << exactly (peak);
}

// A release time far beyond the Release knob's 10 s, or not a number at all, can only reach the
// engine's parameter array through a damaged snapshot; the engine must still treat it as a time
// it can finish, so that all-notes-off always ends in silence.
struct EnvelopeGuardCase
{
    const char* what;
    int row;
    float value;
    const char* openFault = nullptr; ///< why the case is skipped, while its fault is not fixed
};

void PrintTo (const EnvelopeGuardCase& c, std::ostream* os)
{
    *os << c.what;
}

class EngineGuards : public testing::TestWithParam<EnvelopeGuardCase>
{
};

TEST_P (EngineGuards, AllNotesOffEndsEveryVoiceWhateverTheEnvelopeTimes)
{
    const auto [what, row, value, openFault] = GetParam();
    if (openFault != nullptr)
        GTEST_SKIP() << openFault;

    constexpr float rate = 48000.0f;
    constexpr int block = 512;

    auto engine = std::make_unique<orvane::Engine>();
    engine->sampleRate = rate;
    engine->prepare (rate, block);
    engine->params[row] = value;
    std::vector<float> left (block), right (block);

    engine->voiceOn (60, 1.0f);
    engine->voiceOn (67, 0.5f);
    for (int i = 0; i < 20; ++i)
        engine->process (left.data(), right.data(), block);

    engine->releaseVoices (false);
    const auto tail = (int) std::ceil (longestReleaseSeconds * rate) + block;
    for (int done = 0; done < tail; done += block)
        engine->process (left.data(), right.data(), block);

    EXPECT_EQ (activeVoices (*engine), 0) << what << ": " << describeVoices (*engine);
}

INSTANTIATE_TEST_SUITE_P (
    Values,
    EngineGuards,
    testing::Values (
        EnvelopeGuardCase{ "release 10 s", orvane::param::ar, 10.0f },
        EnvelopeGuardCase{ "release 11 s", orvane::param::ar, 11.0f },
        EnvelopeGuardCase{ "release 1e30 s", orvane::param::ar, 1.0e30f },
        EnvelopeGuardCase{ "release +inf", orvane::param::ar,
                           std::numeric_limits<float>::infinity() },
        EnvelopeGuardCase{ "release NaN", orvane::param::ar,
                           std::numeric_limits<float>::quiet_NaN() },
        EnvelopeGuardCase{ "attack +inf", orvane::param::aa,
                           std::numeric_limits<float>::infinity() },
        EnvelopeGuardCase{ "decay 1e30 s", orvane::param::ad, 1.0e30f }));

// The long fade to silence: every release, echo and reverb tail at its longest. The output stays
// finite all the way down (denormals included), and the voices end with their amp envelopes even
// while the effects ring on.
TEST (LongFade, EveryTailAtItsLongestStaysFiniteAndTheVoicesEnd)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto processor = makeProcessor (rate, block);
    for (const auto& [id, value] : { std::pair{ "ar", 10.0f },
                                     { "fr", 10.0f },
                                     { "rdecay", 20.0f },
                                     { "rmix", 1.0f },
                                     { "rtype", 3.0f },
                                     { "dfb", 1.0f },
                                     { "dmix", 1.0f },
                                     { "dmode", 1.0f },
                                     { "tape", 1.0f },
                                     { "ens", 1.0f },
                                     { "ensmode", 2.0f },
                                     { "crush", 0.3f } })
        setParam (*processor, id, value);

    HostBlock host (2, block);
    PathReport report;
    const auto tail = (std::int64_t) (longestReleaseSeconds * rate) + block;
    const auto total = tail + (std::int64_t) (8.0 * rate);

    for (std::int64_t position = 0, blockIndex = 0; position < total;
         position += block, ++blockIndex)
    {
        host.midi.clear();
        if (blockIndex == 0)
            for (const int note : { 36, 48, 55, 60, 63, 67, 70, 74 })
                host.midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 120), note);
        if (blockIndex == 40)
            host.midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 100);
        auto view = host.view (block);
        renderWatched (*processor, view, host.midi, report);

        if (position == 40 * block + tail)
            EXPECT_EQ (activeVoices (processor->engine), 0) << describeVoices (processor->engine);
    }

    EXPECT_TRUE (report.withinRange()) << report.summary();
    EXPECT_TRUE (report.realtimeSafe()) << report.summary();
    EXPECT_EQ (activeVoices (processor->engine), 0) << describeVoices (processor->engine);
}
