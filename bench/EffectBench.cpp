/*
 * Times single effects by sending a looping two-channel signal through them in blocks of 512
 * samples. Registration only stores a name and a function; when the library later calls that
 * function, it builds and prepares its own effect, then hands runEffect a small adapter that makes
 * the effect's block call. runEffect owns the buffers, the warm-up, the timed loop and the speed
 * report, so the effects are all measured in the same way. The effect lives outside the adapter,
 * which lets its state carry over from one block to the next.
 */
#include "bench/BenchSupport.h"
#include "effects/Cassette.h"
#include "effects/Ensemble.h"
#include "effects/GatedReverb.h"
#include "effects/Sampler.h"
#include "effects/quillhaven/Echo.h"
#include "effects/quillhaven/Reverb.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

/*  Each effect alone, called the way the engine calls it, on a steady stereo chord: what one
    stage costs per sample with nothing else around it. */

namespace bench
{

namespace
{
constexpr int inputLength = 48000; // one second, cycled; a whole number of blocks is not needed

/** A steady three-note chord of sines at -10 dB, slightly different on the two sides. */
const std::vector<float>& steadyInput (int channel)
{
    static const auto make = [] (float detune)
    {
        std::vector<float> x ((size_t) inputLength);
        constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
        for (int i = 0; i < inputLength; ++i)
        {
            const float t = (float) i / sampleRate;
            // The three peaks add up to at most 0.3, about -10.5 dB. With detune at 1.003 the
            // outer notes move to 110.33 and about 278.03 Hz, while the middle one stays the same
            // on both sides.
            x[(size_t) i] = 0.1f * std::sin (twoPi * 110.0f * detune * t)
                            + 0.1f * std::sin (twoPi * 164.8f * t)
                            + 0.1f * std::sin (twoPi * 277.2f * detune * t);
        }
        return x;
    };
    // Both channels are built on the first call, whichever is asked for, and then shared by all
    // later runs, so the sines are not computed inside a timed loop.
    static const std::vector<float> left = make (1.0f), right = make (1.003f);
    return channel == 0 ? left : right;
}

using BlockFunction = std::function<void (float*, float*, int)>;

/** One block of steady input through `process` per iteration, after a second of warm-up. */
void runEffect (benchmark::State& state, const BlockFunction& process)
{
    // Set before the warm-up, so that the effect's state builds up under the same float mode as
    // the timed blocks.
    const FloatMode mode (true);
    const auto& inLeft = steadyInput (0);
    const auto& inRight = steadyInput (1);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    int position = 0;

    const auto nextBlock = [&]
    {
        // The buffers are refilled for every block because process may write over them; without
        // this an effect would be fed its own output. The copy is part of the timed work. The
        // input can wrap inside a block: the 94th takes the last 384 samples and then the first
        // 128.
        for (int i = 0; i < blockSize; ++i)
        {
            left[(size_t) i] = inLeft[(size_t) position];
            right[(size_t) i] = inRight[(size_t) position];
            position = position + 1 == inputLength ? 0 : position + 1;
        }
        process (left.data(), right.data(), blockSize);
    };

    // Integer division gives 93 blocks, or 47616 samples. The timed loop carries on from that
    // position rather than starting the input again.
    for (int b = 0; b < inputLength / blockSize; ++b)
        nextBlock();

    for (auto _ : state)
    {
        nextBlock();
        benchmark::DoNotOptimize (left.data());
    }
    // One iteration is one block, so the warm-up blocks are not counted.
    reportSpeed (state, blockSize);
}

//==================================================================================================
quillhaven::echo::Params echoParams (quillhaven::echo::Mode mode, float dfb)
{
    using quillhaven::echo::Mode;
    quillhaven::echo::Params p;
    p.mode = mode;
    p.timeMs = 375.0f; // 1/8D at 120 bpm, the default
    // A dfb of 0.9 becomes 0.855 and 0.4 becomes 0.38, so feedback stays below 1 for any dfb up to
    // 1.
    p.feedback = 0.95f * dfb;
    p.tone = 0.5f;
    // DIGITAL and PING both fall through to 0.
    p.wobble = mode == Mode::ANALOG ? 0.12f : mode == Mode::TAPE ? 0.35f : 0.0f;
    p.width = 1.0f;
    p.mix = 0.5f * 0.3f;
    p.enabled = true;
    return p;
}

quillhaven::reverb::Params reverbParams (int type, float decay)
{
    quillhaven::reverb::Params p;
    p.type = type;
    p.decay = decay;
    p.preDelayMs = 20.0f;
    p.tone = 0.5f;
    p.modDepth = 0.35f;
    p.lowCutHz = 110.0f;
    p.width = 1.2f;
    // Comes to 0.15, the same as the echo's mix; the gated scenario replaces it.
    p.mix = 0.5f * 0.3f;
    p.outputDb = 0.0f;
    p.freeze = false;
    p.enabled = true;
    return p;
}

void registerEnsemble (const char* name, int mode)
{
    benchmark::RegisterBenchmark (
        name,
        [mode] (benchmark::State& state)
        {
            // Built inside the benchmark function, so each call of it starts with a fresh effect.
            // The mode is captured by value because this runs long after registerEnsemble has
            // returned.
            auto ensemble = std::make_unique<orvane::Ensemble>();
            ensemble->prepare (sampleRate);
            // One amount per sample, so it needs as many entries as the largest n, which is
            // blockSize here.
            const std::vector<float> amounts ((size_t) blockSize, 0.6f);
            runEffect (state, [&] (float* l, float* r, int n)
                       { ensemble->processBlock (l, r, n, mode, amounts.data(), 0.6f); });
        });
}

void registerEcho (const char* name, quillhaven::echo::Mode mode, float dfb)
{
    benchmark::RegisterBenchmark (name,
                                  [mode, dfb] (benchmark::State& state)
                                  {
                                      auto echo = std::make_unique<quillhaven::echo::Engine>();
                                      echo->prepare (sampleRate);
                                      const auto params = echoParams (mode, dfb);
                                      // Capturing by reference is enough here, since runEffect
                                      // finishes before echo and params go out of scope.
                                      runEffect (state, [&] (float* l, float* r, int n)
                                                 { echo->run (l, r, n, params); });
                                  });
}

void registerReverb (const char* name, int type, float decay)
{
    benchmark::RegisterBenchmark (name,
                                  [type, decay] (benchmark::State& state)
                                  {
                                      auto reverb = std::make_unique<quillhaven::reverb::Engine>();
                                      reverb->prepare (sampleRate, blockSize);
                                      const auto params = reverbParams (type, decay);
                                      runEffect (state, [&] (float* l, float* r, int n)
                                                 { reverb->run (l, r, n, params); });
                                  });
}

} // namespace

void registerEffectBenchmarks()
{
    benchmark::RegisterBenchmark ("Effect/crush",
                                  [] (benchmark::State& state)
                                  {
                                      orvane::Sampler sampler;
                                      runEffect (state,
                                                 [&] (float* l, float* r, int n)
                                                 {
                                                     // The sampler is called once per stereo sample, so
                                                     // the loop over the block is part of the figure.
                                                     for (int i = 0; i < n; ++i)
                                                         sampler.process (l[i], r[i], 0.5f);
                                                 });
                                  });

    registerEnsemble ("Effect/ensemble:CHORUS", orvane::Ensemble::chorus);
    registerEnsemble ("Effect/ensemble:DIMENSION", orvane::Ensemble::dimension);
    registerEnsemble ("Effect/ensemble:FLANGER", orvane::Ensemble::flanger);
    registerEnsemble ("Effect/ensemble:PHASER", orvane::Ensemble::phaser);

    using quillhaven::echo::Mode;
    registerEcho ("Effect/echo:ANALOG", Mode::ANALOG, 0.4f);
    // Uses the same feedback setting as the WorstCase patch, as the SHIMMER entry below does with
    // its decay of 10.
    registerEcho ("Effect/echo:TAPE", Mode::TAPE, 0.9f);
    registerEcho ("Effect/echo:DIGITAL", Mode::DIGITAL, 0.4f);
    registerEcho ("Effect/echo:PING", Mode::PING, 0.4f);

    registerReverb ("Effect/reverb:SPRING", 0, 2.2f);
    registerReverb ("Effect/reverb:PLATE", 1, 2.2f);
    registerReverb ("Effect/reverb:HALL", 2, 2.2f);
    registerReverb ("Effect/reverb:SHIMMER", 3, 10.0f);

    benchmark::RegisterBenchmark (
        "Effect/reverb:GATED",
        [] (benchmark::State& state)
        {
            // The gate is handed the reverb on every block, so both objects must be prepared first
            // and must outlive the run. The figure covers the two together.
            auto reverb = std::make_unique<quillhaven::reverb::Engine>();
            auto gate = std::make_unique<orvane::GatedReverb>();
            reverb->prepare (sampleRate, blockSize);
            gate->prepare (sampleRate, blockSize);
            // Starts from the type registered above as PLATE, then raises the mix from 0.15 to 1.
            auto params = reverbParams (1, 2.8f);
            params.mix = 1.0f;
            runEffect (state, [&] (float* l, float* r, int n)
                       { gate->process (l, r, n, *reverb, params, 2.2f, 0.3f, sampleRate); });
        });

    benchmark::RegisterBenchmark ("Effect/tape",
                                  [] (benchmark::State& state)
                                  {
                                      auto cassette = std::make_unique<orvane::Cassette>();
                                      cassette->prepare (sampleRate);
                                      // Declared outside the adapter, so any change process makes
                                      // to it carries into the next block, while each call of the
                                      // benchmark starts from the same value.
                                      std::uint32_t rng = 2654435769u;
                                      runEffect (state, [&] (float* l, float* r, int n)
                                                 { cassette->process (l, r, n, 0.5f, rng); });
                                  });
}

} // namespace bench
