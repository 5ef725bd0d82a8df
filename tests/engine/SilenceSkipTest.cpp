#include "EngineFixtures.h"
#include "common/ParamTable.h"
#include "plugin/Presets.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

/*  Through silence the effects, once at rest, only move their clocks on instead of computing
    zeros from zeros. That must change nothing: two engines, one skipping silence and one always
    computing it in full, are fed the same notes, controllers and parameter changes, and must give
    the same samples, bit for bit, before, during and after the silence. The clocks that run on
    through it (the LFO and its sample-and-hold draws, the smoothed values, the arpeggiator, the
    sampler's hold count, the ensemble's, echo's, reverb's and cassette's LFOs and write
    positions, the cassette's drift and hiss draws on the shared random source) would show up as
    a difference in the first sound after it if any were left behind. */

namespace
{
using orvane::Engine;

struct Pair
{
    std::unique_ptr<Engine> skipping = fixtures::makeEngine();
    std::unique_ptr<Engine> full = fixtures::makeEngine();

    Pair() { full->skipsSilence = false; }

    /** The same change on both engines. */
    void both (const std::function<void (Engine&)>& change)
    {
        change (*skipping);
        change (*full);
    }

    /** Renders numSamples on both in calls of blockSize; false, with a note of where, at the
        first sample whose bits differ. */
    testing::AssertionResult render (int numSamples, int blockSize = 512)
    {
        std::vector<float> l1 ((size_t) blockSize), r1 ((size_t) blockSize);
        std::vector<float> l2 ((size_t) blockSize), r2 ((size_t) blockSize);
        for (int pos = 0; pos < numSamples; pos += blockSize)
        {
            const int n = std::min (blockSize, numSamples - pos);
            skipping->process (l1.data(), r1.data(), n);
            full->process (l2.data(), r2.data(), n);
            for (int i = 0; i < n; ++i)
                if (std::memcmp (&l1[(size_t) i], &l2[(size_t) i], sizeof (float)) != 0
                    || std::memcmp (&r1[(size_t) i], &r2[(size_t) i], sizeof (float)) != 0)
                    return testing::AssertionFailure()
                           << "sample " << rendered + pos + i << ": " << l1[(size_t) i] << " / "
                           << r1[(size_t) i] << " skipping, " << l2[(size_t) i] << " / "
                           << r2[(size_t) i] << " in full";
        }
        rendered += numSamples;
        return testing::AssertionSuccess();
    }

    bool isSkippingAtRest() const
    {
        // A bypassed ensemble or cassette keeps its state still and has no rest to find.
        const auto& e = *skipping;
        return e.echo.rest.isAtRest && e.reverb.rest.isAtRest
               && (e.cassette.rest.isAtRest || ! (e.params[orvane::param::tape] > 0.001f))
               && (e.ensemble.rest.isAtRest || ! (e.params[orvane::param::ens] > 0.0005f));
    }

    long long rendered = 0;
};

void setParam (Engine& e, const char* id, float value)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        if (std::strcmp (table[i].id, id) == 0)
            e.params[i] = value;
}

void applyPreset (Engine& e, const char* name)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        e.params[i] = table[i].defaultValue;
    for (const auto& preset : orvane::presets())
        if (std::strcmp (preset.name, name) == 0)
            for (const auto& [id, value] : preset.values)
                setParam (e, id, value);
}

struct SilenceCase
{
    const char* name;
    const char* preset;
    std::vector<std::pair<const char*, float>> extra; ///< on top of the preset
};

void PrintTo (const SilenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SilenceSkip : public testing::TestWithParam<SilenceCase>
{
};

TEST_P (SilenceSkip, GivesTheFullComputationBitForBit)
{
    Pair pair;
    pair.both (
        [] (Engine& e)
        {
            applyPreset (e, GetParam().preset);
            for (const auto& [id, value] : GetParam().extra)
                setParam (e, id, value);
        });

    // A chord, released; then silence until the skipping engine's effects are all at rest.
    pair.both (
        [] (Engine& e)
        {
            for (const int note : { 48, 55, 60, 63 })
                e.voiceOn (note, 0.8f);
        });
    ASSERT_TRUE (pair.render (24000));
    pair.both (
        [] (Engine& e)
        {
            for (const int note : { 48, 55, 60, 63 })
                e.voiceOff (note);
        });
    int waited = 0;
    while (! pair.isSkippingAtRest() && waited < 48000 * 120)
    {
        ASSERT_TRUE (pair.render (4800, 480));
        waited += 4800;
    }
    ASSERT_TRUE (pair.isSkippingAtRest()) << "no rest after two minutes of silence";

    // Through the silence: settings change (the smoothed values glide, the LFOs change speed),
    // the wheels move, blocks come in odd sizes.
    ASSERT_TRUE (pair.render (10000, 333));
    pair.both (
        [] (Engine& e)
        {
            setParam (e, "lrate", 7.3f);
            setParam (e, "ensrate", 2.9f);
            setParam (e, "dtime", 510.0f);
            setParam (e, "rdecay", 5.0f);
            setParam (e, "volume", -3.0f);
            setParam (e, "cutoff", 900.0f);
            e.pitchBend = 0.3f;
            e.modWheel = 0.6f;
        });
    ASSERT_TRUE (pair.render (30011, 97));
    EXPECT_TRUE (pair.isSkippingAtRest());

    // A note in the middle of a block, as the processor starts one at its event's position.
    ASSERT_TRUE (pair.render (200));
    pair.both ([] (Engine& e) { e.voiceOn (67, 0.9f); });
    ASSERT_TRUE (pair.render (24000 - 200));
    EXPECT_FALSE (pair.isSkippingAtRest());
    pair.both ([] (Engine& e) { e.voiceOff (67); });
    ASSERT_TRUE (pair.render (48000));
}

INSTANTIATE_TEST_SUITE_P (
    Engine,
    SilenceSkip,
    testing::Values (
        SilenceCase{ "Init", "Init", {} },
        // The sine LFO on pitch and cutoff: its value after the silence is the one the full
        // computation reaches sample by sample.
        SilenceCase{ "SineVibrato", "Init", { { "lpitch", 0.4f }, { "lfilt", 0.5f } } },
        // Square LFO: its held steps and sample-and-hold draws come from the shared random source
        // the cassette draws its hiss from; a short tape echo and a hall.
        SilenceCase{ "SampleAndHoldTapeEchoHall",
                     "Init",
                     { { "lshape", 4.0f },
                       { "lpitch", 0.5f },
                       { "crush", 0.45f },
                       { "dmode", 1.0f },
                       { "dtime", 140.0f },
                       { "dfb", 0.6f },
                       { "rtype", 2.0f },
                       { "rdecay", 1.0f },
                       { "tape", 0.8f } } },
        SilenceCase{ "PhaserPingPongShimmer",
                     "Init",
                     { { "ensmode", 3.0f },
                       { "ens", 0.7f },
                       { "dmode", 3.0f },
                       { "dmix", 0.4f },
                       { "rtype", 3.0f },
                       { "rdecay", 1.5f },
                       { "rmix", 0.5f } } },
        SilenceCase{
            "FlangerDigitalGated",
            "Init",
            { { "ensmode", 2.0f }, { "dmode", 2.0f }, { "rtype", 4.0f }, { "tape", 0.0f } } },
        // Every effect's mix at 0: the echo and reverb still carry their tails and clocks.
        SilenceCase{ "MixesAtZero",
                     "Init",
                     { { "dmix", 0.0f }, { "rmix", 0.0f }, { "ens", 0.0f }, { "tape", 0.0f } } }),
    [] (const testing::TestParamInfo<SilenceCase>& info) { return std::string (info.param.name); });

TEST (SilenceSkip, TheArpeggiatorWakesFromSilenceOnTheSameSample)
{
    // The arpeggiator's clock starts on the first tick that finds a note in its list; a latched
    // pattern that was let go must stop, rest, and start again where the full engine does.
    Pair pair;
    pair.both (
        [] (Engine& e)
        {
            applyPreset (e, "Init");
            setParam (e, "arp", 4.0f); // RAND: a draw on the shared random source per step
            setParam (e, "dmix", 0.0f);
            setParam (e, "rdecay", 0.5f);
        });
    const auto hold = [] (Engine& e)
    {
        e.arpNotes = { 60, 64, 67 };
        e.keysHeld = 3;
    };
    const auto letGo = [] (Engine& e)
    {
        e.arpNotes.clear();
        e.keysHeld = 0;
    };
    pair.both (hold);
    ASSERT_TRUE (pair.render (48000));
    pair.both (letGo);
    int waited = 0;
    while (! pair.isSkippingAtRest() && waited < 48000 * 120)
    {
        ASSERT_TRUE (pair.render (4800));
        waited += 4800;
    }
    ASSERT_TRUE (pair.isSkippingAtRest());
    ASSERT_TRUE (pair.render (12345, 256));
    pair.both (hold);
    ASSERT_TRUE (pair.render (48000, 128));
}

} // namespace

TEST (SilenceSkip, AnEchoSwitchedOffRestsUnderSoundAndOpensOnTheSameSample)
{
    // At mix 0 the echo takes no input and its tail dies; with its lines empty it passes the dry
    // sound on without computing, and turned up again it starts from where its clocks are.
    Pair pair;
    pair.both (
        [] (Engine& e)
        {
            applyPreset (e, "Init");
            setParam (e, "dmix", 0.0f);
            setParam (e, "dmode", 1.0f); // TAPE: the most wobble for the clocks to carry
            for (const int note : { 45, 52, 57, 60 })
                e.voiceOn (note, 0.7f);
        });
    ASSERT_TRUE (pair.render (48000, 256));
    EXPECT_TRUE (pair.skipping->echo.rest.isAtRest);

    pair.both ([] (Engine& e) { setParam (e, "dmix", 0.4f); });
    ASSERT_TRUE (pair.render (48000, 200));
    EXPECT_FALSE (pair.skipping->echo.rest.isAtRest);
    pair.both (
        [] (Engine& e)
        {
            for (const int note : { 45, 52, 57, 60 })
                e.voiceOff (note);
        });
    ASSERT_TRUE (pair.render (96000));
}
