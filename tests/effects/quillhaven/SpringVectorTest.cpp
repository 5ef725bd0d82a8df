#include "effects/quillhaven/Dispatch.h"
#include "effects/quillhaven/Spring.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

/*  The vectorised springs reorder the work (taps first, then the dispersion chains a stretch at a
    time, several stages to a vector) but not the arithmetic: with the same maths they must give
    the sample-by-sample springs' output bit for bit, on every instruction set, at any block size,
    through frozen loops, and down to the sweeps of the memories. */

namespace
{

using quillhaven::simd::Path;
using quillhaven::reverb::SpringTank;

struct SpringCase
{
    float sampleRate;
    int block;
    float decaySeconds, tone;
    bool freeze;
};

/** An impulse, a burst of hash noise and a held offset, then silence for the tail. */
std::vector<float> excitation (int length, std::uint32_t seed)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[3] = 1.0f;
    for (int i = 100; i < std::min (length, 2000); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        x[(size_t) i] = (float) (seed >> 8) / 8388608.0f - 1.0f;
    }
    for (int i = 2500; i < std::min (length, 3000); ++i)
        x[(size_t) i] = 0.25f;
    return x;
}

template <class Maths, bool isVector>
std::vector<float> render (const SpringCase& c, std::vector<float>& right)
{
    SpringTank tank;
    tank.prepare (c.sampleRate);
    const int length = (int) (0.6f * c.sampleRate);
    auto left = excitation (length, 1);
    right = excitation (length, 2);
    for (int start = 0; start < length; start += c.block)
    {
        const int n = std::min (c.block, length - start);
        if constexpr (isVector)
            tank.processVector<Maths> (
                left.data() + start, right.data() + start, n, c.decaySeconds, c.tone, c.freeze);
        else
            tank.process<Maths> (
                left.data() + start, right.data() + start, n, c.decaySeconds, c.tone, c.freeze);
    }
    return left;
}

template <class Maths> void expectSameBits (const SpringCase& c)
{
    std::vector<float> plainRight, vectorRight;
    const auto plainLeft = render<Maths, false> (c, plainRight);
    const auto vectorLeft = render<Maths, true> (c, vectorRight);
    ASSERT_EQ (plainLeft.size(), vectorLeft.size());
    for (size_t i = 0; i < plainLeft.size(); ++i)
    {
        // Compared as bits: NaN never equals itself, and -0 must stay -0.
        ASSERT_EQ (std::bit_cast<std::uint32_t> (plainLeft[i]), std::bit_cast<std::uint32_t> (vectorLeft[i]))
            << "left sample " << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (plainRight[i]),
                   std::bit_cast<std::uint32_t> (vectorRight[i]))
            << "right sample " << i;
    }
}

class SpringVector : public testing::TestWithParam<std::tuple<Path, SpringCase>>
{
};

} // namespace

TEST_P (SpringVector, GivesTheSampleBySampleSpringsBitForBit)
{
    const auto [path, c] = GetParam();
    const quillhaven::simd::ScopedPath scoped (path);
    if (! scoped.wasSet())
        GTEST_SKIP() << "this machine cannot run the " << quillhaven::simd::name (path) << " path";

    expectSameBits<quillhaven::PlainMaths> (c);
    expectSameBits<quillhaven::FastMaths> (c);
}

// 1 kHz is the lowest rate the effects accept: its stretches are shorter than sixteen lanes.
INSTANTIATE_TEST_SUITE_P (
    Springs,
    SpringVector,
    testing::Combine (testing::ValuesIn (quillhaven::simd::allPaths),
                      testing::Values (SpringCase { 48000.0f, 512, 2.2f, 0.5f, false },
                                       SpringCase { 44100.0f, 7, 20.0f, 0.0f, true },
                                       SpringCase { 96000.0f, 1, 0.2f, 1.0f, false },
                                       SpringCase { 1000.0f, 37, 5.0f, 0.3f, false })),
    [] (const auto& info)
    {
        const auto& c = std::get<1> (info.param);
        return std::string (quillhaven::simd::name (std::get<0> (info.param))) + "_"
               + std::to_string ((int) c.sampleRate) + "Hz_block" + std::to_string (c.block);
    });
