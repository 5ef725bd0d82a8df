#pragma once

#include "RobustnessFixtures.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace robustness
{

/** One seeded run of what a host and a player can throw at the plug-in. */
struct FuzzSettings
{
    std::uint32_t seed = 1;
    double sampleRate = 48000.0;
    int announcedBlock = 512;       ///< blocks vary from 0 up to this, never beyond
    double secondsOfPlaying = 10.0; ///< random MIDI and parameters, over all episodes
    int episodes = 1;               ///< each ends in all-notes-off and the longest release
    bool rawExtremes = true;        ///< also write NaN, infinities and out-of-range raw values
    int outputChannels = 2;
};

struct FuzzResult
{
    PathReport path;
    double secondsRendered = 0.0;
    std::vector<std::string> stuckVoices; ///< one entry per episode that left a voice sounding
    std::vector<std::string> log;         ///< what happened last before a problem, for replay
};

/** Plays random blocks, MIDI and parameter moves; ends every episode with CC 123, the
    arpeggiator off and the longest amp release, renders the whole worst-case release, and
    checks that every voice has gone idle. Every block is watched for allocations and locks and
    for samples that are not finite or beyond +-1. */
FuzzResult runFuzz (const FuzzSettings& settings);

/** The same against a bare engine, whose parameter array takes any float at all: NaN,
    infinities, huge and denormal values, choice indexes far outside their lists. */
FuzzResult runEngineFuzz (const FuzzSettings& settings);

/** The release the engine can take at most: the Release knob's top (10 s) with two percent
    for the single-precision rounding of its per-sample coefficient, which at 192 kHz stretches
    a 10 s fade by 0.7 %. */
constexpr double longestReleaseSeconds = 10.0 * 1.02;

std::string describe (const FuzzSettings& settings);

/** Names a seeded case in test output. */
inline void PrintTo (const FuzzSettings& settings, std::ostream* os)
{
    *os << describe (settings);
}

} // namespace robustness
