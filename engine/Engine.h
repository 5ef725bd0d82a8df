#pragma once

#include "common/ParamTable.h"
#include "effects/Cassette.h"
#include "effects/Ensemble.h"
#include "effects/GatedReverb.h"
#include "effects/Sampler.h"
#include "effects/quillhaven/Echo.h"
#include "effects/quillhaven/Reverb.h"
#include "engine/Tuning.h"
#include "engine/Voice.h"
#include "engine/VoiceLanes.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace orvane
{

/** The synthesizer proper: twelve voices, the note logic of POLY, MONO and LEGATO, the parameter
    smoother, the global LFO, the arpeggiator and the render loop that feeds the effects chain.

    Touched only from the audio thread. The processor writes the public fields it owns (params,
    sustain, bpm, the wheels, the arpeggiator's note list) between calls, never during one.
    Nothing here allocates after prepare, and no parameter value, however wrong, can make it
    crash, index out of bounds or stay stuck on NaN. */
struct Engine
{
    static constexpr int numVoices = 12;

    /** The twelve smoothed values, each following its target with a 4 ms one-pole. */
    struct Smoothed
    {
        float cutoffLog2 = 11.0f; ///< log2 of the cutoff in Hz
        float resonance = 0.0f;   ///< 0..1
        float level1 = 0.0f, level2 = 0.0f, sub = 0.0f, noise = 0.0f, ring = 0.0f, fm = 0.0f;
        float gain = 0.0f;     ///< linear output gain
        float ensemble = 0.0f; ///< ensemble amount 0..1
        float drive = 0.0f;    ///< 0..1
        float bend = 0.0f;     ///< semitones
    };

    Engine();

    /** Before any rendering, with the host's rate in Hz and its announced maximum block size.
        Resets the voices, sizes every effect buffer and builds the shared wavetables. */
    void prepare (float sampleRate, int maxBlock);

    /** Renders numSamples (0 allowed) into both buffers, overwriting them. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** process in its plain per-sample form: one voice at a time and the C library's maths
        throughout. The plug-in never calls it; it is the reference the tests hold process to,
        which must agree with it to float rounding. */
    void processPlain (float* left, float* right, int numSamples) noexcept;

    /** Note 0..127, velocity 0..1. May cut all voices first if the Mode parameter changed.
        channel 0..15: an MPE member channel whose expression the note follows; -1 for none. */
    void voiceOn (int note, float velocity, int channel = -1) noexcept;
    /** channel -1 releases the note on every channel; 0..15 only the note of that channel. */
    void voiceOff (int note, int channel = -1) noexcept;

    /** false: release everything (all notes off); true: silence everything at once. */
    void releaseVoices (bool hard) noexcept;

    /** A key pressed, velocity 0..1: played at once, or added to the arpeggiator's list when
        it is on (a new chord replaces a latched one). */
    void keyOn (int note, float velocity, int channel = -1) noexcept;
    /** A key let go: its voice released, and its note taken off the list unless latched. */
    void keyOff (int note, int channel = -1) noexcept;
    /** Controllers 123 (hard false) and 120 (hard true): forgets every held key and the
        arpeggiator's list, lets go of its note, then releaseVoices (hard). */
    void allNotesOff (bool hard) noexcept;

    /** LFO rate in Hz: the Rate knob, or the Sync note value at the current tempo. */
    float lfoRateHz() const noexcept;

    /** Echo time in ms: the Time knob, or the Sync note value at the current tempo (<= 2400). */
    float delayMs() const noexcept;

    /** LFO rate in Hz of LFO Sync item `sync` (1/1 .. 1/8D, 1..8; above 8 as 8) at `bpm`. */
    static float syncedLfoRateHz (int sync, float bpm) noexcept;

    /** Echo time in ms of Delay Sync item `sync` (1/4 .. 1/2, 1..7; above 7 as 7) at `bpm`,
        capped at 2400 ms. */
    static float syncedDelayMs (int sync, float bpm) noexcept;

    /** One sample of the arpeggiator; run at the start of every rendered sample. */
    void arpTick() noexcept;

    //==============================================================================================
    float params[numParams]{}; ///< raw values in parameter-table row order, each in its unit
    Voice voices[numVoices];
    static_assert (numVoices == VoiceLanes::numVoices);

    std::vector<int> heldNotes; ///< MONO/LEGATO key stack, most recent last
    int lastNote = -1;          ///< last note started or returned to; source of a POLY glide
    int mode = 0;               ///< voice mode in force: 0 POLY, 1 MONO, 2 LEGATO
    std::uint64_t noteCounter = 0;
    bool sustain = false;       ///< pedal down
    bool resetSmoothing = true; ///< the next process starts the smoothed values at their targets

    float sampleRate = 48000.0f;
    float smoothCoef = 0.01f;
    float bpm = 120.0f;
    float pitchBend = 0.0f; ///< -1 .. 8191/8192
    float modWheel = 0.0f;  ///< 0..1

    Smoothed smoothed;

    /** Tuned pitch of every key (NaN: the key plays nothing) and the arpeggiator's octave in
        keys. Standard tuning unless the processor hands in a scale between calls; voices already
        sounding keep their pitch until their next note. */
    KeyPitches keyPitches = KeyPitches::standard();

    /** MPE: what each MIDI channel's own controllers say, written by the processor. A voice
        started on a member channel follows its channel's values; with MPE off none does. */
    struct ChannelExpression
    {
        float bendSemitones = 0.0f; ///< the channel's pitch bend times its bend range
        float pressure = 0.0f;      ///< channel pressure 0..1
        float slide = 0.0f;         ///< controller 74 about its centre, -1..1
    };
    ChannelExpression channelExpression[16];
    float pressureSemitones = 24.0f; ///< cutoff rise at full pressure
    float slideSemitones = 24.0f;    ///< cutoff shift at either end of the slide
    std::int8_t keyChannel[128]{};   ///< channel of each key's last note, for MONO's fallback

    float lfoPhase = 0.0f, lfoValue = 0.0f, lfoHold = 0.0f;
    std::uint32_t rng = 2654435769u; ///< shared by the LFO's S&H, arp RAND and the cassette

    float meter = 0.0f; ///< decaying peak of the final output

    /** true: the sampler and the effects, once at rest, move only their clocks on through
        silence instead of computing it, with the same result sample for sample. false: the full
        computation always (the tests hold the two against each other). */
    bool skipsSilence = true;
    /** true: a block with one voice to play (and an arpeggiator that cannot start another) renders
        it on its own instead of as one lane of a vector, with the same result bit for bit.
        false: the vector render always (the tests hold the two against each other). */
    bool rendersLoneVoiceAlone = true;
    /** true: where both sides of every voice are alike to the bit (one centred unison copy), a
        call runs the left side's filters only and hands the right side the same numbers. false:
        both sides always (the tests hold the two against each other). */
    bool rendersAlikeSidesOnce = true;

    // Arpeggiator: the processor fills arpNotes, keyDown, keysHeld and arpVelocity.
    std::vector<int> arpNotes, arpSorted, arpPattern;
    std::uint8_t keyDown[128]{};
    int arpNote = -1; ///< the note the arpeggiator is sounding
    int arpStep = -1; ///< position of the last step, -1 = from the start
    int keysHeld = 0;
    float arpClock = -1.0f; ///< samples into the current step, -1 = idle
    float arpVelocity = 0.8f;

    // The effects chain, in the order the sound passes it.
    Sampler sampler;
    Ensemble ensemble;
    quillhaven::echo::Engine echo;
    quillhaven::reverb::Engine reverb;
    GatedReverb gatedReverb;
    Cassette cassette;

private:
    struct Block;
    struct FilterFrame;
    /** A voice's two filter stages: a for the first, c for the second (24 dB only). */
    struct FilterCoefficients
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
    };

    /** Around anything that reads or writes the Voice records while a fast render is under way
        (a note event from the arpeggiator, the non-finite guard): the lanes go back into the
        records first and are taken up again after. Nested syncs do nothing. */
    struct LaneSync
    {
        explicit LaneSync (Engine& engine) noexcept;
        ~LaneSync();
        LaneSync (const LaneSync&) = delete;
        LaneSync& operator= (const LaneSync&) = delete;

        Engine& engine;
        const bool wasLive;
    };

    Block setUpBlock() noexcept;
    template <bool isFast> void processWith (float* left, float* right, int numSamples) noexcept;
    /** Whether the arpeggiator has nothing to do in a tick but rewrite the values it has, which
        nothing inside a call can change: only the processor fills its list, between calls. */
    bool isArpAsleep() const noexcept;
    /** The one voice a fast call has to render, where there is exactly one and nothing inside
        the call can start another; nullptr otherwise. */
    Voice* loneVoice (const Block& b) noexcept;
    template <int filterType, bool isFast>
    void render (float* left, float* right, int numSamples, const Block& b, Voice* lone) noexcept;
    /** One step of an LFO phase: a wrap draws the next sample-and-hold value. */
    void advanceLfoPhase (float& phase, float increment) noexcept;
    /** In a call without voices: moves the sine LFO through numSamples and sets the value its
        last step gives, without the sines in between; false (and nothing moved) where that
        value is not certain, and the LFO is then stepped in full. */
    bool skipSineLfo (int numSamples, const Block& b) noexcept;
    /** `count` samples of every sounding voice, on the instruction set the block chose, the
        LFO at lfoValues[i] in sample i; each sample's sum (cut to 0 if it is not finite) goes to
        left[i] and right[i]. The smoothed values and the filter frame must hold still over the
        samples, and nothing in them may start a voice. */
    template <int filterType>
    void renderLanes (const Block& b,
                      const FilterFrame& frame,
                      const float* lfoValues,
                      int count,
                      float* left,
                      float* right) noexcept;
    /** renderLanes on the instruction set `Arch` (an xsimd architecture), a vector of voices
        at a time; each set's file compiles its own. */
    template <class Arch, int filterType>
    void renderLanesOn (const Block& b,
                        const FilterFrame& frame,
                        const float* lfoValues,
                        int count,
                        float* left,
                        float* right) noexcept;
    /** One sample of one voice. With PlainMaths this is the reference render; with FastMaths it
        is what the vector render computes for the voice's lane. leftOnly runs only the left
        side's filters and gives the right side their output (see runsLeftFiltersOnly). */
    template <int filterType, class Maths, bool leftOnly = false>
    void renderVoice (Voice& v,
                      const Block& b,
                      const FilterFrame& frame,
                      float& sumLeft,
                      float& sumRight) noexcept;
    /** One unison copy, as loud on both sides, and every voice's filters in the same state on
        both sides to the bit: a call would compute the left side's numbers again for the right. */
    bool areSidesAlike (const Block& b) const noexcept;
    template <class Maths> void processEffects (float* left, float* right, int numSamples) noexcept;
    void outputStage (float* left, float* right, int numSamples) noexcept;

    int pickPolyVoice (int note, int channel) const noexcept;
    /** Points a voice at a channel's expression (or none) and puts it there at once: a new note
        carries nothing over from the voice's previous one. */
    void startExpression (Voice& v, int channel) const noexcept;
    /** The tuned pitch of a key, or `fallback` for a key outside 0..127 or without a pitch. */
    float pitchOfKey (int note, float fallback) const noexcept;

    /** A continuous parameter inside its row's range; NaN falls back to the row's default. */
    float value (int row) const noexcept;
    /** A choice parameter truncated like a cast, without a cast's undefined behaviour on NaN or
        huge values. Callers apply their own clamps and default branches. */
    int choice (int row) const noexcept;
    /** The tempo in a usable window, 120 when it is not a number. */
    float tempo() const noexcept;

    const ParamInfo* table = nullptr;

    VoiceLanes lanes; ///< the voices' working copy during a fast render

    /** What the vector render keeps per lane between samples, for a voice rendered alone: its
        last exponentials and filter coefficients, which the next sample takes again where their
        arguments have not moved. Keyed by those arguments, so one set serves whichever voice is
        alone; NaN keys (equal to nothing) until the first sample. */
    struct LoneCache
    {
        static constexpr float none = std::numeric_limits<float>::quiet_NaN();
        float exponent1 = none, exponent2 = none, power1 = 0.0f, power2 = 0.0f;
        float octaves = none, k1 = none, k2 = none;
        FilterCoefficients filter;
    };
    LoneCache loneCache;
    bool lanesLive = false; ///< lanes hold the current state, the records may be stale
    /** For this call: the voices' sides are alike (areSidesAlike) and only the left runs. */
    bool runsLeftFiltersOnly = false;
};

} // namespace orvane
