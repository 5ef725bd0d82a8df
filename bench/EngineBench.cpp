#include "bench/BenchSupport.h"
#include "plugin/Presets.h"

#include <array>
#include <cstdio>

/*  Every scenario renders through orvane::Engine::process in 512-sample calls at 48 kHz on this
    thread, with flush-to-zero on as the processor has it (except where a scenario says otherwise).
    One iteration is one call; held-note scenarios are warmed up first so the figures describe a
    sustained chord with every effect line filled, not the attack. */

namespace bench
{

namespace
{
constexpr float warmUpSeconds = 3.0f; // past the slowest factory attack (2 s)

std::string benchName (std::string text)
{
    for (auto& c : text)
        if (c == ' ')
            c = '_';
    return text;
}

/** Renders one block per iteration on a warmed-up scenario. */
template <typename Build>
void runBlocks (benchmark::State& state, const std::string& key, Build&& build)
{
    const FloatMode mode (true);
    Player& player = cachedPlayer (key, build);
    for (auto _ : state)
    {
        player.render (1);
        benchmark::DoNotOptimize (player.left.data());
    }
    reportSpeed (state, blockSize);
}

std::unique_ptr<Player> presetWithNotes (int preset, int numNotes)
{
    auto player = std::make_unique<Player>();
    applyPreset (*player->engine, preset);
    holdNotes (*player->engine, numNotes);
    player->renderSeconds (warmUpSeconds);
    return player;
}

//==================================================================================================
// The heaviest patch the panel allows: four copies of a wavetable and a METAL oscillator with
// every modulation on, the driven 24 dB filter and every effect at a demanding setting.
void makeWorstCase (orvane::Engine& e)
{
    applyPreset (e, 0);
    setParam (e, "o1wave", 6.0f);
    setParam (e, "o1shape", 0.5f);
    setParam (e, "o2wave", 5.0f);
    setParam (e, "o2shape", 0.5f);
    setParam (e, "o2level", 0.7f);
    setParam (e, "unison", 3.0f);
    setParam (e, "spread", 0.6f);
    setParam (e, "sync", 1.0f);
    setParam (e, "fm", 0.2f);
    setParam (e, "ring", 0.3f);
    setParam (e, "sub", 0.3f);
    setParam (e, "noise", 0.1f);
    setParam (e, "ftype", 0.0f);
    setParam (e, "reso", 0.5f);
    setParam (e, "fdrive", 1.0f);
    setParam (e, "lpitch", 0.2f);
    setParam (e, "lpw", 0.5f);
    setParam (e, "lfilt", 0.3f);
    setParam (e, "crush", 0.4f);
    setParam (e, "ensmode", 3.0f); // PHASER
    setParam (e, "ens", 1.0f);
    setParam (e, "dmode", 1.0f); // TAPE
    setParam (e, "dfb", 0.9f);
    setParam (e, "dmix", 0.5f);
    setParam (e, "rtype", 3.0f); // SHIMMER
    setParam (e, "rdecay", 10.0f);
    setParam (e, "rmix", 0.5f);
    setParam (e, "tape", 1.0f);
}

//==================================================================================================
// The fade: a chord through every stateful effect, released, then left to ring out. Each segment
// starts from a snapshot taken that long after the release, so its figure belongs to that point
// of the tail however many iterations run.
constexpr std::array<int, 6> fadeSecondsAfterRelease{ 0, 5, 15, 30, 60, 120 };
constexpr int fadeBlocksPerIteration = 94; // about one second

void makeFadePatch (orvane::Engine& e)
{
    applyPreset (e, 0);
    setParam (e, "ar", 1.5f);
    setParam (e, "fr", 1.5f);
    setParam (e, "crush", 0.2f);
    setParam (e, "ensmode", 3.0f); // PHASER: its all-pass memories ring down
    setParam (e, "ens", 0.6f);
    setParam (e, "dmode", 1.0f); // TAPE
    setParam (e, "dfb", 0.7f);
    setParam (e, "dmix", 0.3f);
    setParam (e, "rtype", 2.0f); // HALL
    setParam (e, "rdecay", 4.0f);
    setParam (e, "rmix", 0.4f);
    setParam (e, "tape", 0.5f);
}

using Snapshots = std::vector<std::unique_ptr<orvane::Engine>>;

const Snapshots& fadeSnapshots (bool flushDenormals)
{
    static Snapshots cache[2];
    auto& snapshots = cache[flushDenormals ? 1 : 0];
    if (! snapshots.empty())
        return snapshots;

    const FloatMode mode (flushDenormals);
    Player player;
    makeFadePatch (*player.engine);
    holdNotes (*player.engine, 12);
    player.renderSeconds (2.0f);
    releaseNotes (*player.engine, 12);

    int renderedSeconds = 0;
    for (const int seconds : fadeSecondsAfterRelease)
    {
        player.renderSeconds ((float) (seconds - renderedSeconds));
        renderedSeconds = seconds;
        snapshots.push_back (std::make_unique<orvane::Engine> (*player.engine));
    }
    return snapshots;
}

void runFade (benchmark::State& state, bool flushDenormals, size_t segment)
{
    const auto& snapshot = *fadeSnapshots (flushDenormals)[segment];
    const FloatMode mode (flushDenormals);
    Player player;
    for (auto _ : state)
    {
        state.PauseTiming();
        *player.engine = snapshot; // same buffer sizes: a copy, no allocation
        state.ResumeTiming();
        player.render (fadeBlocksPerIteration);
        benchmark::DoNotOptimize (player.left.data());
    }
    reportSpeed (state, (long) fadeBlocksPerIteration * blockSize);
}

//==================================================================================================
constexpr std::array<int, 6> blockSizes{ 16, 64, 128, 512, 1024, 4096 };
constexpr int samplesPerBlockSizeIteration = 4096;

} // namespace

void registerEngineBenchmarks()
{
    benchmark::RegisterBenchmark (
        "Idle/Init", [] (benchmark::State& state)
        { runBlocks (state, "idle", [] { return presetWithNotes (0, 0); }); });

    for (const int notes : { 1, 6, 12 })
    {
        const auto name = "Init/notes:" + std::to_string (notes);
        benchmark::RegisterBenchmark (
            name.c_str(), [notes, name] (benchmark::State& state)
            { runBlocks (state, name, [notes] { return presetWithNotes (0, notes); }); });
    }

    // The twelve Init notes again, each on its own MPE channel, with every channel's bend,
    // pressure and slide moving a little every block as under a player's fingers.
    benchmark::RegisterBenchmark (
        "Init/notes:12/mpe",
        [] (benchmark::State& state)
        {
            const FloatMode mode (true);
            Player& player = cachedPlayer (
                "mpe",
                []
                {
                    auto p = std::make_unique<Player>();
                    applyPreset (*p->engine, 0);
                    for (int i = 0; i < 12; ++i)
                        p->engine->keyOn (chordNotes()[(size_t) i], chordVelocity, 1 + i);
                    p->renderSeconds (warmUpSeconds);
                    return p;
                });
            int call = 0;
            for (auto _ : state)
            {
                const float wobble = (float) (call++ % 32) / 32.0f;
                for (int c = 1; c <= 12; ++c)
                    player.engine->channelExpression[c] = { 0.2f * wobble, wobble, 0.5f - wobble };
                player.render (1);
                benchmark::DoNotOptimize (player.left.data());
            }
            reportSpeed (state, blockSize);
        });

    const auto& bank = orvane::presets();
    for (size_t i = 0; i < bank.size(); ++i)
    {
        const auto name = benchName ("Preset/" + std::string (bank[i].name));
        const int index = (int) i;
        benchmark::RegisterBenchmark (
            name.c_str(), [index, name] (benchmark::State& state)
            { runBlocks (state, name, [index] { return presetWithNotes (index, 12); }); });
    }

    benchmark::RegisterBenchmark ("WorstCase",
                                  [] (benchmark::State& state)
                                  {
                                      runBlocks (state, "worst",
                                                 []
                                                 {
                                                     auto player = std::make_unique<Player>();
                                                     makeWorstCase (*player->engine);
                                                     holdNotes (*player->engine, 12);
                                                     player->renderSeconds (warmUpSeconds);
                                                     return player;
                                                 });
                                  });

    for (const bool flush : { true, false })
        for (size_t s = 0; s < fadeSecondsAfterRelease.size(); ++s)
        {
            const auto name = std::string ("Fade/") + (flush ? "FTZ" : "noFTZ")
                              + "/at:" + std::to_string (fadeSecondsAfterRelease[s]) + "s";
            benchmark::RegisterBenchmark (name.c_str(), [flush, s] (benchmark::State& state)
                                          { runFade (state, flush, s); });
        }

    for (const int size : blockSizes)
    {
        const auto name = "InitBlock/notes:12/block:" + std::to_string (size);
        benchmark::RegisterBenchmark (
            name.c_str(),
            [size, name] (benchmark::State& state)
            {
                const FloatMode mode (true);
                Player& player =
                    cachedPlayer (name,
                                  [size]
                                  {
                                      auto p = std::make_unique<Player> (size);
                                      applyPreset (*p->engine, 0);
                                      holdNotes (*p->engine, 12);
                                      p->render ((int) (warmUpSeconds * sampleRate) / size, size);
                                      return p;
                                  });
                const int calls = samplesPerBlockSizeIteration / size;
                for (auto _ : state)
                {
                    player.render (calls, size);
                    benchmark::DoNotOptimize (player.left.data());
                }
                reportSpeed (state, samplesPerBlockSizeIteration);
            });
    }
}

} // namespace bench
