#include "EngineFixtures.h"
#include "common/ParamTable.h"
#include "effects/quillhaven/Dispatch.h"
#include "plugin/Presets.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>

/*  Engine::process is the vectorised render; Engine::processPlain is the same algorithm one voice
    at a time with the C library's maths. They may differ by float rounding only, which on a
    rendered preset means a residual far below the sound: -100 dB relative to it at most. The
    vectorised render is held to that on every instruction set it has a path for; the paths this
    machine cannot run are skipped, each saying which it is. */

namespace
{
struct RenderCase
{
    const char* preset;
    std::vector<std::pair<const char*, float>> extra; ///< on top of the preset
};

void setParam (orvane::Engine& e, const char* id, float value)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        if (std::strcmp (table[i].id, id) == 0)
            e.params[i] = value;
}

void applyPreset (orvane::Engine& e, const RenderCase& c)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        e.params[i] = table[i].defaultValue;
    for (const auto& preset : orvane::presets())
        if (std::strcmp (preset.name, c.preset) == 0)
            for (const auto& [id, value] : preset.values)
                setParam (e, id, value);
    for (const auto& [id, value] : c.extra)
        setParam (e, id, value);
}

/** Holds a chord (through the arpeggiator when it is on, as the processor would), lets it ring,
    releases it and renders the tail, in blocks of uneven sizes. */
fixtures::Stereo play (orvane::Engine& e, bool plain)
{
    const int notes[] = { 36, 48, 55, 60, 64, 67, 71, 74, 79, 84, 43, 52 };
    const bool arpOn = e.params[orvane::param::arp] >= 0.5f;
    for (const int note : notes)
    {
        if (arpOn)
            e.arpNotes.push_back (note);
        else
            e.voiceOn (note, 0.8f);
    }
    e.keysHeld = arpOn ? 12 : 0;

    constexpr int length = 48000 * 3;
    constexpr int releaseAt = 48000 * 2;
    fixtures::Stereo out{ std::vector<float> (length), std::vector<float> (length) };
    const int sizes[] = { 512, 37, 480, 1, 256 };
    int pos = 0, call = 0;
    bool released = false;
    while (pos < length)
    {
        if (! released && pos >= releaseAt)
        {
            for (const int note : notes)
                e.voiceOff (note);
            e.arpNotes.clear();
            e.keysHeld = 0;
            released = true;
        }
        const int n = std::min (
            { sizes[call++ % 5], length - pos, releaseAt > pos ? releaseAt - pos : length });
        if (plain)
            e.processPlain (out.left.data() + pos, out.right.data() + pos, n);
        else
            e.process (out.left.data() + pos, out.right.data() + pos, n);
        pos += n;
    }
    return out;
}

double residualDb (const fixtures::Stereo& fast, const fixtures::Stereo& plain)
{
    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < plain.left.size(); ++i)
    {
        const double dl = (double) fast.left[i] - plain.left[i];
        const double dr = (double) fast.right[i] - plain.right[i];
        error += dl * dl + dr * dr;
        signal += (double) plain.left[i] * plain.left[i] + (double) plain.right[i] * plain.right[i];
    }
    if (error == 0.0)
        return -400.0;
    return 10.0 * std::log10 (error / signal);
}

const std::vector<RenderCase>& renderCases()
{
    static const std::vector<RenderCase> cases{
        RenderCase{ "Init", {} },
        RenderCase{ "Wavetable Bass", {} },
        RenderCase{ "Glacier Wavetable", {} },
        RenderCase{ "Ghost Choir", {} },
        RenderCase{ "Metal Chimes", {} },
        RenderCase{ "FM Grave Bass", {} },
        RenderCase{ "Sync Doom Bass", {} },
        RenderCase{ "Black Velvet Pad", {} },
        RenderCase{ "Shimmer Crypt", {} },
        RenderCase{ "Tremolo Strings", {} },
        RenderCase{ "Gated Hit", {} },
        RenderCase{ "Coldwave Arp", {} },
        RenderCase{ "Random Stars", {} },
        RenderCase{ "Cold Wind", {} },
        // Its sampler quantises (see the case below): without it, the rest of the patch.
        RenderCase{ "Toy Piano Ghost", { { "crush", 0.0f } } },
        // Every oscillator path at once, the resonant driven filter and every effect
        // but the sampler: its quantiser turns a rounding difference that straddles a
        // step into a whole step, so it cannot take part in a comparison at float
        // rounding. (It runs the same code in both forms.)
        RenderCase{ "Init", { { "o1wave", 6.0f },  { "o1shape", 0.5f }, { "o2wave", 5.0f },
                              { "o2shape", 0.5f }, { "unison", 3.0f },  { "spread", 0.6f },
                              { "sync", 1.0f },    { "fm", 0.2f },      { "ring", 0.3f },
                              { "sub", 0.3f },     { "noise", 0.1f },   { "reso", 0.8f },
                              { "fdrive", 1.0f },  { "lpitch", 0.2f },  { "lpw", 0.5f },
                              { "lfilt", 0.3f },   { "ensmode", 3.0f }, { "ens", 1.0f },
                              { "dmode", 1.0f },   { "dfb", 0.9f },     { "dmix", 0.5f },
                              { "rtype", 3.0f },   { "rdecay", 10.0f }, { "rmix", 0.5f },
                              { "tape", 1.0f } } },
        RenderCase{ "Init",
                    { { "o1wave", 2.0f },
                      { "o1shape", 0.7f },
                      { "o2wave", 4.0f },
                      { "ftype", 2.0f },
                      { "reso", 1.0f },
                      { "ensmode", 2.0f },
                      { "ens", 0.8f },
                      { "rtype", 0.0f },
                      { "rmix", 0.5f },
                      { "dmode", 2.0f } } },
        RenderCase{ "Init",
                    { { "o1wave", 3.0f },
                      { "o1shape", 0.4f },
                      { "o2wave", 1.0f },
                      { "ftype", 3.0f },
                      { "vmode", 2.0f },
                      { "glide", 0.2f },
                      { "ensmode", 1.0f },
                      { "dmode", 3.0f },
                      { "rtype", 2.0f } } },
    };
    return cases;
}

class FastRender : public testing::TestWithParam<std::tuple<quillhaven::simd::Path, RenderCase>>
{
};

void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.preset << (c.extra.empty() ? "" : " (modified)");
}
} // namespace

TEST_P (FastRender, AgreesWithThePlainFormToFloatRounding)
{
    const auto& [path, renderCase] = GetParam();
    const quillhaven::simd::ScopedPath scoped (path);
    if (! scoped.wasSet())
        GTEST_SKIP() << "this machine cannot run the " << quillhaven::simd::name (path) << " path";

    auto fastEngine = fixtures::makeEngine();
    auto plainEngine = fixtures::makeEngine();
    applyPreset (*fastEngine, renderCase);
    applyPreset (*plainEngine, renderCase);

    const auto fast = play (*fastEngine, false);
    const auto plain = play (*plainEngine, true);

    ASSERT_GT (fixtures::levelDb (plain.left), -60.0f) << "the case should make a sound";
    const double residual = residualDb (fast, plain);
    RecordProperty ("residual_db", std::to_string (residual));
    std::printf ("    residual %.1f dB\n", residual);
    EXPECT_LT (residual, -100.0);

    // The oscillators are summed sample by sample into their phases; they must not drift at all.
    for (int v = 0; v < orvane::Engine::numVoices; ++v)
        for (int k = 0; k < orvane::Voice::maxCopies; ++k)
        {
            EXPECT_EQ (fastEngine->voices[v].phase1[k], plainEngine->voices[v].phase1[k]);
            EXPECT_EQ (fastEngine->voices[v].phase2[k], plainEngine->voices[v].phase2[k]);
            EXPECT_EQ (fastEngine->voices[v].aux1[k], plainEngine->voices[v].aux1[k]);
        }
}

// A block with one voice to play renders it on its own, with the vector render's maths: it must
// give the bits the voice's lane would have. The second note takes the render back to the
// vectors while it sounds, and once its release has run out the first is alone again.
TEST_P (FastRender, ALoneVoiceRendersTheBitsOfItsLane)
{
    const auto& [path, renderCase] = GetParam();
    const quillhaven::simd::ScopedPath scoped (path);
    if (! scoped.wasSet())
        GTEST_SKIP() << "this machine cannot run the " << quillhaven::simd::name (path) << " path";

    const auto render = [&renderCase] (bool isAlone)
    {
        auto engine = fixtures::makeEngine();
        applyPreset (*engine, renderCase);
        engine->rendersLoneVoiceAlone = isAlone;
        // The vector render with both sides of every filter running is the reference.
        engine->rendersAlikeSidesOnce = isAlone;
        struct Event
        {
            int at, note;
            bool isOn;
        };
        const Event events[] = {
            { 0, 48, true }, { 28800, 60, true }, { 48000, 60, false }, { 120000, 48, false }
        };
        constexpr int length = 48000 * 3;
        fixtures::Stereo out{ std::vector<float> (length), std::vector<float> (length) };
        const int sizes[] = { 512, 37, 480, 1, 256 };
        int pos = 0, call = 0;
        for (const Event& event : events)
        {
            while (pos < event.at)
            {
                const int n = std::min (sizes[call++ % 5], event.at - pos);
                engine->process (out.left.data() + pos, out.right.data() + pos, n);
                pos += n;
            }
            if (event.isOn)
                engine->voiceOn (event.note, 0.8f);
            else
                engine->voiceOff (event.note);
        }
        for (int n = 0; pos < length; pos += n)
        {
            n = std::min (sizes[call++ % 5], length - pos);
            engine->process (out.left.data() + pos, out.right.data() + pos, n);
        }
        return out;
    };

    const auto alone = render (true);
    const auto lanes = render (false);
    ASSERT_GT (fixtures::levelDb (lanes.left), -60.0f) << "the case should make a sound";
    const size_t bytes = lanes.left.size() * sizeof (float);
    EXPECT_EQ (std::memcmp (alone.left.data(), lanes.left.data(), bytes), 0);
    EXPECT_EQ (std::memcmp (alone.right.data(), lanes.right.data(), bytes), 0);
}

INSTANTIATE_TEST_SUITE_P (Presets,
                          FastRender,
                          testing::Combine (testing::ValuesIn (quillhaven::simd::allPaths),
                                            testing::ValuesIn (renderCases())),
                          [] (const auto& info)
                          {
                              return std::string (quillhaven::simd::name (std::get<0> (info.param)))
                                     + "_" + std::to_string (info.index);
                          });

// Voices run one side's filters only while both sides are alike to the bit. A note that began
// with two unison copies panned apart keeps two different sides after the unison drops to one
// copy, and each must go on as before: alone and among others, on every path.
TEST (AlikeSides, SidesThatDifferKeepTheirOwnFilters)
{
    for (const auto path : quillhaven::simd::allPaths)
    {
        const quillhaven::simd::ScopedPath scoped (path);
        if (! scoped.wasSet())
            continue;
        for (const int notes : { 1, 3 })
        {
            const auto render = [notes] (bool isOnce)
            {
                auto engine = fixtures::makeEngine();
                applyPreset (*engine,
                             RenderCase{ "Init", { { "unison", 1.0f }, { "spread", 0.8f } } });
                engine->rendersAlikeSidesOnce = isOnce;
                for (int k = 0; k < notes; ++k)
                    engine->voiceOn (48 + 7 * k, 0.8f);
                constexpr int length = 256 * 94, switchAt = 256 * 24;
                fixtures::Stereo out{ std::vector<float> (length), std::vector<float> (length) };
                for (int pos = 0; pos < length; pos += 256)
                {
                    if (pos == switchAt)
                        setParam (*engine, "unison", 0.0f);
                    engine->process (out.left.data() + pos, out.right.data() + pos, 256);
                }
                return out;
            };
            const auto once = render (true);
            const auto twice = render (false);
            ASSERT_NE (twice.left[20000], twice.right[20000]) << "the sides should still differ";
            const size_t bytes = twice.left.size() * sizeof (float);
            EXPECT_EQ (std::memcmp (once.left.data(), twice.left.data(), bytes), 0)
                << quillhaven::simd::name (path) << ", " << notes << " notes";
            EXPECT_EQ (std::memcmp (once.right.data(), twice.right.data(), bytes), 0)
                << quillhaven::simd::name (path) << ", " << notes << " notes";
        }
    }
}

namespace
{
class EveryPath : public testing::TestWithParam<RenderCase>
{
};
} // namespace

// The wider paths take eight or sixteen voices to a vector but add the voices up in the order of
// the four-lane form, so every path renders the same bits, not just the same sound. The base path
// with both sides of every filter always running is the reference: where the sides are alike
// (one centred unison copy) the others run the left side only.
TEST_P (EveryPath, RendersTheBitsOfTheBasePath)
{
    using quillhaven::simd::Path;
    const auto render = [] (Path path, bool isOnce)
    {
        const quillhaven::simd::ScopedPath scoped (path);
        auto engine = fixtures::makeEngine();
        applyPreset (*engine, GetParam());
        engine->rendersAlikeSidesOnce = isOnce;
        return std::make_pair (scoped.wasSet(), play (*engine, false));
    };
    const auto base = render (Path::base, false).second;
    for (const Path path : quillhaven::simd::allPaths)
    {
        const auto [ran, other] = render (path, true);
        if (! ran)
        {
            std::printf ("    this machine cannot run the %s path\n",
                         quillhaven::simd::name (path));
            continue;
        }
        const size_t bytes = base.left.size() * sizeof (float);
        EXPECT_EQ (std::memcmp (other.left.data(), base.left.data(), bytes), 0)
            << quillhaven::simd::name (path);
        EXPECT_EQ (std::memcmp (other.right.data(), base.right.data(), bytes), 0)
            << quillhaven::simd::name (path);
    }
}

INSTANTIATE_TEST_SUITE_P (Presets, EveryPath, testing::ValuesIn (renderCases()));

// The vector render keeps each group's filter coefficients while their cutoff holds still. A
// group whose voices all rest while the resonance moves must not bring back the old coefficients
// when a note wakes it with the cutoff it had: with the envelope off the filter stays where the
// note starts, and the old resonance would stay for the whole note.
TEST (FastRenderFilter, AGroupThatRestedThroughAResonanceChangeTakesTheNewOne)
{
    const auto render = [] (bool plain)
    {
        auto e = fixtures::makeEngine();
        applyPreset (*e, RenderCase{ "Init", { { "fenv", 0.0f }, { "reso", 0.1f } } });
        fixtures::Stereo out{ std::vector<float> (48000 * 5), std::vector<float> (48000 * 5) };
        int pos = 0;
        const auto advance = [&] (int n)
        {
            for (int end = pos + n; pos < end;)
            {
                const int m = std::min (512, end - pos);
                if (plain)
                    e->processPlain (out.left.data() + pos, out.right.data() + pos, m);
                else
                    e->process (out.left.data() + pos, out.right.data() + pos, m);
                pos += m;
            }
        };
        // Twelve voices, then the last four let go: on four and eight lanes that empties a group.
        for (int i = 0; i < orvane::Engine::numVoices; ++i)
            e->voiceOn (40 + i, 0.8f);
        advance (9600);
        for (int i = 8; i < orvane::Engine::numVoices; ++i)
            e->voiceOff (40 + i);
        advance (96000);
        setParam (*e, "reso", 0.95f);
        advance (48000);
        e->voiceOn (48, 0.8f); // back to voice 8, where it was
        advance ((int) out.left.size() - pos);
        return out;
    };

    using quillhaven::simd::Path;
    const auto plain = render (true);
    // Only the note that came back: the rest of the chord is the same either way.
    const auto tail = [] (const fixtures::Stereo& x)
    {
        const size_t from = 48000 * 4;
        return fixtures::Stereo{ std::vector<float> (x.left.begin() + from, x.left.end()),
                                 std::vector<float> (x.right.begin() + from, x.right.end()) };
    };
    for (const Path path : quillhaven::simd::allPaths)
    {
        const quillhaven::simd::ScopedPath scoped (path);
        if (! scoped.wasSet())
            continue;
        EXPECT_LT (residualDb (tail (render (false)), tail (plain)), -100.0)
            << quillhaven::simd::name (path);
    }
}
