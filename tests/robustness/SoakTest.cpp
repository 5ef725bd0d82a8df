#include "Fuzzer.h"

#include <gtest/gtest.h>

using namespace robustness;

namespace
{
/** The long run: over twenty minutes of audio, over every rate and block sizes from one sample
    to 4096, through the processor and through a bare engine fed any float at all. Each episode
    ends with all-notes-off and the whole worst-case release, so stuck notes show up wherever in
    the run they were made. */
struct SoakCase
{
    FuzzSettings settings;
    bool bareEngine;
};

const SoakCase soakCases[] = {
    { { 1001, 44100.0, 512, 240.0, 6, true, 2 }, false },
    { { 1002, 48000.0, 64, 200.0, 5, true, 2 }, false },
    { { 1003, 22050.0, 1, 30.0, 2, true, 2 }, false },
    { { 1004, 96000.0, 4096, 100.0, 3, true, 1 }, false },
    { { 1005, 192000.0, 7, 20.0, 1, true, 2 }, false },
    { { 1006, 48000.0, 2048, 150.0, 4, false, 2 }, false },
    { { 1007, 44100.0, 256, 150.0, 4, true, 2 }, true },
    { { 1008, 96000.0, 17, 60.0, 2, true, 2 }, true },
    { { 1009, 22050.0, 4096, 120.0, 3, true, 2 }, true },
};

void PrintTo (const SoakCase& c, std::ostream* os)
{
    *os << describe (c.settings) << (c.bareEngine ? ", bare engine" : ", processor");
}

std::string trailText (const FuzzResult& result)
{
    std::string text;
    for (const auto& line : result.log)
        text += "\n    " + line;
    return text;
}
} // namespace

class Soak : public testing::TestWithParam<SoakCase>
{
};

TEST_P (Soak, LongRandomPlayingStaysCleanAndLeavesNoNoteSounding)
{
    const auto& [settings, bareEngine] = GetParam();
    const auto result = bareEngine ? runEngineFuzz (settings) : runFuzz (settings);

    SCOPED_TRACE (describe (settings) + (bareEngine ? ", bare engine" : ", processor"));
    EXPECT_TRUE (result.path.realtimeSafe()) << result.path.summary() << trailText (result);
    EXPECT_TRUE (result.path.withinRange()) << result.path.summary() << trailText (result);
    EXPECT_TRUE (result.stuckVoices.empty())
        << testing::PrintToString (result.stuckVoices) << trailText (result);
    RecordProperty ("audio_seconds", (int) result.secondsRendered);
    std::printf ("    %s: %.0f s of audio\n", describe (settings).c_str(), result.secondsRendered);
}

INSTANTIATE_TEST_SUITE_P (Seeds, Soak, testing::ValuesIn (soakCases));
