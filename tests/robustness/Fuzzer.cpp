#include "Fuzzer.h"

#include "common/ParamTable.h"
#include "plugin/Presets.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <random>

namespace robustness
{

namespace
{
using orvane::param::Index;

class Dice
{
public:
    explicit Dice (std::uint32_t seed) : generator (seed) {}

    double uniform() { return std::uniform_real_distribution<double> (0.0, 1.0) (generator); }
    bool chance (double p) { return uniform() < p; }

    /** a..b, both included. */
    int between (int a, int b) { return std::uniform_int_distribution<int> (a, b) (generator); }

    template <typename T, std::size_t N> const T& pick (const std::array<T, N>& items)
    {
        return items[(std::size_t) between (0, (int) N - 1)];
    }

private:
    std::mt19937 generator;
};

/** Values no host can send through a parameter but a corrupted state or a careless caller can
    put in the engine's array. */
float wildValue (Dice& dice, const orvane::ParamInfo& row)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    switch (dice.between (0, 15))
    {
    case 0:
        return nan;
    case 1:
        return inf;
    case 2:
        return -inf;
    case 3:
        return FLT_MAX;
    case 4:
        return -FLT_MAX;
    case 5:
        return 1.0e30f;
    case 6:
        return -1.0e30f;
    case 7:
        return 3.0e9f; // beyond int: a careless cast is undefined
    case 8:
        return -3.0e9f;
    case 9:
        return 1.0e-40f; // denormal
    case 10:
        return -0.0f;
    case 11:
        return row.minValue - 1.0f;
    case 12:
        return row.maxValue + 1.0f;
    case 13:
        return row.maxValue + 0.5f;
    case 14:
        return row.minValue - 1000.0f;
    default:
        return row.maxValue * 1000.0f + 7.0f;
    }
}

/** A normalised host value with the two ends of the range far more likely than chance. */
float hostValue (Dice& dice)
{
    const double r = dice.uniform();
    if (r < 0.2)
        return 0.0f;
    if (r < 0.4)
        return 1.0f;
    return (float) dice.uniform();
}

constexpr std::array<int, 14> interestingControllers{ 1, 1, 64, 64, 64, 120, 123,
                                                      0, 7, 10, 11, 32, 121, 127 };

/** Every message type a MIDI input can deliver, the synth's own far more often than the rest. */
class MidiSource
{
public:
    /** Returns the number of events added. */
    int addBlock (Dice& dice, int n, juce::MidiBuffer& midi)
    {
        int count = 0;
        const double r = dice.uniform();
        if (r < 0.5)
            count = dice.between (0, 2);
        else if (r < 0.85)
            count = dice.between (3, 12);
        else if (r < 0.97)
            count = dice.between (13, 64);
        else
            count = dice.between (200, 600); // a flood: a stuck controller, a sequencer burst

        for (int i = 0; i < count; ++i)
        {
            int at = 0;
            const double where = dice.uniform();
            if (where < 0.1)
                at = -dice.between (1, 2 * n + 5);
            else if (where < 0.2)
                at = n + dice.between (0, 2 * n + 5);
            else
                at = n > 0 ? dice.between (0, n - 1) : 0;

            addMessage (dice, at, midi);
        }
        return count;
    }

    void forget() { sounding.clear(); }

private:
    void addMessage (Dice& dice, int at, juce::MidiBuffer& midi)
    {
        const int channel = dice.between (1, 16);
        const double kind = dice.uniform();

        if (kind < 0.36)
        {
            const int note = dice.chance (0.7) ? dice.between (36, 96) : dice.between (0, 127);
            const int velocity = dice.chance (0.08)  ? 0
                                 : dice.chance (0.1) ? 127
                                                     : dice.between (1, 127);
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), at);
            if (velocity > 0 && sounding.size() < 512)
                sounding.emplace_back (channel, note);
        }
        else if (kind < 0.6)
        {
            int note = dice.between (0, 127);
            if (! sounding.empty() && dice.chance (0.8))
            {
                const auto index = (std::size_t) dice.between (0, (int) sounding.size() - 1);
                note = sounding[index].second;
                sounding.erase (sounding.begin() + (std::ptrdiff_t) index);
            }
            midi.addEvent (
                juce::MidiMessage::noteOff (channel, note, (juce::uint8) dice.between (0, 127)),
                at);
        }
        else if (kind < 0.8)
        {
            const int controller = dice.chance (0.8)
                                       ? interestingControllers[(std::size_t) dice.between (0, 13)]
                                       : dice.between (0, 127);
            const std::array<int, 6> values{ 0, 63, 64, 127, 1, 126 };
            const int value = dice.chance (0.6) ? values[(std::size_t) dice.between (0, 5)]
                                                : dice.between (0, 127);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), at);
        }
        else if (kind < 0.89)
        {
            const std::array<int, 5> ends{ 0, 16383, 8192, 1, 16382 };
            const int value = dice.chance (0.6) ? ends[(std::size_t) dice.between (0, 4)]
                                                : dice.between (0, 16383);
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, value), at);
        }
        else if (kind < 0.91)
            midi.addEvent (juce::MidiMessage::programChange (channel, dice.between (0, 127)), at);
        else if (kind < 0.93)
            midi.addEvent (
                juce::MidiMessage::channelPressureChange (channel, dice.between (0, 127)), at);
        else if (kind < 0.95)
            midi.addEvent (juce::MidiMessage::aftertouchChange (channel, dice.between (0, 127),
                                                                dice.between (0, 127)),
                           at);
        else if (kind < 0.97)
        {
            // Clock, start, continue, stop, active sensing, reset: one byte each.
            const std::array<juce::uint8, 6> realtime{ 0xf8, 0xfa, 0xfb, 0xfc, 0xfe, 0xff };
            const juce::uint8 byte = realtime[(std::size_t) dice.between (0, 5)];
            midi.addEvent (&byte, 1, at);
        }
        else if (kind < 0.99)
        {
            // A short system exclusive message, small enough to travel inside a MidiMessage.
            const juce::uint8 sysex[] = { 0xf0, 0x7e, (juce::uint8) dice.between (0, 127),
                                          0x06, 0x01, 0xf7 };
            midi.addEvent (sysex, (int) sizeof (sysex), at);
        }
        else
        {
            // Song position and a lone data byte: what a glitching interface hands over.
            const juce::uint8 songPosition[] = { 0xf2, (juce::uint8) dice.between (0, 127),
                                                 (juce::uint8) dice.between (0, 127) };
            midi.addEvent (songPosition, 3, at);
            const juce::uint8 stray = (juce::uint8) dice.between (0, 127);
            midi.addEvent (&stray, 1, at);
        }
    }

    std::vector<std::pair<int, int>> sounding;
};

int pickBlockSize (Dice& dice, int announced)
{
    const double r = dice.uniform();
    if (r < 0.55)
        return announced;
    if (r < 0.8)
        return dice.between (1, announced);
    if (r < 0.85)
        return 0;
    return dice.between (1, std::min (announced, 16));
}

constexpr int allNotesOff = 123;

/** Keeps the last few things done, so that a failure can say how it came about. */
struct Trail
{
    std::deque<std::string> entries;
    void add (std::string text)
    {
        entries.push_back (std::move (text));
        while (entries.size() > 40)
            entries.pop_front();
    }
};

//==================================================================================================
class ProcessorRun
{
public:
    explicit ProcessorRun (const FuzzSettings& s)
        : settings (s), dice (s.seed),
          processor (makeProcessor (s.sampleRate, s.announcedBlock, s.outputChannels)),
          host (s.outputChannels, s.announcedBlock)
    {
        processor->setPlayHead (&tempo);
        table = orvane::paramTable();
        // Odd seeds play with MPE on, so the random channels' bends, pressure and controllers
        // reach single voices (and the random controllers may set zones of their own).
        processor->mpe.enabled.store (s.seed % 2 == 1);
    }

    ~ProcessorRun() { processor->setPlayHead (nullptr); }

    FuzzResult run()
    {
        const auto playing = (std::int64_t) (settings.secondsOfPlaying * settings.sampleRate);
        const int episodes = std::max (settings.episodes, 1);

        for (int episode = 0; episode < episodes; ++episode)
        {
            const std::int64_t target = playing / episodes;
            for (std::int64_t played = 0; played < target;)
            {
                betweenBlocks (true);
                const int n = pickBlockSize (dice, settings.announcedBlock);
                host.midi.clear();
                if (const int events = midiSource.addBlock (dice, n, host.midi); events > 0)
                    trail.add (std::to_string (events) + " MIDI events in a block of "
                               + std::to_string (n));
                render (n);
                played += n;
            }
            endEpisode (episode);
        }

        result.secondsRendered = (double) result.path.samples / settings.sampleRate;
        return result;
    }

private:
    void render (int n)
    {
        auto block = host.view (n);
        const bool wasClean = result.path.realtimeSafe() && result.path.withinRange();
        renderWatched (*processor, block, host.midi, result.path);
        if (wasClean && ! (result.path.realtimeSafe() && result.path.withinRange()))
            keepTrail();
    }

    void keepTrail()
    {
        if (result.log.empty())
            result.log.assign (trail.entries.begin(), trail.entries.end());
    }

    /** What the message thread and the host do between two audio callbacks. */
    void betweenBlocks (bool mayTouchEverything)
    {
        if (dice.chance (0.35))
        {
            const int count = dice.chance (0.05) ? orvane::numParams : dice.between (1, 4);
            for (int i = 0; i < count; ++i)
            {
                const int row =
                    count == orvane::numParams ? i : dice.between (0, orvane::numParams - 1);
                if (! mayTouchEverything && (row == Index::ar || row == Index::arp))
                    continue;
                const float normalised = hostValue (dice);
                auto* parameter = processor->parameters.getParameter (table[row].id);
                parameter->setValueNotifyingHost (normalised);
                trail.add (std::string ("host sets ") + table[row].id + " to normalised "
                           + std::to_string (normalised));
            }
        }

        if (settings.rawExtremes && dice.chance (0.04))
        {
            const int row = dice.between (0, orvane::numParams - 1);
            if (mayTouchEverything || (row != Index::ar && row != Index::arp))
            {
                const float value = wildValue (dice, table[row]);
                processor->parameters.getRawParameterValue (table[row].id)->store (value);
                trail.add (std::string ("raw value of ") + table[row].id + " = "
                           + std::to_string (value));
            }
        }

        if (! mayTouchEverything)
            return;

        if (dice.chance (0.015))
        {
            const std::array<int, 5> outside{ -1, 50, 1000, -1000, 51 };
            const int program = dice.chance (0.85)
                                    ? dice.between (0, (int) orvane::presets().size() - 1)
                                    : outside[(std::size_t) dice.between (0, 4)];
            processor->setCurrentProgram (program);
            trail.add ("program " + std::to_string (program));
        }

        if (dice.chance (0.01))
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            if (dice.chance (0.3))
            {
                // A damaged copy: the loader must reject or survive it.
                auto* bytes = static_cast<juce::uint8*> (state.getData());
                for (int i = 0; i < 8 && state.getSize() > 0; ++i)
                    bytes[(std::size_t) dice.between (0, (int) state.getSize() - 1)] =
                        (juce::uint8) dice.between (0, 255);
            }
            processor->setStateInformation (state.getData(), (int) state.getSize());
            trail.add ("state saved and loaded");
        }

        if (dice.chance (0.02))
        {
            const std::array<double, 12> tempos{ 20.0,  20.5,  40.0, 60.0,  120.0, 174.0,
                                                 399.0, 400.0, 0.0,  -90.0, 1.0e9, 250.0 };
            if (dice.chance (0.1))
                tempo.bpm.reset();
            else if (dice.chance (0.1))
                tempo.bpm = std::numeric_limits<double>::quiet_NaN();
            else
                tempo.bpm = tempos[(std::size_t) dice.between (0, 11)];
            trail.add ("tempo " + (tempo.bpm ? std::to_string (*tempo.bpm) : std::string ("none")));
        }

        if (dice.chance (0.03))
        {
            // The on-screen keyboard, merged into the next block by the keyboard state.
            auto& keys = processor->keyboardState;
            const int channel = dice.between (1, 16);
            const int note = dice.between (24, 108);
            if (dice.chance (0.55))
                keys.noteOn (channel, note, (float) dice.uniform());
            else if (dice.chance (0.9))
                keys.noteOff (channel, note, 0.0f);
            else
                keys.allNotesOff (0);
            trail.add ("on-screen key " + std::to_string (note));
        }
    }

    void endEpisode (int episode)
    {
        // The slowest fade there is, then all-notes-off mid-block, then the arpeggiator off.
        setParam (*processor, "ar", 10.0f);
        keysUp();

        const int n = settings.announcedBlock;
        host.midi.clear();
        host.midi.addEvent (
            juce::MidiMessage::controllerEvent (dice.between (1, 16), allNotesOff, 0),
            n > 1 ? dice.between (0, n - 1) : 0);
        render (n);
        setParam (*processor, "arp", 0.0f);
        midiSource.forget();
        trail.add ("all notes off, arpeggiator off, release 10 s");

        const auto tail =
            (std::int64_t) std::ceil (longestReleaseSeconds * settings.sampleRate) + n;
        for (std::int64_t done = 0; done < tail;)
        {
            // Knobs keep moving while the notes fade; nothing may start or lengthen one.
            betweenBlocks (false);
            const int size = std::max (pickBlockSize (dice, n), 1);
            host.midi.clear();
            render (size);
            done += size;
        }

        if (activeVoices (processor->engine) != 0)
        {
            keepTrail();
            result.stuckVoices.push_back ("episode " + std::to_string (episode) + ": "
                                          + describeVoices (processor->engine));
        }
    }

    /** The on-screen keyboard lets go too, as it does when the window loses focus. */
    void keysUp()
    {
        for (int channel = 1; channel <= 16; ++channel)
            processor->keyboardState.allNotesOff (channel);
    }

    FuzzSettings settings;
    Dice dice;
    HostTempo tempo;
    std::unique_ptr<OrvaneProcessor> processor;
    HostBlock host;
    MidiSource midiSource;
    Trail trail;
    const orvane::ParamInfo* table = nullptr;
    FuzzResult result;
};

//==================================================================================================
class EngineRun
{
public:
    explicit EngineRun (const FuzzSettings& s)
        : settings (s), dice (s.seed), engine (std::make_unique<orvane::Engine>()),
          left ((std::size_t) std::max (s.announcedBlock, 1)),
          right ((std::size_t) std::max (s.announcedBlock, 1))
    {
        table = orvane::paramTable();
        engine->sampleRate = (float) s.sampleRate;
        engine->prepare ((float) s.sampleRate, s.announcedBlock);
    }

    FuzzResult run()
    {
        const auto playing = (std::int64_t) (settings.secondsOfPlaying * settings.sampleRate);
        const int episodes = std::max (settings.episodes, 1);

        for (int episode = 0; episode < episodes; ++episode)
        {
            const std::int64_t target = playing / episodes;
            for (std::int64_t played = 0; played < target;)
            {
                const int n = pickBlockSize (dice, settings.announcedBlock);
                render (n, true);
                played += n;
            }
            endEpisode (episode);
        }

        result.secondsRendered = (double) result.path.samples / settings.sampleRate;
        return result;
    }

private:
    void changeParameters (bool mayTouchEverything)
    {
        auto& p = engine->params;
        if (dice.chance (0.3))
        {
            const int count = dice.chance (0.05) ? orvane::numParams : dice.between (1, 4);
            for (int i = 0; i < count; ++i)
            {
                const int row =
                    count == orvane::numParams ? i : dice.between (0, orvane::numParams - 1);
                if (! mayTouchEverything && (row == Index::ar || row == Index::arp))
                    continue;
                const auto& info = table[row];
                const double r = dice.uniform();
                if (settings.rawExtremes && r < 0.3)
                    p[row] = wildValue (dice, info);
                else if (r < 0.45)
                    p[row] = info.minValue;
                else if (r < 0.6)
                    p[row] = info.maxValue;
                else
                    p[row] =
                        info.minValue + (float) dice.uniform() * (info.maxValue - info.minValue);
            }
        }

        if (dice.chance (0.02))
        {
            const std::array<float, 8> tempos{ 20.0f,
                                               400.0f,
                                               120.0f,
                                               0.0f,
                                               -1.0f,
                                               1.0e30f,
                                               std::numeric_limits<float>::quiet_NaN(),
                                               std::numeric_limits<float>::infinity() };
            engine->bpm = settings.rawExtremes ? tempos[(std::size_t) dice.between (0, 7)] : 120.0f;
        }
    }

    /** Notes, pedal and wheels the way the processor hands them over: inside the contract. */
    void play()
    {
        auto& e = *engine;
        const int events = dice.chance (0.5)   ? 0
                           : dice.chance (0.9) ? dice.between (1, 6)
                                               : dice.between (20, 200);
        for (int i = 0; i < events; ++i)
        {
            const double r = dice.uniform();
            const int note = dice.between (0, 127);
            if (r < 0.35)
                e.keyOn (note, dice.chance (0.1) ? 1.0f : (float) dice.uniform());
            else if (r < 0.65)
                e.keyOff (note);
            else if (r < 0.75)
                e.sustain = ! e.sustain;
            else if (r < 0.85)
                e.pitchBend = dice.chance (0.5) ? (dice.chance (0.5) ? -1.0f : 8191.0f / 8192.0f)
                                                : (float) (2.0 * dice.uniform() - 1.0);
            else if (r < 0.93)
                e.modWheel =
                    dice.chance (0.5) ? (float) dice.between (0, 1) : (float) dice.uniform();
            else if (r < 0.97)
                e.allNotesOff (false);
            else
                e.releaseVoices (true);
        }
    }

    void render (int n, bool mayPlay)
    {
        changeParameters (mayPlay);

        ProbeCounts counts;
        {
            ScopedProbe probe;
            if (mayPlay)
                play();
            engine->process (left.data(), right.data(), n);
            counts = probe.counts();
        }

        auto& path = result.path;
        path.allocations += counts.allocations;
        path.frees += counts.frees;
        path.locks += counts.locks;
        if (! counts.clean() && path.firstViolation.empty())
            path.firstViolation = firstViolation();

        for (int i = 0; i < n; ++i)
        {
            for (const float x : { left[(std::size_t) i], right[(std::size_t) i] })
            {
                if (! std::isfinite (x))
                    ++path.nonFinite;
                else
                    path.peak = std::max (path.peak, std::abs (x));
                if ((! std::isfinite (x) || std::abs (x) > outputLimit)
                    && path.firstBadSample.empty())
                    path.firstBadSample = "block " + std::to_string (path.blocks) + ", sample "
                                          + std::to_string (i) + ": " + exactly (x) + paramsText();
            }
        }
        ++path.blocks;
        path.samples += n;
    }

    std::string paramsText() const
    {
        std::string text = "\nparameters:";
        for (int i = 0; i < orvane::numParams; ++i)
            text += std::string (" ") + table[i].id + "=" + std::to_string (engine->params[i]);
        return text;
    }

    void endEpisode (int episode)
    {
        // The longest release there is. Values beyond it are the business of the engine's own
        // guard test, which looks at them one at a time.
        engine->params[Index::ar] = 10.0f;
        const float release = engine->params[Index::ar];

        render (settings.announcedBlock / 2, false);
        engine->allNotesOff (false);
        engine->params[Index::arp] = 0.0f;

        const auto tail = (std::int64_t) std::ceil (longestReleaseSeconds * settings.sampleRate)
                          + settings.announcedBlock;
        for (std::int64_t done = 0; done < tail;)
        {
            const int n = std::max (pickBlockSize (dice, settings.announcedBlock), 1);
            render (n, false);
            done += n;
        }

        if (activeVoices (*engine) != 0)
            result.stuckVoices.push_back ("episode " + std::to_string (episode) + ", release "
                                          + std::to_string (release) + ": "
                                          + describeVoices (*engine));
    }

    FuzzSettings settings;
    Dice dice;
    std::unique_ptr<orvane::Engine> engine;
    std::vector<float> left, right;
    const orvane::ParamInfo* table = nullptr;
    FuzzResult result;
};
} // namespace

FuzzResult runFuzz (const FuzzSettings& settings)
{
    ProcessorRun run (settings);
    return run.run();
}

FuzzResult runEngineFuzz (const FuzzSettings& settings)
{
    EngineRun run (settings);
    return run.run();
}

std::string describe (const FuzzSettings& s)
{
    return "seed " + std::to_string (s.seed) + ", " + std::to_string ((int) s.sampleRate)
           + " Hz, blocks up to " + std::to_string (s.announcedBlock) + ", "
           + std::to_string (s.outputChannels) + " channel(s)";
}

} // namespace robustness
