/*
 * Holds the work the scenarios share: it switches the floating-point mode, drives an engine
 * through a pair of buffers, writes parameters into it and turns samples per iteration into speed
 * counters. A scenario's setup applies a preset, holds notes and renders a warm-up before timing
 * starts. Applying a preset rewrites every parameter, so single setParam calls have to follow it.
 */
#include "bench/BenchSupport.h"

#include "common/ParamTable.h"
#include "plugin/Presets.h"
#include "tests/support/FloatControl.h"

#include <algorithm>
#include <cstring>

namespace bench
{

FloatMode::FloatMode (bool flushDenormals) noexcept : saved (support::readFloatControl())
{
    const auto bits = support::kFlushBits;
    support::writeFloatControl (flushDenormals ? (saved | bits) : (saved & ~bits));
}

FloatMode::~FloatMode()
{
    support::writeFloatControl (saved);
}

//==================================================================================================
Player::Player (int maxBlock)
    : engine (std::make_unique<orvane::Engine>()), left ((size_t) std::max (maxBlock, blockSize)),
      right ((size_t) std::max (maxBlock, blockSize))
{
    // The processor announces at least 64 samples whatever the host says.
    engine->prepare (sampleRate, std::max (maxBlock, 64));
}

void Player::render (int numBlocks, int samplesPerCall) noexcept
{
    // Every call starts again at the front of the same buffers, so samplesPerCall must not exceed
    // their length.
    for (int b = 0; b < numBlocks; ++b)
        engine->process (left.data(), right.data(), samplesPerCall);
}

void Player::renderSeconds (float seconds) noexcept
{
    // The cast drops the fraction and the + 1 makes up for it: 3 s is 281.25 blocks, so 282 are
    // rendered, and 0 s still renders one.
    render ((int) (seconds * sampleRate / (float) blockSize) + 1);
}

//==================================================================================================
void applyPreset (orvane::Engine& engine, int presetIndex)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        engine.params[i] = table[i].defaultValue;

    const auto& preset = orvane::presets()[(size_t) presetIndex];
    for (const auto& [id, value] : preset.values)
        setParam (engine, id, value);
}

void setParam (orvane::Engine& engine, const char* id, float value)
{
    const auto* table = orvane::paramTable();
    // An id that matches no row changes nothing, and the value is stored without clamping.
    for (int i = 0; i < orvane::numParams; ++i)
        if (std::strcmp (table[i].id, id) == 0)
            engine.params[i] = value;
}

int presetIndex (const std::string& name)
{
    const auto& bank = orvane::presets();
    for (size_t i = 0; i < bank.size(); ++i)
        if (name == bank[i].name)
            return (int) i;
    // An unknown name gives 0, the same answer as the bank's first preset.
    return 0;
}

const std::vector<int>& chordNotes()
{
    // Ordered so that any first few are spread too: 1 note sits mid-keyboard, 6 cover it.
    static const std::vector<int> notes{ 60, 36, 84, 48, 72, 43, 67, 55, 79, 52, 64, 76 };
    return notes;
}

void holdNotes (orvane::Engine& engine, int numNotes)
{
    // numNotes can be at most 12, the length of the list.
    for (int i = 0; i < numNotes; ++i)
        engine.keyOn (chordNotes()[(size_t) i], chordVelocity);
}

void releaseNotes (orvane::Engine& engine, int numNotes)
{
    for (int i = 0; i < numNotes; ++i)
        engine.keyOff (chordNotes()[(size_t) i]);
}

void reportSpeed (benchmark::State& state, long samplesPerIteration)
{
    using benchmark::Counter;
    const double samples = (double) samplesPerIteration;
    // For 512 samples taking 100 microseconds, this gives 0.01067 s / 0.0001 s, about 107, and the
    // inverted rate below gives about 195 ns.
    state.counters["xRealtime"] =
        Counter (samples / sampleRate, Counter::kIsIterationInvariantRate);
    state.counters["ns/sample"] =
        Counter (samples * 1.0e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

} // namespace bench
