#pragma once

#include "engine/Engine.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

/** What every benchmark shares: the render settings, the way notes and presets reach the engine
    (as the processor does it), the flush-to-zero switch and the two counters every scenario
    reports. */
namespace bench
{

constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 512;
constexpr float chordVelocity = 100.0f / 127.0f;

/** Flush-to-zero and denormals-are-zero for the scope, as the processor sets them for each block
    (or both cleared, to show what the engine does without them). Restores the old mode. */
class FloatMode
{
public:
    explicit FloatMode (bool flushDenormals) noexcept;
    ~FloatMode();
    FloatMode (const FloatMode&) = delete;
    FloatMode& operator= (const FloatMode&) = delete;

private:
    unsigned long long saved;
};

/** An engine prepared at 48 kHz with its two render buffers. */
struct Player
{
    explicit Player (int maxBlock = blockSize);

    /** Renders numBlocks calls of `samplesPerCall` each into the buffers. */
    void render (int numBlocks, int samplesPerCall = blockSize) noexcept;
    /** Renders about `seconds` of audio in host-sized blocks. */
    void renderSeconds (float seconds) noexcept;

    std::unique_ptr<orvane::Engine> engine;
    std::vector<float> left, right;
};

/** Every parameter at its table default, then the preset's pairs on top: what a program change
    leaves in the processor's parameters. */
void applyPreset (orvane::Engine& engine, int presetIndex);
void setParam (orvane::Engine& engine, const char* id, float value);
int presetIndex (const std::string& name);

/** Twelve keys spread from C2 to C6; the first n of them for fewer notes. */
const std::vector<int>& chordNotes();

/** Presses the first numNotes keys of chordNotes() the way the processor does: straight into
    voiceOn, or into the arpeggiator's list when the arpeggiator is on. */
void holdNotes (orvane::Engine& engine, int numNotes);
/** Lets go of every key, again as the processor would (the arpeggiator's list is emptied unless
    Hold is on). */
void releaseNotes (orvane::Engine& engine, int numNotes);

/** Sets the two figures every scenario reports: multiple of real time (audio seconds per CPU
    second) and CPU nanoseconds per rendered sample. */
void reportSpeed (benchmark::State& state, long samplesPerIteration);

/** One scenario's engine, built (and warmed up) on first use and kept while the same scenario
    runs again, so the repetitions and the iteration-count probes do not pay the warm-up. */
template <typename Build> Player& cachedPlayer (const std::string& key, Build&& build)
{
    static std::unique_ptr<Player> player;
    static std::string playerKey;
    if (player == nullptr || playerKey != key)
    {
        player.reset();
        player = build();
        playerKey = key;
    }
    return *player;
}

/** Heap figures, measured before the timed runs and printed with the summary. */
struct HeapFigures
{
    double tablesBytes = 0.0;    ///< the shared wavetables and their guarded copy, once per process
    double engine48Bytes = 0.0;  ///< one prepared engine at 48 kHz
    double engine192Bytes = 0.0; ///< and at 192 kHz
    double processor48Bytes = 0.0;  ///< one prepared processor (engine included) at 48 kHz
    double processor192Bytes = 0.0; ///< and at 192 kHz
};

HeapFigures measureHeap();

void registerEngineBenchmarks();
void registerEffectBenchmarks();
void registerStateBenchmarks();

/** The console table of every run, then the targets checked against the medians. */
std::unique_ptr<benchmark::BenchmarkReporter> makeSummaryReporter (const HeapFigures& heap);

} // namespace bench
