#pragma once

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

/** Small helpers for listening to the engine numerically: render, then measure levels, pitches
    and single spectral lines. */
namespace fixtures
{

struct Stereo
{
    std::vector<float> left, right;
};

/** A prepared engine at the parameter defaults. Heap-allocated: the effects' state is large. */
inline std::unique_ptr<orvane::Engine> makeEngine (float sampleRate = 48000.0f, int maxBlock = 512)
{
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare (sampleRate, maxBlock);
    return engine;
}

/** Everything that colours, moves or limits the voice switched off: no effects, no drift, no
    velocity response, filter wide open without tracking, instant attack and full sustain, 0 dB. */
inline void makeDry (orvane::Engine& e)
{
    using namespace orvane::param;
    auto& p = e.params;
    p[crush] = 0.0f;
    p[tape] = 0.0f;
    p[ens] = 0.0f;
    p[dmix] = 0.0f;
    p[rmix] = 0.0f;
    p[drift] = 0.0f;
    p[volume] = 0.0f;
    p[ftype] = 1.0f; // LP12
    p[cutoff] = 20000.0f;
    p[reso] = 0.0f;
    p[fdrive] = 0.0f;
    p[fenv] = 0.0f;
    p[fkey] = 0.0f;
    p[fvel] = 0.0f;
    p[avel] = 0.0f;
    p[aa] = 0.001f;
    p[as] = 1.0f;
}

/** makeDry, and oscillator 1 alone as a plain sine of the given level. */
inline void makeSine (orvane::Engine& e, float level = 0.02f)
{
    using namespace orvane::param;
    makeDry (e);
    auto& p = e.params;
    p[o1wave] = 3.0f; // SINE
    p[o1shape] = 0.0f;
    p[o1level] = level;
    p[o2wave] = 3.0f;
    p[o2shape] = 0.0f;
    p[o2level] = 0.0f;
    p[sub] = 0.0f;
    p[noise] = 0.0f;
    p[ring] = 0.0f;
    p[fm] = 0.0f;
    p[unison] = 0.0f;
}

/** Renders numSamples in calls of at most blockSize samples. */
inline Stereo render (orvane::Engine& e, int numSamples, int blockSize = 512)
{
    Stereo out{ std::vector<float> ((size_t) numSamples),
                std::vector<float> ((size_t) numSamples) };
    for (int pos = 0; pos < numSamples; pos += blockSize)
        e.process (out.left.data() + pos, out.right.data() + pos,
                   std::min (blockSize, numSamples - pos));
    return out;
}

/** Renders and throws the audio away. */
inline void advance (orvane::Engine& e, int numSamples, int blockSize = 512)
{
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    for (int pos = 0; pos < numSamples; pos += blockSize)
        e.process (left.data(), right.data(), std::min (blockSize, numSamples - pos));
}

inline float peak (std::span<const float> x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max (p, std::abs (v));
    return p;
}

/** RMS level in dB relative to a unit-amplitude sine. */
inline float levelDb (std::span<const float> x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double) v * v;
    const double rms = std::sqrt (sum / (double) std::max<size_t> (x.size(), 1));
    return (float) (20.0 * std::log10 (rms * std::numbers::sqrt2 + 1.0e-30));
}

inline bool allFinite (std::span<const float> x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

/** Amplitude of the sinusoid at hz: one Hann-windowed DFT line, scaled so that a sine of
    amplitude A reads A. */
inline double toneAmplitude (std::span<const float> x, double hz, double sampleRate)
{
    const double n = (double) x.size();
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) i / n);
        const double phase = 2.0 * std::numbers::pi * hz * (double) i / sampleRate;
        re += w * x[i] * std::cos (phase);
        im -= w * x[i] * std::sin (phase);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline double toDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

/** Times in samples of the rising zero crossings, interpolated between samples. */
inline std::vector<double> risingCrossings (std::span<const float> x)
{
    std::vector<double> times;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            times.push_back ((double) (i - 1)
                             + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]));
    return times;
}

/** Mean frequency of a signal with one rising zero crossing per period. */
inline double pitchHz (std::span<const float> x, double sampleRate)
{
    const auto t = risingCrossings (x);
    if (t.size() < 2)
        return 0.0;
    return (double) (t.size() - 1) / (t.back() - t.front()) * sampleRate;
}

/** Frequency period by period, for a signal with one rising zero crossing per period. */
inline std::vector<double> pitchTrack (std::span<const float> x, double sampleRate)
{
    const auto t = risingCrossings (x);
    std::vector<double> hz;
    for (size_t i = 1; i < t.size(); ++i)
        hz.push_back (sampleRate / (t[i] - t[i - 1]));
    return hz;
}

/** MIDI note number of a frequency, fractional. */
inline double semitones (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

inline std::span<const float> tail (const std::vector<float>& x, size_t n)
{
    return std::span<const float> (x).last (std::min (n, x.size()));
}

} // namespace fixtures
