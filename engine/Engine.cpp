#include "engine/Engine.h"

#include "common/Random.h"
#include "common/SoftClip.h"
#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Rest.h"
#include "engine/EngineBlock.h"
#include "engine/LibraryExp2.h"
#include "engine/Waveform.h"
#include "engine/WaveformLanes.h"
#include "engine/Wavetables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

/*  The filter is the trapezoidal ("zero-delay feedback") state-variable filter from Andrew
    Simper's "Linear Trap Integrated SVF" (Cytomic technical papers, 2013): with g = tan (pi fc /
   fs) it is the bilinear transform of the analog two-pole, pre-warped at the cutoff, so its low,
    band and high outputs keep their analog shapes up to the top of the range and it stays stable
    however fast the cutoff moves. Resonance is its damping k = 1/Q.

    Everything that is constant over one call is gathered in Block before the sample loop; the
    loop is instantiated once per filter type so that choice costs nothing per sample. */

namespace orvane
{

namespace
{
constexpr float pi = 3.14159265358979324f;
constexpr float twoPi = 6.28318530717958648f;
constexpr float maxIncrement = 0.45f; // cycles per sample: no oscillator runs faster

/** clamp that sends NaN to the lower bound. */
inline float clampSafe (float x, float lo, float hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}

/** min (x, 0.45) that also catches NaN. */
inline float capIncrement (float x) noexcept
{
    return x < maxIncrement ? x : maxIncrement;
}

template <class Maths> inline float wrap01 (float x) noexcept
{
    return x - floorFor<Maths> (x);
}

} // namespace

namespace
{
void approach (Engine::Smoothed& s, const Engine::Smoothed& t, float c) noexcept
{
    s.cutoffLog2 += (t.cutoffLog2 - s.cutoffLog2) * c;
    s.resonance += (t.resonance - s.resonance) * c;
    s.level1 += (t.level1 - s.level1) * c;
    s.level2 += (t.level2 - s.level2) * c;
    s.sub += (t.sub - s.sub) * c;
    s.noise += (t.noise - s.noise) * c;
    s.ring += (t.ring - s.ring) * c;
    s.fm += (t.fm - s.fm) * c;
    s.gain += (t.gain - s.gain) * c;
    s.ensemble += (t.ensemble - s.ensemble) * c;
    s.drive += (t.drive - s.drive) * c;
    s.bend += (t.bend - s.bend) * c;
}

/** Lands a smoothed value on its target once the gap no longer matters. In single precision
    the one-pole stalls a few ulps short of its target (the step rounds away) or, heading for 0,
    creeps on into denormals; 1e-4 of the target is far below anything audible. */
void snap (float& value, float target) noexcept
{
    if (std::abs (target - value) <= std::max (1.0e-4f * std::abs (target), 1.0e-9f))
        value = target;
}

bool isAtTarget (const Engine::Smoothed& s, const Engine::Smoothed& t) noexcept
{
    return s.cutoffLog2 == t.cutoffLog2 && s.resonance == t.resonance && s.level1 == t.level1
           && s.level2 == t.level2 && s.sub == t.sub && s.noise == t.noise && s.ring == t.ring
           && s.fm == t.fm && s.gain == t.gain && s.ensemble == t.ensemble && s.drive == t.drive
           && s.bend == t.bend;
}

void snapAll (Engine::Smoothed& s, const Engine::Smoothed& t) noexcept
{
    snap (s.cutoffLog2, t.cutoffLog2);
    snap (s.resonance, t.resonance);
    snap (s.level1, t.level1);
    snap (s.level2, t.level2);
    snap (s.sub, t.sub);
    snap (s.noise, t.noise);
    snap (s.ring, t.ring);
    snap (s.fm, t.fm);
    snap (s.gain, t.gain);
    snap (s.ensemble, t.ensemble);
    snap (s.drive, t.drive);
    snap (s.bend, t.bend);
}
} // namespace

//==================================================================================================
Engine::LaneSync::LaneSync (Engine& e) noexcept : engine (e), wasLive (e.lanesLive)
{
    if (wasLive)
    {
        engine.lanes.store (engine.voices);
        engine.lanesLive = false;
    }
}

Engine::LaneSync::~LaneSync()
{
    if (wasLive)
    {
        engine.lanes.load (engine.voices);
        engine.lanesLive = true;
    }
}

//==================================================================================================
Engine::Engine()
{
    table = paramTable();
    for (int i = 0; i < numParams; ++i)
        params[i] = table[i].defaultValue;
    lanes.clearCaches();
}

void Engine::prepare (float newSampleRate, int maxBlock)
{
    // Built before anything else, so that no render ever pays for it.
    Wavetables::get();

    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0f ? newSampleRate : 48000.0f;

    for (int i = 0; i < numVoices; ++i)
    {
        auto& v = voices[i];
        v.active = v.gate = v.sustained = false;
        v.note = -1;
        v.velocity = 1.0f;
        v.pitch = v.targetPitch = 60.0f;
        v.lfoFade = 1.0f;
        v.age = 0;

        // Every voice and copy starts at its own phase, so a chord never begins with the
        // copies summing in phase.
        v.rng = 12630u + 7919u * (std::uint32_t) i;
        for (int k = 0; k < Voice::maxCopies; ++k)
        {
            v.phase1[k] = 0.5f * (nextBipolar (v.rng) + 1.0f);
            v.phase2[k] = 0.5f * (nextBipolar (v.rng) + 1.0f);
            v.aux1[k] = v.aux2[k] = 0.0f;
        }

        v.subPhase = 0.0f;
        v.drift = v.driftTarget = 0.0f;
        v.driftCountdown = 0;
        v.clearFilter();
        v.ampEnv.reset (sampleRate);
        v.filterEnv.reset (sampleRate);
    }

    smoothCoef = 1.0f - std::exp (-1.0f / (0.004f * sampleRate));

    heldNotes.clear();
    heldNotes.reserve (128);

    ensemble.prepare (sampleRate);
    echo.prepare (sampleRate);
    reverb.prepare (sampleRate, maxBlock);
    gatedReverb.prepare (sampleRate, maxBlock);
    cassette.prepare (sampleRate);

    arpNotes.clear();
    arpNotes.reserve (64);
    arpSorted.clear();
    arpSorted.reserve (64);
    arpPattern.clear();
    arpPattern.reserve (256);
    std::fill (std::begin (keyDown), std::end (keyDown), std::uint8_t{ 0 });
    std::fill (std::begin (keyChannel), std::end (keyChannel), std::int8_t{ -1 });
    arpNote = -1;
    keysHeld = 0;
    arpClock = -1.0f;

    lanes.clearCaches();
    loneCache = {};
    Wavetables::guarded(); // built here, never on the audio thread
    resetSmoothing = true;
}

//==================================================================================================
float Engine::value (int row) const noexcept
{
    const auto& info = table[row];
    const float x = params[row];
    if (x >= info.minValue)
        return x <= info.maxValue ? x : info.maxValue;
    return x < info.minValue ? info.minValue : info.defaultValue;
}

int Engine::choice (int row) const noexcept
{
    const float x = params[row];
    if (x >= 1.0e6f)
        return 1000000;
    if (x > -1.0e6f)
        return (int) x;
    return x <= -1.0e6f ? -1000000 : (int) table[row].defaultValue;
}

float Engine::tempo() const noexcept
{
    if (bpm >= 20.0f)
        return bpm <= 400.0f ? bpm : 400.0f;
    return bpm < 20.0f ? 20.0f : 120.0f;
}

float Engine::syncedLfoRateHz (int sync, float bpm) noexcept
{
    // Beats per LFO cycle by Sync item: FREE, 1/1, 1/2, 1/4, 1/8, 1/16, 1/4T, 1/8T, 1/8D.
    static constexpr float beats[] = { 0.0f,  4.0f,        2.0f,        1.0f, 0.5f,
                                       0.25f, 2.0f / 3.0f, 1.0f / 3.0f, 0.75f };
    return bpm / 60.0f / beats[std::clamp (sync, 1, 8)];
}

float Engine::syncedDelayMs (int sync, float bpm) noexcept
{
    // Beats per repeat by Sync item: FREE, 1/4, 1/4D, 1/8, 1/8D, 1/8T, 1/16, 1/2.
    static constexpr float beats[] = { 0.0f, 1.0f, 1.5f, 0.5f, 0.75f, 1.0f / 3.0f, 0.25f, 2.0f };
    constexpr float longestMs = 2400.0f; // leaves the echo line room for the wobble
    return std::min (60000.0f / bpm * beats[std::clamp (sync, 1, 7)], longestMs);
}

float Engine::lfoRateHz() const noexcept
{
    const int sync = choice (param::lsync);
    if (sync > 0)
        return syncedLfoRateHz (sync, tempo());
    return value (param::lrate);
}

float Engine::delayMs() const noexcept
{
    const int sync = choice (param::dsync);
    if (sync <= 0)
        return value (param::dtime);
    return syncedDelayMs (sync, tempo());
}

//==================================================================================================
int Engine::pickPolyVoice (int note, int channel) const noexcept
{
    // One voice per note: a re-struck note takes its own voice back, released or not. Under MPE
    // the same key on two channels is two fingers, so two voices.
    for (int i = 0; i < numVoices; ++i)
        if (voices[i].active && voices[i].note == note && voices[i].channel == channel)
            return i;

    for (int i = 0; i < numVoices; ++i)
        if (! voices[i].active)
            return i;

    // Stealing the quietest released voice is the least audible choice.
    int quietest = -1;
    float quietestLevel = 2.0f;
    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[i];
        if (! v.gate && ! v.sustained && v.ampEnv.level < quietestLevel)
        {
            quietest = i;
            quietestLevel = v.ampEnv.level;
        }
    }
    if (quietest >= 0)
        return quietest;

    int oldest = 0;
    for (int i = 1; i < numVoices; ++i)
        if (voices[i].age < voices[oldest].age)
            oldest = i;
    return oldest;
}

float Engine::pitchOfKey (int note, float fallback) const noexcept
{
    if (note < 0 || note > 127)
        return fallback;
    const float pitch = keyPitches.pitch[note];
    return std::isfinite (pitch) ? pitch : fallback;
}

void Engine::startExpression (Voice& v, int channel) const noexcept
{
    v.channel = channel >= 0 && channel < 16 ? channel : -1;
    v.bendTarget = v.octavesTarget = 0.0f;
    if (v.channel >= 0)
    {
        const auto& c = channelExpression[v.channel];
        v.bendTarget = c.bendSemitones;
        v.octavesTarget = (c.pressure * pressureSemitones + c.slide * slideSemitones) / 12.0f;
        // A controller may send anything; a non-number must not reach a voice for good.
        if (! std::isfinite (v.bendTarget))
            v.bendTarget = 0.0f;
        if (! std::isfinite (v.octavesTarget))
            v.octavesTarget = 0.0f;
    }
    v.expressionBend = v.bendTarget;
    v.expressionOctaves = v.octavesTarget;
}

void Engine::voiceOn (int note, float velocity, int channel) noexcept
{
    // A key the tuning leaves without a degree plays nothing, and disturbs nothing either.
    if (note >= 0 && note <= 127 && ! std::isfinite (keyPitches.pitch[note]))
        return;
    const float notePitch = pitchOfKey (note, (float) note);

    const LaneSync sync (*this);
    const int newMode = std::clamp (choice (param::vmode), 0, 2);
    if (newMode != mode)
    {
        releaseVoices (true);
        mode = newMode;
    }

    velocity = clampSafe (velocity, 0.0f, 1.0f);
    const bool glideOn = value (param::glide) > 0.0005f;
    const bool haveLast = lastNote >= 0;
    const float fadeStart = value (param::ldelay) > 0.01f ? 0.0f : 1.0f;

    if (mode == 0)
    {
        auto& v = voices[pickPolyVoice (note, channel >= 0 && channel < 16 ? channel : -1)];

        // A sounding voice glides on from wherever it is; an idle one from the last note.
        if (! (v.active && glideOn && haveLast))
            v.pitch = glideOn && haveLast ? pitchOfKey (lastNote, notePitch) : notePitch;

        v.targetPitch = notePitch;
        v.note = note;
        v.velocity = velocity;
        v.sustained = false;
        v.active = v.gate = true;
        v.age = ++noteCounter;
        v.lfoFade = fadeStart;
        v.startEnvelopes();
        startExpression (v, channel);
        lastNote = note;
        return;
    }

    // MONO and LEGATO: one voice and a stack of held keys to fall back on.
    if (const auto it = std::find (heldNotes.begin(), heldNotes.end(), note); it != heldNotes.end())
        heldNotes.erase (it);
    heldNotes.push_back (note);
    if (note >= 0 && note <= 127)
        keyChannel[note] = (std::int8_t) (channel >= 0 && channel < 16 ? channel : -1);

    // The one voice follows the channel of the note it plays.
    auto& v = voices[0];
    startExpression (v, channel);
    if (v.active)
    {
        const bool held = v.gate || v.sustained;
        const bool legato = mode == 2;

        if (! (glideOn && (! legato || held)))
            v.pitch = notePitch;

        v.targetPitch = notePitch;
        v.note = note;
        v.gate = true;
        v.sustained = false;

        // Legato over a held note: the envelopes and the velocity carry on.
        if (! (legato && held))
        {
            v.velocity = velocity;
            v.startEnvelopes();
            if (! held)
                v.lfoFade = fadeStart;
        }
    }
    else
    {
        v.pitch = v.targetPitch = notePitch;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        v.velocity = velocity;
        v.startEnvelopes();
        v.lfoFade = fadeStart;
    }

    v.active = true;
    lastNote = note;
}

void Engine::voiceOff (int note, int channel) noexcept
{
    const LaneSync sync (*this);
    if (mode == 0)
    {
        for (auto& v : voices)
            if (v.active && v.gate && v.note == note
                && (channel < 0 || v.channel < 0 || v.channel == channel))
                v.releaseKey (sustain);
        return;
    }

    if (const auto it = std::find (heldNotes.begin(), heldNotes.end(), note); it != heldNotes.end())
        heldNotes.erase (it);

    auto& v = voices[0];
    if (! (v.active && v.gate))
        return;

    if (heldNotes.empty())
    {
        v.releaseKey (sustain);
        return;
    }

    // Letting go of the sounding key falls back to the most recent key still held.
    if (v.note == note)
    {
        const int back = heldNotes.back();
        v.note = back;
        v.targetPitch = pitchOfKey (back, v.targetPitch);
        startExpression (v, keyChannel[back]);
        lastNote = back;
        if (! (value (param::glide) > 0.0005f))
            v.pitch = v.targetPitch;
        if (mode == 1)
            v.startEnvelopes();
    }
}

void Engine::keyOn (int note, float velocity, int channel) noexcept
{
    if (note < 0 || note > 127)
        return;
    if (! (params[param::arp] >= 0.5f))
    {
        keyDown[note] = 1;
        voiceOn (note, velocity, channel);
        keysHeld += 1;
        return;
    }

    if (keysHeld == 0 && params[param::arphold] >= 0.5f)
        arpNotes.clear();
    keysHeld += 1;
    arpVelocity = velocity;
    if (std::find (arpNotes.begin(), arpNotes.end(), note) == arpNotes.end()
        && arpNotes.size() < 64)
        arpNotes.push_back (note);
}

void Engine::keyOff (int note, int channel) noexcept
{
    if (note < 0 || note > 127)
        return;
    keysHeld = std::max (keysHeld, 1) - 1;
    if (keyDown[note] != 0)
    {
        keyDown[note] = 0;
        voiceOff (note, channel);
    }
    else if (channel >= 0 && ! (params[param::arp] >= 0.5f))
    {
        // Under MPE two fingers may hold the same key on two channels; the flag is one per key.
        voiceOff (note, channel);
    }
    const bool isLatched = params[param::arp] >= 0.5f && params[param::arphold] >= 0.5f;
    if (! isLatched)
        arpNotes.erase (std::remove (arpNotes.begin(), arpNotes.end(), note), arpNotes.end());
}

void Engine::allNotesOff (bool hard) noexcept
{
    arpNotes.clear();
    arpStep = -1;
    keysHeld = 0;
    if (arpNote >= 0)
    {
        voiceOff (arpNote);
        arpNote = -1;
    }
    std::fill (std::begin (keyDown), std::end (keyDown), std::uint8_t{ 0 });
    releaseVoices (hard);
}

void Engine::releaseVoices (bool hard) noexcept
{
    const LaneSync sync (*this);
    heldNotes.clear();
    sustain = false;

    for (auto& v : voices)
    {
        if (hard)
        {
            v.silence();
            continue;
        }
        v.sustained = false;
        v.releaseKey (false);
    }
}

//==================================================================================================
void Engine::arpTick() noexcept
{
    const bool isOn = params[param::arp] >= 0.5f;
    if (! isOn || arpNotes.empty())
    {
        if (arpNote >= 0)
        {
            voiceOff (arpNote);
            arpNote = -1;
        }
        // Notes latched before switching off are dropped, so they cannot come back later.
        if (! isOn && ! arpNotes.empty())
            arpNotes.clear();
        arpClock = -1.0f;
        arpStep = -1;
        return;
    }

    // Quarter-note beats per step by Rate item: 1/4, 1/8, 1/8T, 1/16, 1/16T, 1/32.
    static constexpr float beats[] = { 1.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f };
    const float step =
        60.0f / tempo() * beats[std::clamp (choice (param::arprate), 0, 5)] * sampleRate;

    arpClock = arpClock < 0.0f ? step : arpClock + 1.0f;

    // The knob arrives as a float slightly off its decimal value (0.6f is 0.60000002): the
    // tolerance keeps a gate of 0.6 x 6000 samples from slipping to 3601.
    const float gateLength = value (param::arpgate) * step * (1.0f - 1.0e-6f);
    if (arpNote >= 0 && arpClock >= gateLength)
    {
        voiceOff (arpNote);
        arpNote = -1;
    }

    if (arpClock < step)
        return;

    // Keep the fraction so the steps do not drift; after a sudden tempo rise that left more
    // than a whole step over, start the new grid here instead of firing a burst of steps.
    arpClock -= step;
    if (arpClock > step)
        arpClock = 0.0f;

    const int arpMode = choice (param::arp);
    arpSorted.assign (arpNotes.begin(), arpNotes.end());
    if (arpMode != 5) // PLAYED keeps the order of pressing
        std::sort (arpSorted.begin(), arpSorted.end());

    arpPattern.clear();
    // An octave is the tuning's formal octave: twelve keys in standard tuning, nineteen in a
    // 19-tone equal scale.
    const int octaves = 1 + std::clamp (choice (param::arpoct), 0, 3);
    const int octaveKeys = std::clamp (keyPitches.octaveKeys, 1, 127);
    for (int o = 0; o < octaves; ++o)
        for (const int n : arpSorted)
            if (n + octaveKeys * o <= 127)
                arpPattern.push_back (n + octaveKeys * o);

    const int length = (int) arpPattern.size();
    if (length == 0)
        return;

    // arpStep is public: whatever it holds, the position stays inside the pattern.
    const auto advance = [this] (int period)
    {
        arpStep = ((arpStep + 1) % period + period) % period;
        return arpStep;
    };

    int index;
    if (arpMode == 2) // DOWN
    {
        index = length - 1 - advance (length);
    }
    else if (arpMode == 4) // RAND: the same note may come twice
    {
        const float r = nextBipolar (rng);
        index = std::min ((int) ((float) length * (0.5f * r + 0.5f)), length - 1);
    }
    else if (arpMode == 3 && length >= 3) // UP-DN without repeating the turning notes
    {
        const int period = 2 * length - 2;
        const int position = advance (period);
        index = position < length ? position : period - position;
    }
    else // UP, PLAYED, and UP-DN over fewer than three notes
    {
        index = advance (length);
    }

    const int note = arpPattern[(size_t) index];
    if (arpNote >= 0)
        voiceOff (arpNote);
    voiceOn (note, arpVelocity);
    arpNote = note;
}

//==================================================================================================
Engine::Block Engine::setUpBlock() noexcept
{
    using namespace param;
    Block b{};

    // Times beyond the knobs' 10 s (or infinite) would make a release that never ends, and
    // all-notes-off must always end in silence.
    for (auto& v : voices)
    {
        v.filterEnv.setTimes (value (fa), value (fd), value (fs), value (fr));
        v.ampEnv.setTimes (value (aa), value (ad), value (as), value (ar));
    }

    // Constant-time glide: the time constant is the Glide time, whatever the interval.
    const float glideSeconds = value (glide);
    b.glideCoef = glideSeconds > 0.0005f ? std::exp (-1.0f / (glideSeconds * sampleRate)) : 0.0f;

    auto& t = b.target;
    t.cutoffLog2 = std::log2 (value (cutoff));
    t.resonance = value (reso);
    t.level1 = value (o1level);
    t.level2 = value (o2level);
    t.sub = value (param::sub);
    t.noise = value (param::noise);
    t.ring = value (param::ring);
    t.fm = value (param::fm);
    t.gain = std::pow (10.0f, value (volume) / 20.0f);
    t.ensemble = value (ens);
    t.drive = value (fdrive);
    t.bend = std::round (value (bend)) * clampSafe (pitchBend, -1.0f, 1.0f);

    if (resetSmoothing)
    {
        // The bend keeps gliding: a wheel already off centre should not jump at a re-prepare.
        const float keepBend = smoothed.bend;
        smoothed = t;
        smoothed.bend = keepBend;
        resetSmoothing = false;
    }
    snapAll (smoothed, t);

    // Unison copies sit evenly from left to right, oscillator 1 detuned down on the left and
    // oscillator 2 the other way, so the copies beat against each other on both sides.
    b.numCopies = 1 + std::clamp (choice (unison), 0, Voice::maxCopies - 1);
    const float spreadAmount = value (spread);
    const float width = std::min (spreadAmount + 0.3f, 1.0f);
    const float unisonGain = 1.0f / std::sqrt ((float) b.numCopies);
    for (int k = 0; k < b.numCopies; ++k)
    {
        const float position =
            b.numCopies == 1 ? 0.0f : 2.0f * (float) k / (float) (b.numCopies - 1) - 1.0f;
        const float detuneSemitones = position * spreadAmount * 0.35f;
        b.ratio[k] = std::exp2 (detuneSemitones / 12.0f);
        b.inverseRatio[k] = 1.0f / b.ratio[k];
        const float pan = position * width;
        // 1.4142 (root 2): a single centred copy reaches each side at 0.7071.
        b.gainLeft[k] = unisonGain * (0.5f - 0.5f * pan) * 1.4142f;
        b.gainRight[k] = unisonGain * (0.5f + 0.5f * pan) * 1.4142f;
    }

    b.wave1 = choice (o1wave);
    b.wave2 = choice (o2wave);
    b.offset1 = (float) ((std::clamp (choice (o1oct), 0, 3) - 2) * 12);
    b.offset2 = (float) ((std::clamp (choice (o2oct), 0, 3) - 2) * 12) + std::round (value (o2semi))
                + 0.01f * value (o2fine);
    b.syncOn = params[param::sync] > 0.5f;
    b.shape1 = value (o1shape);
    b.shape2 = value (o2shape);
    b.shapeModDepth = value (lpw) * 0.45f;

    b.lfoShape = choice (lshape);
    b.lfoInc = lfoRateHz() / sampleRate;
    // Square and S&H steps are rounded off over about 20 samples so they do not click.
    b.lfoSmoothing = b.lfoShape >= 3 ? 0.05f : 1.0f;
    const float delaySeconds = value (ldelay);
    b.fadeInc = delaySeconds > 0.01f ? 1.0f / (sampleRate * delaySeconds) : 1.0f;
    const float lfoPitch = value (lpitch);
    b.vibratoDepth = 2.0f * lfoPitch * lfoPitch + 0.6f * clampSafe (modWheel, 0.0f, 1.0f);

    const float driftAmount = value (param::drift);
    b.driftDepth = driftAmount * driftAmount * 0.22f;
    b.driftStep = 1.0f / (0.3f * sampleRate);
    b.driftPeriod = (int) (0.35f * sampleRate);

    b.envOctaves = value (fenv) * 7.0f;
    b.keyOctaves = value (fkey) / 12.0f;
    b.velOctaves = value (fvel) * 3.0f;
    b.lfoOctaves = value (lfilt) * 3.0f;
    b.maxCutoffHz = 0.45f * sampleRate;
    b.piOverSampleRate = pi / sampleRate;
    b.inverseSampleRate = 1.0f / sampleRate;

    b.ampVelocity = value (avel);
    const bool isPoly = mode == 0;
    b.voiceGain = isPoly ? 0.42f : 0.8f;
    b.voicesToVisit = isPoly ? numVoices : 1;
    b.lanePath = quillhaven::simd::activePath();
    b.wavetables = Wavetables::guarded();
    b.isExp2Fused = isExp2Fused();

    // The channels' latest values become the targets of the voices that follow them.
    b.hasExpression = false;
    for (auto& v : voices)
    {
        if (! v.active || v.channel < 0)
            continue;
        const float bendNow = v.expressionBend, octavesNow = v.expressionOctaves;
        startExpression (v, v.channel);
        v.expressionBend = bendNow;
        v.expressionOctaves = octavesNow;
        b.hasExpression = true;
    }

    const int type = choice (ftype);
    b.filterType = type >= 0 && type <= 2 ? type : 3;

    b.crush = value (param::crush);
    b.ensembleMode = choice (ensmode);
    b.ensembleRate = value (ensrate);
    return b;
}

void Engine::process (float* left, float* right, int numSamples) noexcept
{
    processWith<true> (left, right, numSamples);
}

void Engine::processPlain (float* left, float* right, int numSamples) noexcept
{
    processWith<false> (left, right, numSamples);
}

template <bool isFast> void Engine::processWith (float* left, float* right, int numSamples) noexcept
{
    const Block b = setUpBlock();
    const int n = std::max (numSamples, 0);
    ensemble.skipsSilence = echo.skipsSilence = reverb.skipsSilence = cassette.skipsSilence =
        skipsSilence;

    // A lone voice is rendered in its Voice record; the vector render works on the lanes.
    Voice* const lone = isFast ? loneVoice (b) : nullptr;
    // The two sides then stay alike for the call: the same input into the same state.
    runsLeftFiltersOnly = isFast && rendersAlikeSidesOnce && areSidesAlike (b);
    if (isFast && lone == nullptr)
    {
        lanes.load (voices);
        lanesLive = true;
    }

    switch (b.filterType)
    {
    case 0:
        render<0, isFast> (left, right, n, b, lone);
        break;
    case 1:
        render<1, isFast> (left, right, n, b, lone);
        break;
    case 2:
        render<2, isFast> (left, right, n, b, lone);
        break;
    default:
        render<3, isFast> (left, right, n, b, lone);
        break;
    }

    if (lanesLive)
    {
        lanesLive = false;
        lanes.store (voices);
    }
    if (runsLeftFiltersOnly)
    {
        // Only the left filters ran; the right ones would have come to the same numbers.
        for (Voice& v : voices)
        {
            std::copy_n (v.svf[0], 2, v.svf[1]);
            std::copy_n (v.svf[2], 2, v.svf[3]);
        }
    }

    using Maths = std::conditional_t<isFast, quillhaven::FastMaths, quillhaven::PlainMaths>;
    if (n > 0)
        processEffects<Maths> (left, right, n);
    outputStage (left, right, n);
}

bool Engine::isArpAsleep() const noexcept
{
    // Off (or without notes), with nothing left to let go of.
    return (! (params[param::arp] >= 0.5f) || arpNotes.empty()) && arpNote < 0 && arpClock == -1.0f
           && arpStep == -1;
}

bool Engine::areSidesAlike (const Block& b) const noexcept
{
    const auto same = [] (const float* x, const float* y, size_t count)
    { return std::memcmp (x, y, count * sizeof (float)) == 0; };
    if (! (b.numCopies == 1 && same (&b.gainLeft[0], &b.gainRight[0], 1)))
        return false;
    for (const Voice& v : voices)
        if (! (same (v.svf[0], v.svf[1], 2) && same (v.svf[2], v.svf[3], 2)))
            return false;
    return true;
}

Voice* Engine::loneVoice (const Block& b) noexcept
{
    if (! rendersLoneVoiceAlone || ! isArpAsleep())
        return nullptr;
    Voice* lone = nullptr;
    for (int i = 0; i < b.voicesToVisit; ++i)
    {
        if (! voices[i].active)
            continue;
        if (lone != nullptr)
            return nullptr;
        lone = &voices[i];
    }
    return lone;
}

template <int filterType, bool isFast>
void Engine::render (
    float* left, float* right, int numSamples, const Block& b, Voice* lone) noexcept
{
    // One LFO for the whole engine, free running; only its depth is per voice.
    const auto stepLfo = [this, &b]
    {
        advanceLfoPhase (lfoPhase, b.lfoInc);

        float raw;
        switch (b.lfoShape)
        {
        case 0:
            raw = std::sin (twoPi * lfoPhase);
            break;
        case 1:
            raw = 1.0f - 4.0f * std::abs (lfoPhase - 0.5f);
            break;
        case 2:
            raw = 1.0f - 2.0f * lfoPhase;
            break;
        case 3:
            raw = lfoPhase < 0.5f ? 1.0f : -1.0f;
            break;
        default:
            raw = lfoHold;
            break;
        }
        // A smoothing of 1 multiplies by one, which changes no bit: leaving it out takes a
        // multiplication off the chain that runs from sample to sample.
        if (b.lfoSmoothing == 1.0f)
            lfoValue += raw - lfoValue;
        else
            lfoValue += (raw - lfoValue) * b.lfoSmoothing;
    };

    const auto filterFrame = [this]
    {
        const float k1 = 2.0f - 1.96f * smoothed.resonance;
        const float drive = smoothed.drive;
        return FilterFrame{ k1, 2.0f - 1.2f * smoothed.resonance, 0.5f * k1 + 0.5f,
                            0.5f * (1.0f + 5.0f * drive), 2.0f / (1.0f + 1.5f * drive) };
    };

    // A blown-up filter must not reach the effects' feedback loops: cut everything.
    const auto cutIfBlownUp = [this] (float& sumLeft, float& sumRight)
    {
        if (! std::isfinite (sumLeft) || ! std::isfinite (sumRight))
        {
            releaseVoices (true);
            sumLeft = sumRight = 0.0f;
        }
    };

    if constexpr (! isFast)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            arpTick();
            approach (smoothed, b.target, smoothCoef);
            stepLfo();
            const FilterFrame frame = filterFrame();

            float sumLeft = 0.0f, sumRight = 0.0f;
            for (int vi = 0; vi < b.voicesToVisit; ++vi)
                if (voices[vi].active)
                    renderVoice<filterType, quillhaven::PlainMaths> (voices[vi], b, frame, sumLeft,
                                                                     sumRight);
            cutIfBlownUp (sumLeft, sumRight);

            sampler.process (sumLeft, sumRight, b.crush);
            ensemble.process<quillhaven::PlainMaths> (sumLeft, sumRight, b.ensembleMode,
                                                      smoothed.ensemble, b.ensembleRate);
            left[i] = sumLeft;
            right[i] = sumRight;
        }
    }
    else
    {
        // Once every smoothed value sits on its target a step gives the same bits again, and
        // the filter frame made from them cannot change either.
        const bool isSettled = isAtTarget (smoothed, b.target);

        const bool arpSleeps = isArpAsleep();
        FilterFrame frame = filterFrame();

        // The voices of a chunk first, then the sampler and the ensemble over it, each in one
        // go: neither feeds anything back into the voices, so the order of work is all that
        // changes.
        constexpr int chunk = 64;
        float ensembleAmounts[chunk];

        // With no voice sounding and the arpeggiator asleep nothing can start one before the
        // call ends: the voice sum is zeros, and what runs on is the smoother and the LFO.
        const bool isVoiceless = skipsSilence && arpSleeps
                                 && std::none_of (std::begin (voices), std::end (voices),
                                                  [] (const Voice& v) { return v.active; });
        const bool isLfoSkipped = isVoiceless && skipSineLfo (numSamples, b);

        for (int start = 0; start < numSamples; start += chunk)
        {
            const int m = std::min (chunk, numSamples - start);
            if (isVoiceless)
            {
                for (int j = 0; j < m; ++j)
                {
                    if (! isSettled)
                        approach (smoothed, b.target, smoothCoef);
                    if (! isLfoSkipped)
                        stepLfo();
                    ensembleAmounts[j] = smoothed.ensemble;
                }
                std::fill (left + start, left + start + m, 0.0f);
                std::fill (right + start, right + start + m, 0.0f);
            }
            else if (lone == nullptr && arpSleeps && isSettled)
            {
                // Nothing the voices read moves but the LFO, which reads nothing of theirs: its
                // values go first, and the vectors take the chunk in one call.
                float lfoValues[chunk];
                for (int j = 0; j < m; ++j)
                {
                    stepLfo();
                    lfoValues[j] = lfoValue;
                    ensembleAmounts[j] = smoothed.ensemble;
                }
                renderLanes<filterType> (b, frame, lfoValues, m, left + start, right + start);
            }
            else
            {
                for (int j = 0; j < m; ++j)
                {
                    if (! arpSleeps)
                        arpTick();
                    if (! isSettled)
                    {
                        approach (smoothed, b.target, smoothCoef);
                        frame = filterFrame();
                    }
                    stepLfo();

                    if (lone == nullptr)
                    {
                        renderLanes<filterType> (b, frame, &lfoValue, 1, left + start + j,
                                                 right + start + j);
                    }
                    else
                    {
                        // One voice as one lane of a vector pays for all the others; on its own
                        // it takes the same steps with the same maths.
                        float sumLeft = 0.0f, sumRight = 0.0f;
                        if (lone->active && runsLeftFiltersOnly)
                            renderVoice<filterType, quillhaven::FastMaths, true> (
                                *lone, b, frame, sumLeft, sumRight);
                        else if (lone->active)
                            renderVoice<filterType, quillhaven::FastMaths> (*lone, b, frame,
                                                                            sumLeft, sumRight);
                        cutIfBlownUp (sumLeft, sumRight);
                        left[start + j] = sumLeft;
                        right[start + j] = sumRight;
                    }
                    ensembleAmounts[j] = smoothed.ensemble;
                }
            }

            if (skipsSilence && sampler.heldLeft == 0.0f && sampler.heldRight == 0.0f
                && quillhaven::isAllZero (left + start, (size_t) m)
                && quillhaven::isAllZero (right + start, (size_t) m))
                sampler.advanceSilence (m, b.crush);
            else
                for (int i = start; i < start + m; ++i)
                    sampler.process (left[i], right[i], b.crush);
            ensemble.processBlock<quillhaven::FastMaths> (
                left + start, right + start, m, b.ensembleMode, ensembleAmounts, b.ensembleRate);
        }
    }
}

inline void Engine::advanceLfoPhase (float& phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
    {
        phase -= std::floor (phase);
        lfoHold = nextBipolar (rng);
    }
}

bool Engine::skipSineLfo (int numSamples, const Block& b) noexcept
{
    /*  With no voice to read it, the sine LFO's value matters only where the call ends. Each step
        sets value = value + (raw - value); when the two differ by less than half of raw, the
        difference is exact (Sterbenz) and so is the sum: the step lands on raw itself, whatever
        the value was. And from any value within +-2, one step leaves it within 3e-7 of raw (one
        rounding of the difference, one of the sum). So if the last raw value is
        comfortably more than twice its distance from the one before, the last step gives it
        exactly, and only the phase (with its sample-and-hold draws) has to run through the call.
        Where that is not sure, everything goes back and the caller steps the LFO in full. */
    if (b.lfoShape != 0 || b.lfoSmoothing != 1.0f || numSamples < 2
        || ! (std::abs (lfoValue) <= 2.0f))
        return false;

    const float startPhase = lfoPhase, startHold = lfoHold;
    const std::uint32_t startRng = rng;
    float phase = lfoPhase;
    int wraps = 0;
    if (quillhaven::advancePhase (phase, b.lfoInc, numSamples - 1, wraps))
        for (int i = 0; i < wraps; ++i)
            lfoHold = nextBipolar (rng);
    else
        for (int i = 0; i < numSamples - 1; ++i)
            advanceLfoPhase (phase, b.lfoInc);
    const float previous = phase;
    advanceLfoPhase (phase, b.lfoInc);

    const float last = std::sin (twoPi * phase);
    const float beforeLast = std::sin (twoPi * previous);
    if (std::abs (beforeLast - last) + 1.0e-6f <= 0.25f * std::abs (last))
    {
        lfoPhase = phase;
        lfoValue = last;
        return true;
    }
    lfoPhase = startPhase;
    lfoHold = startHold;
    rng = startRng;
    return false;
}

template <int filterType, class Maths, bool leftOnly>
void Engine::renderVoice (
    Voice& v, const Block& b, const FilterFrame& frame, float& sumLeft, float& sumRight) noexcept
{
    // With FastMaths this stands in for the voice's lane, caches included.
    constexpr bool isLane = std::is_same_v<Maths, quillhaven::FastMaths>;

    v.pitch = v.targetPitch + (v.pitch - v.targetPitch) * b.glideCoef;

    if (v.lfoFade < 1.0f)
        v.lfoFade = std::min (v.lfoFade + b.fadeInc, 1.0f);

    // Slow random wander, a new goal every 0.35 s, approached over about 0.3 s.
    const int countdown = v.driftCountdown;
    v.driftCountdown = countdown - 1;
    if (countdown < 2)
    {
        v.driftCountdown = b.driftPeriod;
        v.driftTarget = nextBipolar (v.rng);
    }
    v.drift += (v.driftTarget - v.drift) * b.driftStep;

    const float lfoAmount = v.lfoFade * lfoValue;
    float voicePitch =
        v.pitch + smoothed.bend + lfoAmount * b.vibratoDepth + v.drift * b.driftDepth;
    if (b.hasExpression)
    {
        v.expressionBend += (v.bendTarget - v.expressionBend) * smoothCoef;
        v.expressionOctaves += (v.octavesTarget - v.expressionOctaves) * smoothCoef;
        voicePitch += v.expressionBend;
    }

    // Increments before the unison detune, in cycles per sample.
    const float exponent1 = (voicePitch + b.offset1 - 69.0f) / 12.0f;
    const float exponent2 = (voicePitch + b.offset2 - 69.0f) / 12.0f;
    float power1, power2;
    if constexpr (isLane)
    {
        // A held note's pitch stays on the same float for samples at a time.
        auto& cache = loneCache;
        if (! (exponent1 == cache.exponent1 && exponent2 == cache.exponent2))
        {
            cache.exponent1 = exponent1;
            cache.exponent2 = exponent2;
            cache.power1 = std::exp2 (exponent1);
            cache.power2 = std::exp2 (exponent2);
        }
        power1 = cache.power1;
        power2 = cache.power2;
    }
    else
    {
        power1 = std::exp2 (exponent1);
        power2 = std::exp2 (exponent2);
    }
    const float base1 = 440.0f * power1 * b.inverseSampleRate;
    const float base2 = 440.0f * power2 * b.inverseSampleRate;

    const float shapeMod = (0.5f * lfoAmount + 0.5f) * b.shapeModDepth;
    const float shape1 = clampSafe (b.shape1 + shapeMod, 0.0f, 1.0f);
    const float shape2 = clampSafe (b.shape2 + shapeMod, 0.0f, 1.0f);
    const float auxRatio1 = 1.41f + 2.3f * shape1;
    const float auxRatio2 = 1.41f + 2.3f * shape2;

    const float level1 = smoothed.level1, level2 = smoothed.level2, ring = smoothed.ring;
    const bool isPhaseModulated = smoothed.fm > 0.0005f;
    const float fmDepth = smoothed.fm * 0.9f;

    float oscLeft = 0.0f, oscRight = 0.0f;
    for (int k = 0; k < b.numCopies; ++k)
    {
        const float inc1 = capIncrement (base1 * b.ratio[k]);
        const float inc2 = capIncrement (base2 * b.inverseRatio[k]);

        float phase1 = v.phase1[k] + inc1;
        float phase2 = v.phase2[k] + inc2;
        if (phase1 >= 1.0f)
        {
            phase1 -= 1.0f;
            // Hard sync restarts oscillator 2 where it would be had it restarted exactly at
            // oscillator 1's wrap, between samples: the sync sweep stays free of jitter.
            if (b.syncOn)
                phase2 = inc2 / inc1 * phase1;
        }
        phase2 = wrap01<Maths> (phase2);
        v.phase1[k] = phase1;
        v.phase2[k] = phase2;

        const float aux1 = wrap01<Maths> (v.aux1[k] + inc1 * auxRatio1);
        const float aux2 = wrap01<Maths> (v.aux2[k] + inc2 * auxRatio2);
        v.aux1[k] = aux1;
        v.aux2[k] = aux2;

        const float o2 = waveform<Maths> (b.wave2, phase2, inc2, shape2, aux2);
        // Phase modulation reads oscillator 1 at an offset; its own phase runs on untouched.
        const float readPhase = isPhaseModulated ? wrap01<Maths> (phase1 + fmDepth * o2) : phase1;
        const float o1 = waveform<Maths> (b.wave1, readPhase, inc1, shape1, aux1);

        const float mix = o1 * level1 + o2 * level2 + o1 * o2 * ring;
        oscLeft += mix * b.gainLeft[k];
        oscRight += mix * b.gainRight[k];
    }

    // Sub square an octave under oscillator 1, band-limited at both edges.
    const float subInc = capIncrement (0.5f * base1);
    float subPhase = v.subPhase + subInc;
    if (subPhase >= 1.0f)
        subPhase -= 1.0f;
    v.subPhase = subPhase;
    const float fallPhase = subPhase < 0.5f ? subPhase + 0.5f : subPhase - 0.5f;
    const float square = (subPhase < 0.5f ? 1.0f : -1.0f) + polyBlep (subPhase, subInc)
                         - polyBlep (fallPhase, subInc);
    const float subAndNoise = square * smoothed.sub + nextBipolar (v.rng) * smoothed.noise * 0.7f;

    const float filterLevel = v.filterEnv.step();
    const float ampLevel = v.ampEnv.step();

    // Key tracking follows the played pitch only: bend and vibrato do not move the filter.
    float octaves = smoothed.cutoffLog2 + b.envOctaves * filterLevel
                    + (v.pitch - 60.0f) * b.keyOctaves + (v.velocity - 0.7f) * b.velOctaves
                    + b.lfoOctaves * lfoAmount;
    if (b.hasExpression)
        octaves += v.expressionOctaves;
    const auto coefficientsOf = [&] (bool withSecondStage)
    {
        const float cutoffHz = clampSafe (Maths::exp2 (octaves), 16.0f, b.maxCutoffHz);
        const float g = Maths::tan (cutoffHz * b.piOverSampleRate);
        FilterCoefficients f;
        f.a1 = 1.0f / (1.0f + g * (g + frame.k1));
        f.a2 = g * f.a1;
        f.a3 = g * f.a2;
        if (withSecondStage)
        {
            f.c1 = 1.0f / (1.0f + g * (g + frame.k2));
            f.c2 = g * f.c1;
            f.c3 = g * f.c2;
        }
        return f;
    };
    FilterCoefficients f;
    if constexpr (isLane)
    {
        // The envelopes and the LFO often hold still; the filter type may change between calls,
        // so both stages are kept whatever it is.
        auto& cache = loneCache;
        if (! (octaves == cache.octaves && frame.k1 == cache.k1 && frame.k2 == cache.k2))
        {
            cache.filter = coefficientsOf (true);
            cache.octaves = octaves;
            cache.k1 = frame.k1;
            cache.k2 = frame.k2;
        }
        f = cache.filter;
    }
    else
    {
        f = coefficientsOf (filterType == 0);
    }
    const float a1 = f.a1, a2 = f.a2, a3 = f.a3;
    const float c1 = f.c1, c2 = f.c2, c3 = f.c3;

    const float input[2] = { oscLeft + subAndNoise, oscRight + subAndNoise };
    float output[2];
    for (int ch = 0; ch < (leftOnly ? 1 : 2); ++ch)
    {
        // Unity for small signals at Drive 0, a soft limit at +-2; Drive adds gain into the
        // curve and takes some of it back after.
        const float u = frame.twicePost * softClip (frame.halfPre * input[ch]);

        float* s = v.svf[ch];
        const float d = u - s[1];
        const float band = a1 * s[0] + a2 * d;
        const float low = s[1] + a2 * s[0] + a3 * d;
        s[0] = 2.0f * band - s[0];
        s[1] = 2.0f * low - s[1];

        if constexpr (filterType == 0)
        {
            // A second, gentle stage makes the 24 dB slope without doubling the peak.
            float* s2 = v.svf[2 + ch];
            const float d2 = low - s2[1];
            const float band2 = c1 * s2[0] + c2 * d2;
            const float low2 = s2[1] + c2 * s2[0] + c3 * d2;
            s2[0] = 2.0f * band2 - s2[0];
            s2[1] = 2.0f * low2 - s2[1];
            output[ch] = low2;
        }
        else if constexpr (filterType == 1)
        {
            output[ch] = low;
        }
        else if constexpr (filterType == 2)
        {
            output[ch] = band * frame.bandGain;
        }
        else
        {
            output[ch] = u - frame.k1 * band - low;
        }
    }

    if constexpr (leftOnly)
        output[1] = output[0];

    const float gain = ampLevel * (1.0f - (1.0f - v.velocity) * b.ampVelocity) * b.voiceGain;
    sumLeft += output[0] * gain;
    sumRight += output[1] * gain;

    if (v.ampEnv.stage == Envelope::idle)
        v.silence();
}

template <class Maths>
void Engine::processEffects (float* left, float* right, int numSamples) noexcept
{
    using namespace param;

    const int echoMode = choice (dmode);
    quillhaven::echo::Params echoParams;
    echoParams.mode = echoMode == 0   ? quillhaven::echo::Mode::ANALOG
                      : echoMode == 1 ? quillhaven::echo::Mode::TAPE
                      : echoMode == 2 ? quillhaven::echo::Mode::DIGITAL
                                      : quillhaven::echo::Mode::PING;
    echoParams.timeMs = delayMs();
    echoParams.feedback = 0.95f * value (dfb);
    echoParams.tone = value (dtone);
    echoParams.wobble = echoMode == 0 ? 0.12f : echoMode == 1 ? 0.35f : 0.0f;
    echoParams.width = 1.0f;
    // Half mix keeps the dry at full level, so the Mix knob only adds repeats.
    echoParams.mix = 0.5f * value (dmix);
    echoParams.enabled = value (dmix) > 0.001f;
    echo.run<Maths> (left, right, numSamples, echoParams);

    const int reverbType = choice (rtype);
    const bool isGated = reverbType == 4;
    quillhaven::reverb::Params reverbParams;
    reverbParams.type = isGated ? 1 : reverbType;
    reverbParams.decay = isGated ? 2.8f : value (rdecay);
    reverbParams.preDelayMs = value (rpre);
    reverbParams.tone = value (rtone);
    reverbParams.modDepth = 0.35f;
    reverbParams.lowCutHz = 110.0f;
    reverbParams.width = 1.2f;
    reverbParams.mix = isGated ? 1.0f : 0.5f * value (rmix);
    reverbParams.outputDb = 0.0f;
    reverbParams.freeze = false;
    reverbParams.enabled = value (rmix) > 0.001f;

    if (isGated)
    {
        // A dense plate on a copy of the block, opened by the dry hits: the 80s drum room.
        gatedReverb.process<Maths> (left, right, numSamples, reverb, reverbParams, value (rdecay),
                                    value (rmix), sampleRate);
    }
    else
    {
        // The reverb's scratch buffers hold one announced block; hosts may send longer ones.
        const int chunk = std::max (reverb.workLength(), 1);
        for (int start = 0; start < numSamples; start += chunk)
            reverb.run<Maths> (left + start, right + start, std::min (chunk, numSamples - start),
                               reverbParams);
    }

    cassette.process<Maths> (left, right, numSamples, value (tape), rng);
}

void Engine::outputStage (float* left, float* right, int numSamples) noexcept
{
    using quillhaven::simd::Float4;

    // One gain for the whole call: the smoothed value reached at the end of the loop.
    const float gain = smoothed.gain;
    float peak = 0.0f;
    int i = 0;

    // softClip (0 x gain) is that same zero, sign and all, for any finite gain.
    if (skipsSilence && std::isfinite (gain) && gain >= 0.0f
        && quillhaven::isAllZero (left, (size_t) numSamples)
        && quillhaven::isAllZero (right, (size_t) numSamples))
    {
        meter = quillhaven::flushTiny (std::max (0.9f * meter, peak));
        return;
    }

    // Four samples at a time, the same clip; the peak follows max's rule of keeping its first
    // argument when the other is not a number, so a NaN never becomes the meter.
    Float4 peaks = 0.0f;
    for (; i + 4 <= numSamples; i += 4)
    {
        const Float4 l = softClip (Float4::load (left + i) * gain);
        const Float4 r = softClip (Float4::load (right + i) * gain);
        l.store (left + i);
        r.store (right + i);
        peaks = quillhaven::simd::max (
            quillhaven::simd::max (quillhaven::simd::abs (r), quillhaven::simd::abs (l)), peaks);
    }
    alignas (16) float lanePeaks[4];
    peaks.store (lanePeaks);
    for (const float p : lanePeaks)
        peak = std::max (peak, p);

    for (; i < numSamples; ++i)
    {
        left[i] = softClip (left[i] * gain);
        right[i] = softClip (right[i] * gain);
        peak = std::max (peak, std::max (std::abs (left[i]), std::abs (right[i])));
    }
    meter = quillhaven::flushTiny (std::max (0.9f * meter, peak));
}

} // namespace orvane
