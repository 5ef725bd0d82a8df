#pragma once

#include "engine/Envelope.h"

#include <cstdint>

namespace orvane
{

/** One of the engine's twelve voices: a plain record reused for ever, never created or destroyed
    while the engine lives. Phases run freely across notes; only the envelopes restart. */
struct Voice
{
    static constexpr int maxCopies = 4; ///< unison copies per oscillator

    bool active = false;    ///< sounding, so rendered
    bool gate = false;      ///< its key is held
    bool sustained = false; ///< released while the sustain pedal was down
    int note = -1;          ///< MIDI note
    float velocity = 1.0f;  ///< 0..1
    float pitch = 60.0f;    ///< semitones on the MIDI scale, gliding toward targetPitch
    float targetPitch = 60.0f;
    float lfoFade = 1.0f;  ///< 0..1: how much of the LFO this voice gets yet
    std::uint64_t age = 0; ///< note counter at its last POLY start; smaller is older

    /** MPE: the member channel 0..15 whose expression this voice follows, -1 for none. The
        expression moves toward its targets at the wheel's 4 ms; a new note sets it at once. */
    int channel = -1;
    float expressionBend = 0.0f, bendTarget = 0.0f;         ///< semitones
    float expressionOctaves = 0.0f, octavesTarget = 0.0f;   ///< cutoff offset in octaves

    /** Phases in cycles 0..1, one per unison copy; aux drives METAL's inner modulator. */
    float phase1[maxCopies]{}, phase2[maxCopies]{}, aux1[maxCopies]{}, aux2[maxCopies]{};
    float subPhase = 0.0f;

    float drift = 0.0f, driftTarget = 0.0f; ///< -1..1
    int driftCountdown = 0;                 ///< samples until the next drift target

    Envelope ampEnv, filterEnv;

    /** Filter integrator states (ic1, ic2): stage 1 left, stage 1 right, stage 2 left, right. */
    float svf[4][2]{};

    std::uint32_t rng = 12630u; ///< its own random sequence: start phases, drift, noise

    /** Both envelopes into attack. */
    void startEnvelopes() noexcept
    {
        ampEnv.start();
        filterEnv.start();
    }

    /** Key up: into release, or held on by the pedal. */
    void releaseKey (bool pedalDown) noexcept
    {
        gate = false;
        if (pedalDown)
        {
            sustained = true;
            return;
        }
        ampEnv.startRelease();
        filterEnv.startRelease();
    }

    void clearFilter() noexcept
    {
        for (auto& pair : svf)
            pair[0] = pair[1] = 0.0f;
    }

    /** Back to idle at once: nothing left ringing for the next note to pick up. */
    void silence() noexcept
    {
        active = gate = sustained = false;
        ampEnv.kill();
        filterEnv.kill();
        clearFilter();
    }
};

} // namespace orvane
