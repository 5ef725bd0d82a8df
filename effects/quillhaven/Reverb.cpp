#include "effects/quillhaven/Reverb.h"

#include "effects/quillhaven/Clamp.h"
#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/NetworkLines.h"
#include "effects/quillhaven/OnePole.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <type_traits>

namespace quillhaven::reverb
{

namespace
{

constexpr float kPreDelaySeconds = 0.27f;
constexpr float kMaxPreDelayMs = 250.0f;
constexpr float kNetworkSeconds = 0.13f; // longest hall line plus the modulation
constexpr float kDiffuserMs[4] = { 3.1f, 4.7f, 7.9f, 11.3f };
constexpr float kRightDiffuserScale = 1.07f; // decorrelates the two sides
constexpr float kShimmerSeconds = 0.2f;
constexpr float kGrainSeconds = 0.05f;
constexpr float kShimmerHighPassHz = 250.0f;
constexpr float kShimmerLevel = 0.32f;
constexpr float kPi = 3.14159265358979323846f;

constexpr int kSpringType = 0, kPlateType = 1, kShimmerType = 3;

/** Four Schroeder all-passes of one side, their lines and write positions held as locals for
    the length of one call. */
struct DiffuserChain
{
    explicit DiffuserChain (Engine::Diffuser* stages) noexcept : owner (stages)
    {
        for (int s = 0; s < 4; ++s)
        {
            line[s] = stages[s].line.data();
            size[s] = (int) stages[s].line.size();
            write[s] = stages[s].write;
        }
    }

    ~DiffuserChain()
    {
        for (int s = 0; s < 4; ++s)
            owner[s].write = write[s];
    }

    DiffuserChain (const DiffuserChain&) = delete;
    DiffuserChain& operator= (const DiffuserChain&) = delete;

    float run (float u, float c) noexcept
    {
        for (int s = 0; s < 4; ++s)
        {
            const float delayed = line[s][write[s]];
            const float y = delayed - c * u;
            line[s][write[s]] = flushTiny (u + c * y);
            if (++write[s] == size[s])
                write[s] = 0;
            u = y;
        }
        return u;
    }

    /** run() on m samples in place. While m is no longer than the shortest line, one stage can
        take the whole chunk before the next (no sample of the chunk reads what another one of it
        wrote), four samples per vector; otherwise sample by sample. */
    void runChunk (float* u, int m, float c) noexcept
    {
        if (m > std::min (std::min (size[0], size[1]), std::min (size[2], size[3])))
        {
            for (int j = 0; j < m; ++j)
                u[j] = run (u[j], c);
            return;
        }

        using simd::Float4;
        for (int s = 0; s < 4; ++s)
        {
            float* const delayLine = line[s];
            int w = write[s];
            for (int j = 0; j < m;)
            {
                const int span = std::min (m - j, size[s] - w);
                int k = 0;
                for (; k + 4 <= span; k += 4)
                {
                    const Float4 in = Float4::load (u + j + k);
                    const Float4 y = Float4::load (delayLine + w + k) - c * in;
                    flushTiny (in + c * y).store (delayLine + w + k);
                    y.store (u + j + k);
                }
                for (; k < span; ++k)
                {
                    const float y = delayLine[w + k] - c * u[j + k];
                    delayLine[w + k] = flushTiny (u[j + k] + c * y);
                    u[j + k] = y;
                }
                j += span;
                w += span;
                if (w == size[s])
                    w = 0;
            }
            write[s] = w;
        }
    }

    Engine::Diffuser* const owner;
    float* line[4];
    int size[4], write[4];
};

/** The dry/wet law, width and output gain of outputStage, with the smoothed values already
    stepped: held = freeze, gain, mix, width. */
inline void mixOutput (float wetL,
                       float wetR,
                       float* left,
                       float* right,
                       int i,
                       const float* held,
                       float enabled) noexcept
{
    const float gain = held[1], mix = held[2], width = held[3];
    const float mid = 0.5f * (wetL + wetR);
    const float side = 0.5f * (wetL - wetR) * width;
    const float wetGain = std::min (2.0f * mix, 1.0f);
    const float dryGain = 1.0f + enabled * (std::min (2.0f * (1.0f - mix), 1.0f) - 1.0f);

    left[i] = gain * (dryGain * left[i] + wetGain * (mid + side));
    if (right != nullptr)
        right[i] = gain * (dryGain * right[i] + wetGain * (mid - side));
}

// The output stage's smoothed values (the vector step takes them lane by lane as the scalar
// one does, so the scalar test answers for it) and the input stage's sit where a step leaves
// them, to the bit.
bool isOutputStill (const Engine::Smoothed& s, const Engine::Block& b) noexcept
{
    return isStill (s.freeze, b.target.freeze, b.smoothStep)
           && isStill (s.gain, b.target.gain, b.smoothStep)
           && isStill (s.mix, b.target.mix, b.smoothStep)
           && isStill (s.width, b.target.width, b.smoothStep)
           && isStill (s.enabled, b.target.enabled, b.smoothStep);
}

bool isInputStill (const Engine::Smoothed& s, const Engine::Block& b) noexcept
{
    return isStill (s.gate, b.target.gate, b.smoothStep)
           && isStill (s.preDelay, b.target.preDelay, b.preDelayStep);
}

// Steps 10 to 12 of every type: smoothing, width, the dry/wet law and the output gain. The dry
// is the untouched input of this sample.
inline void outputStage (float wetL,
                         float wetR,
                         float* left,
                         float* right,
                         int i,
                         Engine::Smoothed& s,
                         const Engine::Block& b) noexcept
{
    const float c = b.smoothStep;
    s.freeze += (b.target.freeze - s.freeze) * c;
    s.gain += (b.target.gain - s.gain) * c;
    s.mix += (b.target.mix - s.mix) * c;
    s.width += (b.target.width - s.width) * c;
    s.enabled += (b.target.enabled - s.enabled) * c;

    const float mid = 0.5f * (wetL + wetR);
    const float side = 0.5f * (wetL - wetR) * s.width;
    const float wetGain = std::min (2.0f * s.mix, 1.0f);
    const float dryGain = 1.0f + s.enabled * (std::min (2.0f * (1.0f - s.mix), 1.0f) - 1.0f);

    left[i] = s.gain * (dryGain * left[i] + wetGain * (mid + side));
    if (right != nullptr)
        right[i] = s.gain * (dryGain * right[i] + wetGain * (mid - side));
}

} // namespace

NetworkLinesRun networkLinesFor (simd::Path path) noexcept
{
#if defined(__x86_64__)
    if (path == simd::Path::avx2 || path == simd::Path::avx512)
        return networkLinesAvx2;
#endif
    (void) path;
    return nullptr;
}

void Engine::mixHadamard (float* v) noexcept
{
    // Three butterfly stages give the Sylvester sign table: row k, column j is negative when
    // k & j has an odd number of bits.
    for (int span = 1; span < 8; span <<= 1)
        for (int i = 0; i < 8; i += 2 * span)
            for (int j = i; j < i + span; ++j)
            {
                const float a = v[j], c = v[j + span];
                v[j] = a + c;
                v[j + span] = a - c;
            }
    for (int k = 0; k < 8; ++k)
        v[k] *= kInvSqrt8;
}

float Engine::softLimit (float x) noexcept
{
    const float a = std::abs (x);
    if (! (a > 1.5f))
        return x;
    const float y = 1.5f + 0.5f * std::tanh (2.0f * (a - 1.5f));
    return x < 0.0f ? -y : y;
}

int Engine::workLength() const noexcept
{
    return (int) workL.size();
}

void Engine::prepare (float newSampleRate, int maxBlock)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    const float sr = sampleRate;

    const auto preLength = (size_t) (kPreDelaySeconds * sr) + 4;
    preDelayL.assign (preLength + kLineGuard, 0.0f);
    preDelayR.assign (preLength + kLineGuard, 0.0f);
    preDelayWriteL = preDelayWriteR = 0;

    networkLength = (int) (kNetworkSeconds * sr) + 4;
    network.assign ((size_t) (networkLength + kLineGuard) * 8, 0.0f);
    networkWrite = 0;

    for (int s = 0; s < 4; ++s)
    {
        const auto sizeL = std::max (1, (int) (kDiffuserMs[s] * 0.001f * sr));
        const auto sizeR = std::max (1, (int) (kRightDiffuserScale * kDiffuserMs[s] * 0.001f * sr));
        diffusersL[s].line.assign ((size_t) sizeL, 0.0f);
        diffusersR[s].line.assign ((size_t) sizeR, 0.0f);
        diffusersL[s].write = diffusersR[s].write = 0;
    }

    std::fill (std::begin (damping), std::end (damping), 0.0f);
    std::fill (std::begin (lowCutL), std::end (lowCutL), 0.0f);
    std::fill (std::begin (lowCutR), std::end (lowCutR), 0.0f);

    size_t shimmerLength = 1;
    while (shimmerLength < (size_t) (kShimmerSeconds * sr))
        shimmerLength <<= 1;
    shimmer.assign (shimmerLength, 0.0f);
    // The index carries on, but must land inside a buffer that may have shrunk.
    shimmerWrite &= (int) shimmerLength - 1;
    shimmerValue = shimmerMemory = 0.0f;

    spring.prepare (sr);

    const auto work = (size_t) std::max (maxBlock, 64);
    workL.assign (work, 0.0f);
    workR.assign (work, 0.0f);
    copyL.assign (work, 0.0f);
    copyR.assign (work, 0.0f);

    isFirstRun = true;
    hasBlock = false;
    rest.forget();
    inputFlushCountdown = networkFlushCountdown = kFlushInterval;
}

template <class Maths> void Engine::run (float* left, float* right, int n, const Params& p) noexcept
{
    if (preDelayL.empty() || networkLength < 8 || shimmer.empty() || workL.empty())
        return; // not prepared: pass through

    // The per-call values take a dozen powers and exponentials; a host that sends short blocks
    // with the same settings gets them from the last call.
    if (! (hasBlock && isSameSetting (p, blockParams)))
    {
        block = makeBlock (p);
        blockParams = p;
        hasBlock = true;
    }
    const Block& b = block;

    if (isFirstRun)
    {
        smoothed = b.target;
        isFirstRun = false;
    }

    n = std::min (n, workLength());
    if (n <= 0 || left == nullptr)
        return;

    if (p.type == kSpringType)
    {
        // The springs write the shared input stage: what was known of it is gone.
        rest.forget();
        runSpring<Maths> (left, right, n, b, p);
        return;
    }

    const auto isSilent = [left, right, n]
    { return isAllZero (left, (size_t) n) && (right == nullptr || isAllZero (right, (size_t) n)); };
    const bool isInputSilent = skipsSilence && isSilent();
    const bool isShimmer = p.type == kShimmerType;
    if (isInputSilent && rest.isAtRest && isStateZero (false))
    {
        idle (n, b, isShimmer);
        return;
    }

    if (isShimmer)
        runNetwork<true, Maths> (left, right, n, b);
    else
        runNetwork<false, Maths> (left, right, n, b);

    if (skipsSilence)
        rest.afterFullCall (isInputSilent && isSilent(), [this] { return isStateZero (true); });
    else
        rest.forget(); // what it knew no longer holds once the skipping is switched back on
}

bool Engine::isStateZero (bool withLines) const noexcept
{
    if (! (isAllZero (damping, 8) && isAllZero (lowCutL, 2) && isAllZero (lowCutR, 2)
           && shimmerValue == 0.0f && shimmerMemory == 0.0f))
        return false;
    if (! withLines)
        return true;
    for (const auto* lines : { &preDelayL, &preDelayR, &network, &shimmer })
        if (! isAllZero (lines->data(), lines->size()))
            return false;
    for (int s = 0; s < 4; ++s)
        if (! isAllZero (diffusersL[s].line.data(), diffusersL[s].line.size())
            || ! isAllZero (diffusersR[s].line.data(), diffusersR[s].line.size()))
            return false;
    return true;
}

void Engine::idle (int n, const Block& b, bool isShimmer) noexcept
{
    // runNetwork's and the input stage's recurrences, in their order and with their expressions,
    // so each lands on the same bits; everything they would have read or written is zero.
    using simd::Float4;
    Smoothed s = smoothed;
    Float4 phaseLo = Float4::load (modPhase), phaseHi = Float4::load (modPhase + 4);
    const Float4 stepLo = Float4::load (b.phaseStep), stepHi = Float4::load (b.phaseStep + 4);
    Float4 held4 = Float4::lanes (s.freeze, s.gain, s.mix, s.width);
    const Float4 target4 =
        Float4::lanes (b.target.freeze, b.target.gain, b.target.mix, b.target.width);
    const float grain = kGrainSeconds * sampleRate;
    const float grainStep = 1.0f / grain;
    float grainPh = grainPhase;
    const bool isGliding = ! (isOutputStill (s, b) && isInputStill (s, b));

    // The vector step is the scalar one lane by lane: the eight phases can go on their own.
    alignas (16) float phases[8];
    phaseLo.store (phases);
    phaseHi.store (phases + 4);
    bool arePhasesSkipped = true;
    for (int k = 0; k < 8; ++k)
    {
        float phase = phases[k];
        int wraps = 0;
        arePhasesSkipped = arePhasesSkipped && advancePhase (phase, b.phaseStep[k], n, wraps);
        phases[k] = phase;
    }
    if (arePhasesSkipped)
    {
        phaseLo = Float4::load (phases);
        phaseHi = Float4::load (phases + 4);
    }
    for (int i = 0; i < n && ! (arePhasesSkipped && ! isGliding && ! isShimmer); ++i)
    {
        // A wrap comes once in thousands of samples: behind a branch, the select is off the
        // chain from one sample to the next (where no lane wraps it changes nothing).
        if (! arePhasesSkipped)
        {
            phaseLo = phaseLo + stepLo;
            if ((phaseLo >= 1.0f).any())
                phaseLo = simd::select (phaseLo >= 1.0f, phaseLo - 1.0f, phaseLo);
            phaseHi = phaseHi + stepHi;
            if ((phaseHi >= 1.0f).any())
                phaseHi = simd::select (phaseHi >= 1.0f, phaseHi - 1.0f, phaseHi);
        }

        if (isGliding)
        {
            held4 = held4 + (target4 - held4) * b.smoothStep;
            s.enabled += (b.target.enabled - s.enabled) * b.smoothStep;
            s.gate += (b.target.gate - s.gate) * b.smoothStep;
            s.preDelay += (b.target.preDelay - s.preDelay) * b.preDelayStep;
        }

        if (isShimmer)
        {
            grainPh += grainStep;
            if (grainPh >= 1.0f)
                grainPh -= 1.0f;
        }
    }
    skipFlushCountdown (inputFlushCountdown, n);
    skipFlushCountdown (networkFlushCountdown, n);

    alignas (16) float held[4];
    held4.store (held);
    s.freeze = held[0];
    s.gain = held[1];
    s.mix = held[2];
    s.width = held[3];
    smoothed = s;
    phaseLo.store (modPhase);
    phaseHi.store (modPhase + 4);

    const auto advance = [n] (int position, int length)
    { return (int) (((long long) position + n) % length); };
    const int preDelayLength = (int) preDelayL.size() - kLineGuard;
    preDelayWriteL = preDelayWriteR = advance (preDelayWriteL, preDelayLength);
    for (int k = 0; k < 4; ++k)
    {
        diffusersL[k].write = advance (diffusersL[k].write, (int) diffusersL[k].line.size());
        diffusersR[k].write = advance (diffusersR[k].write, (int) diffusersR[k].line.size());
    }
    networkWrite = advance (networkWrite, networkLength);
    if (isShimmer)
    {
        shimmerWrite = (int) (((long long) shimmerWrite + n) & ((long long) shimmer.size() - 1));
        grainPhase = grainPh;
    }
}

bool Engine::isSameSetting (const Params& a, const Params& b) noexcept
{
    return a.type == b.type && a.decay == b.decay && a.preDelayMs == b.preDelayMs
           && a.tone == b.tone && a.modDepth == b.modDepth && a.lowCutHz == b.lowCutHz
           && a.width == b.width && a.mix == b.mix && a.outputDb == b.outputDb
           && a.freeze == b.freeze && a.enabled == b.enabled;
}

Engine::Block Engine::makeBlock (const Params& p) const noexcept
{
    const float sr = sampleRate;

    Block b;
    b.target.gate = (p.enabled && ! p.freeze) ? 1.0f : 0.0f;
    b.target.enabled = p.enabled ? 1.0f : 0.0f;
    b.target.preDelay = clampSafe (p.preDelayMs, 0.0f, kMaxPreDelayMs) * 0.001f * sr + 1.0f;
    b.target.gain = std::pow (10.0f, clampSafe (p.outputDb, -36.0f, 12.0f) / 20.0f);
    b.target.mix = clampSafe (p.mix, 0.0f, 1.0f);
    b.target.width = clampSafe (p.width, 0.0f, 1.5f);
    b.target.freeze = p.freeze ? 1.0f : 0.0f;

    const float t60 = clampSafe (p.decay, 0.2f, 20.0f);
    const float tone = clampSafe (p.tone, 0.0f, 1.0f);
    const float* seconds = p.type == kPlateType ? kPlateSeconds : kHallSeconds;
    for (int k = 0; k < 8; ++k)
    {
        b.baseDelay[k] = seconds[k] * sr + 2.0f;
        b.decayGain[k] = std::pow (10.0f, -3.0f * seconds[k] / t60);
        b.phaseStep[k] = kModHz[k] / sr;
    }

    b.smoothStep = stepForTime (0.02f, sr);
    b.preDelayStep = stepForTime (0.1f, sr);
    b.dampingStep = stepForCorner (std::min (1500.0f * std::pow (10.0f, tone), 0.45f * sr), sr);
    b.lowCutStep = stepForCorner (clampSafe (p.lowCutHz, 20.0f, 600.0f), sr);
    b.shimmerStep = stepForCorner (kShimmerHighPassHz, sr);
    b.diffusion = p.type == kPlateType ? 0.68f : 0.55f;
    b.modDepthSamples = finiteOr (p.modDepth, 0.0f) * 0.0009f * sr;
    return b;
}

template void Engine::run<FastMaths> (float*, float*, int, const Params&) noexcept;
template void Engine::run<PlainMaths> (float*, float*, int, const Params&) noexcept;

/** The input stage's state as locals for the length of one call: the compiler can then keep it
    in registers across the output stores, which it could not prove leave the members alone. */
struct Engine::InputStage
{
    explicit InputStage (Engine& e) noexcept
        : engine (e), lineL (e.preDelayL.data()), lineR (e.preDelayR.data()),
          length ((int) e.preDelayL.size() - kLineGuard),
          write (e.preDelayWriteL), cut{ e.lowCutL[0], e.lowCutL[1], e.lowCutR[0], e.lowCutR[1],
                                         e.inputFlushCountdown }
    {
    }

    ~InputStage()
    {
        // The two pre-delay lines always advance together.
        engine.preDelayWriteL = engine.preDelayWriteR = write;
        engine.lowCutL[0] = cut.l0;
        engine.lowCutL[1] = cut.l1;
        engine.lowCutR[0] = cut.r0;
        engine.lowCutR[1] = cut.r1;
        engine.inputFlushCountdown = cut.flushCountdown;
    }

    InputStage (const InputStage&) = delete;
    InputStage& operator= (const InputStage&) = delete;

    /** Gate, pre-delay and low cut for one stereo sample. */
    void step (float xL, float xR, Smoothed& s, const Block& b, float& outL, float& outR) noexcept
    {
        s.gate += (b.target.gate - s.gate) * b.smoothStep;
        s.preDelay += (b.target.preDelay - s.preDelay) * b.preDelayStep;

        writeGuarded (lineL, length, write, xL * s.gate);
        writeGuarded (lineR, length, write, xR * s.gate);
        if (++write == length)
            write = 0;

        // A delay of 1 reads the sample just written, so 0 ms really starts without a gap.
        const float d = clampSafe (s.preDelay, 1.0f, (float) (length - 4));
        lowCut (cut, b.lowCutStep, readCubic (lineL + 1, length, write, d),
                readCubic (lineR + 1, length, write, d), outL, outR);
    }

    /** step() over m samples (at most 32). The smoothing comes first; then, when every read of
        the chunk stays clear of what the chunk writes after it, all the writes and then the reads
        four samples per vector, else each sample as step() has it. */
    void run (const float* inL,
              const float* inR,
              int m,
              Smoothed& s,
              const Block& b,
              float* outL,
              float* outR) noexcept
    {
        using namespace simd;
        alignas (16) float gates[32], delays[32];
        float nearest = 1.0e30f, farthest = 0.0f;
        // Arrived values stay put to the bit: their steps can go.
        const bool isSettled = isInputStill (s, b);
        for (int j = 0; j < m; ++j)
        {
            if (! isSettled)
            {
                s.gate += (b.target.gate - s.gate) * b.smoothStep;
                s.preDelay += (b.target.preDelay - s.preDelay) * b.preDelayStep;
            }
            gates[j] = s.gate;
            delays[j] = clampSafe (s.preDelay, 1.0f, (float) (length - 4));
            nearest = std::min (nearest, delays[j]);
            farthest = std::max (farthest, delays[j]);
        }
        simd::clearTail (delays, m);

        // Three samples back at least, and not so far back that a read wraps round into the
        // chunk's own later writes.
        // A local copy of the low cut: the output stores could alias the members, which would
        // put a store and a reload into every sample's recurrence.
        Cut local = cut;
        const float c = b.lowCutStep;
        if (! (nearest >= 3.0f && farthest <= (float) (length - m - 4)))
        {
            for (int j = 0; j < m; ++j)
            {
                writeGuarded (lineL, length, write, inL[j] * gates[j]);
                writeGuarded (lineR, length, write, inR[j] * gates[j]);
                if (++write == length)
                    write = 0;
                lowCut (local, c, readCubic (lineL + 1, length, write, delays[j]),
                        readCubic (lineR + 1, length, write, delays[j]), outL[j], outR[j]);
            }
            cut = local;
            return;
        }

        const int first = write;
        for (int j = 0; j < m; ++j)
        {
            writeGuarded (lineL, length, write, inL[j] * gates[j]);
            writeGuarded (lineR, length, write, inR[j] * gates[j]);
            if (++write == length)
                write = 0;
        }

        // Each sample reads from the write position just past its own.
        const float* const sideL[4] = { lineL, lineL, lineL, lineL };
        const float* const sideR[4] = { lineR, lineR, lineR, lineR };
        alignas (16) float tapsL[32], tapsR[32];
        for (int j = 0; j < m; j += 4)
        {
            Int4 at = Int4 (first + j + 1) + Int4::lanes (0, 1, 2, 3);
            at = select (at < Int4 (length), at, at - Int4 (length));
            const Float4 d = Float4::load (delays + j);
            readCubicLanes (sideL, length, at, d).store (tapsL + j);
            readCubicLanes (sideR, length, at, d).store (tapsR + j);
        }
        for (int j = 0; j < m; ++j)
            lowCut (local, c, tapsL[j], tapsR[j], outL[j], outR[j]);
        cut = local;
    }

    /** The low cut's memories, and the samples to their next sweep. */
    struct Cut
    {
        float l0, l1, r0, r1;
        int flushCountdown;
    };

    /** Two one-pole high-passes in series: 12 dB per octave keeps rumble out of a long tail. */
    static void lowCut (Cut& s, float c, float l, float r, float& outL, float& outR) noexcept
    {
        s.l0 += (l - s.l0) * c;
        l -= s.l0;
        s.l1 += (l - s.l1) * c;
        l -= s.l1;
        s.r0 += (r - s.r0) * c;
        r -= s.r0;
        s.r1 += (r - s.r1) * c;
        r -= s.r1;

        outL = l;
        outR = r;

        if (isFlushDue (s.flushCountdown))
        {
            s.l0 = flushTiny (s.l0);
            s.l1 = flushTiny (s.l1);
            s.r0 = flushTiny (s.r0);
            s.r1 = flushTiny (s.r1);
        }
    }

    Engine& engine;
    float* const lineL;
    float* const lineR;
    const int length;
    int write;
    Cut cut;
};

namespace
{
using simd::Float4;
using simd::Int4;

/** Engine::mixHadamard on the two halves of the eight lines: the same three butterfly stages in
    the same order (pairs, then pairs of pairs, then halves), so the same sums come out. */
inline void mixHadamardHalves (Float4& lo, Float4& hi) noexcept
{
    // Span 1: (a, b) -> (a + b, a - b) within each pair.
    const Float4 pairSign = Float4::lanes (1.0f, -1.0f, 1.0f, -1.0f);
    lo = simd::shuffle<0, 0, 2, 2> (lo) + simd::shuffle<1, 1, 3, 3> (lo) * pairSign;
    hi = simd::shuffle<0, 0, 2, 2> (hi) + simd::shuffle<1, 1, 3, 3> (hi) * pairSign;

    // Span 2: across the two pairs of each half.
    const Float4 halfSign = Float4::lanes (1.0f, 1.0f, -1.0f, -1.0f);
    lo = simd::shuffle<0, 1, 0, 1> (lo) + simd::shuffle<2, 3, 2, 3> (lo) * halfSign;
    hi = simd::shuffle<0, 1, 0, 1> (hi) + simd::shuffle<2, 3, 2, 3> (hi) * halfSign;

    // Span 4: across the halves.
    const Float4 sum = lo + hi, difference = lo - hi;
    lo = sum * kInvSqrt8;
    hi = difference * kInvSqrt8;
}

/** readCubic on four lines of the network at once, all at the same write index. */
inline Float4 readCubic4 (
    const float* lines, int first, size_t stride, int length, int writeIndex, Float4 delay) noexcept
{
    const float* const starts[4] = { lines + (size_t) (first + 0) * stride,
                                     lines + (size_t) (first + 1) * stride,
                                     lines + (size_t) (first + 2) * stride,
                                     lines + (size_t) (first + 3) * stride };
    return readCubicLanes (starts, length, Int4 (writeIndex), delay);
}

} // namespace

template <bool isShimmer, class Maths>
void Engine::runNetwork (float* left, float* right, int n, const Block& b) noexcept
{
    Smoothed s = smoothed;
    Float4 dampLo = Float4::load (damping), dampHi = Float4::load (damping + 4);
    Float4 phaseLo = Float4::load (modPhase), phaseHi = Float4::load (modPhase + 4);
    const Float4 stepLo = Float4::load (b.phaseStep), stepHi = Float4::load (b.phaseStep + 4);
    const Float4 baseLo = Float4::load (b.baseDelay), baseHi = Float4::load (b.baseDelay + 4);
    const Float4 gainLo = Float4::load (b.decayGain), gainHi = Float4::load (b.decayGain + 4);

    float* const lines = network.data();
    const int length = networkLength;
    const size_t stride = (size_t) (length + kLineGuard);
    float* lineStarts[8];
    for (int k = 0; k < 8; ++k)
        lineStarts[k] = lines + (size_t) k * stride;
    const float maxDelay = (float) (length - 4);
    int w = networkWrite;

    float* const shimmerData = shimmer.data();
    const int shimmerMask = (int) shimmer.size() - 1;
    const float shimmerSize = (float) shimmer.size();
    const float grain = kGrainSeconds * sampleRate;
    const float grainStep = 1.0f / grain;
    int sw = shimmerWrite;
    float grainPh = grainPhase, shimmerVal = shimmerValue, shimmerMem = shimmerMemory;
    InputStage input (*this);
    DiffuserChain diffuserL (diffusersL), diffuserR (diffusersR);

    // Without the shimmer, the lines can take a whole chunk at a time in the wider vectors, where
    // the machine has them.
    NetworkLinesRun wideLines = nullptr;
    if constexpr (! isShimmer && std::is_same_v<Maths, FastMaths>)
        wideLines = networkLinesFor (simd::activePath());
    NetworkLines linesState{ .lines = lines,
                             .stride = (int) stride,
                             .length = length,
                             .write = w,
                             .damping = damping,
                             .phase = modPhase,
                             .phaseStep = b.phaseStep,
                             .baseDelay = b.baseDelay,
                             .decayGain = b.decayGain,
                             .modDepthSamples = b.modDepthSamples,
                             .dampingStep = b.dampingStep,
                             .flushCountdown = networkFlushCountdown };

    // The lines' modulated delays are worked out a chunk ahead of the loop that reads them, so the
    // sines overlap instead of each waiting for the sample before.
    constexpr int chunk = kMaxLinesStretch;
    static_assert (kFlushInterval > chunk, "a chunk sweeps the memories once at most");
    alignas (16) float delays[chunk][8];
    alignas (16) float diffusedL[chunk], diffusedR[chunk];
    alignas (16) float held[chunk + 1][4];
    float heldEnabled[chunk];
    const auto delayOf = [&] (Float4 base, Float4 phase)
    { return modulatedDelay<Maths> (base, phase, b.modDepthSamples, maxDelay); };

    // The eight lines' taps for sample j of the chunk, at write index at, as two halves of four.
    const auto readTaps = [&] (int j, int at, float* tap)
    {
        readCubic4 (lines, 0, stride, length, at, Float4::load (delays[j])).store (tap);
        readCubic4 (lines, 4, stride, length, at, Float4::load (delays[j] + 4)).store (tap + 4);
    };

    // The two outputs of one sample's taps.
    const auto wetOf = [] (const float* tap, float& wetL, float& wetR)
    {
        wetL = kTapGain * (tap[0] - tap[2] + tap[4] - tap[6]);
        wetR = kTapGain * (tap[1] - tap[3] + tap[5] - tap[7]);
    };

    // Damping, decay, the Hadamard mix and the injection of one sample, written into the lines.
    const auto writeLines = [&] (Float4 tapLo, Float4 tapHi, float fz, float diffL, float diffR)
    {
        // Frozen, the loop gain goes to 1 and the damping steps aside, so the tail holds still.
        dampLo += (tapLo - dampLo) * b.dampingStep;
        dampHi += (tapHi - dampHi) * b.dampingStep;
        Float4 vLo = (gainLo + (1.0f - gainLo) * fz) * (dampLo + (tapLo - dampLo) * fz);
        Float4 vHi = (gainHi + (1.0f - gainHi) * fz) * (dampHi + (tapHi - dampHi) * fz);

        mixHadamardHalves (vLo, vHi);

        const float inject0 = 0.5f * diffL, inject1 = 0.5f * diffR;
        const Float4 inject = Float4::lanes (inject0, inject1, -inject0, -inject1);
        vLo = flushTiny (softLimitLanes<Maths> (vLo + inject));
        vHi = flushTiny (softLimitLanes<Maths> (vHi + inject));

        alignas (16) float v[8];
        vLo.store (v);
        vHi.store (v + 4);
        for (int k = 0; k < 8; ++k)
            lineStarts[k][w + 1] = v[k];
        if (w == length - 1 || w < 2) // the guard copies
            for (int k = 0; k < 8; ++k)
                writeGuarded (lines + (size_t) k * stride, length, w, v[k]);
        if (++w == length)
            w = 0;
    };

    // Two overlapping grains read at twice the write speed: one octave up, and the two sin^2
    // windows always sum to 1.
    const auto stepShimmer = [&] (float outL, float outR)
    {
        shimmerData[sw] = flushTiny (0.5f * (outL + outR));
        sw = (sw + 1) & shimmerMask;
        grainPh += grainStep;
        if (grainPh >= 1.0f)
            grainPh -= 1.0f;
        float ph2 = grainPh + 0.5f;
        if (ph2 >= 1.0f)
            ph2 -= 1.0f;

        // sin (pi ph) is the sine of half a cycle of ph: the halving is exact.
        alignas (16) float window[4];
        Maths::sinCycles (Float4::lanes (0.5f * grainPh, 0.5f * ph2, 0.0f, 0.0f)).store (window);

        float y = 0.0f;
        const float phases[2] = { grainPh, ph2 };
        for (int g = 0; g < 2; ++g)
        {
            float pos = (float) sw - ((1.0f - phases[g]) * grain + 2.0f);
            if (pos < 0.0f)
                pos += shimmerSize;
            const int i0 = (int) pos;
            const float frac = pos - (float) i0;
            const float a = shimmerData[i0 & shimmerMask];
            const float c = shimmerData[(i0 + 1) & shimmerMask];
            y += window[g] * window[g] * (a + frac * (c - a));
        }

        shimmerMem += (y - shimmerMem) * b.shimmerStep;
        shimmerVal = kShimmerLevel * (y - shimmerMem);
    };

    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        if (wideLines == nullptr) // the wide lines work out their own
            for (int j = 0; j < m; ++j)
            {
                phaseLo = phaseLo + stepLo;
                phaseLo = simd::select (phaseLo >= 1.0f, phaseLo - 1.0f, phaseLo);
                phaseHi = phaseHi + stepHi;
                phaseHi = simd::select (phaseHi >= 1.0f, phaseHi - 1.0f, phaseHi);
                delayOf (baseLo, phaseLo).store (delays[j]);
                delayOf (baseHi, phaseHi).store (delays[j] + 4);
            }

        // The output stage's smoothed values for the chunk (freeze, gain, mix, width in four
        // lanes, then the enabled flag): row j holds them before sample j, row j + 1 after it.
        {
            using simd::Float4;
            Float4 held4 = Float4::lanes (s.freeze, s.gain, s.mix, s.width);
            const Float4 target4 =
                Float4::lanes (b.target.freeze, b.target.gain, b.target.mix, b.target.width);
            held4.store (held[0]);
            const bool isSettled = isOutputStill (s, b);
            for (int j = 0; j < m; ++j)
            {
                if (! isSettled)
                {
                    held4 = held4 + (target4 - held4) * b.smoothStep;
                    s.enabled += (b.target.enabled - s.enabled) * b.smoothStep;
                }
                held4.store (held[j + 1]);
                heldEnabled[j] = s.enabled;
            }
            s.freeze = held[m][0];
            s.gain = held[m][1];
            s.mix = held[m][2];
            s.width = held[m][3];
        }

        // Without the shimmer the diffused input does not depend on the network, so it too is
        // worked out for the chunk first, in a loop of its own whose samples can overlap.
        if constexpr (! isShimmer)
        {
            input.run (left + start, right != nullptr ? right + start : left + start, m, s, b,
                       diffusedL, diffusedR);
            diffuserL.runChunk (diffusedL, m, b.diffusion);
            diffuserR.runChunk (diffusedR, m, b.diffusion);
        }

        if (wideLines != nullptr)
        {
            alignas (16) float outL[chunk], outR[chunk];
            if (wideLines (linesState, held, diffusedL, diffusedR, m, outL, outR))
                shimmerMem = flushTiny (shimmerMem);
            for (int j = 0; j < m; ++j)
                mixOutput (outL[j], outR[j], left, right, start + j, held[j + 1], heldEnabled[j]);
            continue;
        }

        if constexpr (std::is_same_v<Maths, FastMaths>)
        {
            // Each sample's chain from its taps to its writes is long, and the shimmer feeds its
            // output back into the next sample's input. But the taps only read what was written
            // a line's delay ago: while every delay of the chunk reaches back past the chunk's
            // own writes, the taps can all come first, then the shimmer on them, the input and
            // diffusers with its feedback, and the lines' writes, each in a loop of its own whose
            // samples overlap. Every value is computed as in the loop below.
            Float4 nearest4 = maxDelay;
            for (int j = 0; j < m; ++j)
                nearest4 = simd::min (
                    nearest4, simd::min (Float4::load (delays[j]), Float4::load (delays[j] + 4)));
            if (simd::minLanes (nearest4) >= (float) (m + 8))
            {
                alignas (16) float taps[chunk][8];
                alignas (16) float wetL[chunk], wetR[chunk];
                for (int j = 0, at = w; j < m; ++j)
                {
                    readTaps (j, at, taps[j]);
                    wetOf (taps[j], wetL[j], wetR[j]);
                    if (++at == length)
                        at = 0;
                }

                int sweptAt = -1;
                if constexpr (isShimmer)
                {
                    alignas (16) float fed[chunk];
                    for (int j = 0; j < m; ++j)
                    {
                        fed[j] = (1.0f - held[j][0]) * shimmerVal;
                        stepShimmer (wetL[j], wetR[j]);
                        if (isFlushDue (networkFlushCountdown))
                        {
                            shimmerMem = flushTiny (shimmerMem);
                            sweptAt = j;
                        }
                    }

                    input.run (left + start, right != nullptr ? right + start : left + start, m, s,
                               b, diffusedL, diffusedR);
                    for (int j = 0; j < m; ++j)
                    {
                        diffusedL[j] += fed[j];
                        diffusedR[j] += fed[j];
                    }
                    diffuserL.runChunk (diffusedL, m, b.diffusion);
                    diffuserR.runChunk (diffusedR, m, b.diffusion);
                }
                else
                {
                    for (int j = 0; j < m; ++j)
                        if (isFlushDue (networkFlushCountdown))
                            sweptAt = j;
                    if (sweptAt >= 0)
                        shimmerMem = flushTiny (shimmerMem);
                }

                for (int j = 0; j < m; ++j)
                {
                    writeLines (Float4::load (taps[j]), Float4::load (taps[j] + 4), held[j][0],
                                diffusedL[j], diffusedR[j]);
                    if (j == sweptAt)
                    {
                        dampLo = flushTiny (dampLo);
                        dampHi = flushTiny (dampHi);
                    }
                }

                for (int j = 0; j < m; ++j)
                    mixOutput (wetL[j], wetR[j], left, right, start + j, held[j + 1],
                               heldEnabled[j]);
                continue;
            }
        }

        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            float diffL, diffR;
            if constexpr (isShimmer)
            {
                const float xL = left[i];
                const float xR = right != nullptr ? right[i] : xL;
                float inL, inR;
                input.step (xL, xR, s, b, inL, inR);
                const float fed = (1.0f - held[j][0]) * shimmerVal;
                diffL = diffuserL.run (inL + fed, b.diffusion);
                diffR = diffuserR.run (inR + fed, b.diffusion);
            }
            else
            {
                diffL = diffusedL[j];
                diffR = diffusedR[j];
            }

            alignas (16) float tap[8];
            readTaps (j, w, tap);
            writeLines (Float4::load (tap), Float4::load (tap + 4), held[j][0], diffL, diffR);
            float outL, outR;
            wetOf (tap, outL, outR);

            if constexpr (isShimmer)
                stepShimmer (outL, outR);

            mixOutput (outL, outR, left, right, i, held[j + 1], heldEnabled[j]);

            if (isFlushDue (networkFlushCountdown))
            {
                dampLo = flushTiny (dampLo);
                dampHi = flushTiny (dampHi);
                shimmerMem = flushTiny (shimmerMem);
            }
        }
    }

    smoothed = s;
    if (wideLines != nullptr)
    {
        // The wide lines kept their state in the members all along.
        w = linesState.write;
        networkFlushCountdown = linesState.flushCountdown;
    }
    else
    {
        dampLo.store (damping);
        dampHi.store (damping + 4);
        phaseLo.store (modPhase);
        phaseHi.store (modPhase + 4);
    }
    networkWrite = w;
    shimmerWrite = sw;
    grainPhase = grainPh;
    shimmerValue = shimmerVal;
    shimmerMemory = shimmerMem;
}

template <class Maths>
void Engine::runSpring (float* left, float* right, int n, const Block& b, const Params& p) noexcept
{
    Smoothed s = smoothed;

    // Pass 1: the shared input stage into the work buffers.
    {
        InputStage input (*this);
        for (int start = 0; start < n; start += 32)
            input.run (left + start, right != nullptr ? right + start : left + start,
                       std::min (32, n - start), s, b, workL.data() + start, workR.data() + start);
    }
    std::copy (workL.begin(), workL.begin() + n, copyL.begin());
    std::copy (workR.begin(), workR.begin() + n, copyR.begin());

    // Pass 2: the springs add their output onto their own input.
    // The plain form keeps the sample-by-sample springs that the vectorised ones are held to.
    if constexpr (std::is_same_v<Maths, FastMaths>)
        spring.processVector<Maths> (workL.data(), workR.data(), n, p.decay, p.tone, p.freeze);
    else
        spring.process<Maths> (workL.data(), workR.data(), n, p.decay, p.tone, p.freeze);

    // Pass 3: what the springs added, through the common output stage.
    for (int i = 0; i < n; ++i)
    {
        const float wetL = 0.9f * (workL[(size_t) i] - copyL[(size_t) i]);
        const float wetR = 0.9f * (workR[(size_t) i] - copyR[(size_t) i]);
        outputStage (wetL, wetR, left, right, i, s, b);
    }

    smoothed = s;
}

} // namespace quillhaven::reverb
