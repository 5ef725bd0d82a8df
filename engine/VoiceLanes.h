#pragma once

#include "engine/Voice.h"

#include <cstdint>

namespace orvane
{

/** The per-sample state of the twelve voices laid out one array per field, voice i at index i, so
    that the render takes a vector of voices per instruction. A working copy that is live only
   inside Engine::process: loaded from the Voice records when a call starts, written back when it
   ends, and written back and reloaded around every note event in between (the arpeggiator's and the
    non-finite guard's), so everything outside the render sees the Voice records only. */
struct VoiceLanes
{
    static constexpr int numVoices = 12;
    /** One lane per voice and four more, so that the widest path's sixteen lanes read and write
        within the arrays. The four extra lanes never sound. */
    static constexpr int size = 16;

    /** Takes up the voices that sound now (their states only: idle voices are never rendered,
        so their lanes are left as they are) and remembers which they were. */
    void load (const Voice* voices) noexcept;
    /** Writes back the voices the last load took up. */
    void store (Voice* voices) const noexcept;

    /** The working copy of one envelope. */
    struct EnvelopeLanes
    {
        float level[size]{};
        std::int32_t stage[size]{};
        float sustain[size]{}, attackCoef[size]{}, attackStep[size]{}, decayCoef[size]{},
            releaseCoef[size]{};
    };

    std::int32_t active[size]{}; ///< all bits set while the voice sounds
    int loaded = 0;              ///< bit i: voice i was taken up by the last load
    float pitch[size]{}, targetPitch[size]{}, velocity[size]{}, lfoFade[size]{};
    float drift[size]{}, driftTarget[size]{};
    std::int32_t driftCountdown[size]{};
    std::uint32_t rng[size]{};
    float phase1[Voice::maxCopies][size]{}, phase2[Voice::maxCopies][size]{};
    float aux1[Voice::maxCopies][size]{}, aux2[Voice::maxCopies][size]{};
    float subPhase[size]{};
    float expressionBend[size]{}, bendTarget[size]{}, expressionOctaves[size]{},
        octavesTarget[size]{};
    EnvelopeLanes ampEnv, filterEnv;
    float svf[4][2][size]{}; ///< as Voice::svf, lane-minor

    /** Forgets the cached filter coefficients and exponentials, so the next sample computes
        them afresh. */
    void clearCaches() noexcept;

    /** The filter coefficients of the last sample and what they were computed from. A held note
        with a still filter envelope keeps its cutoff for thousands of samples; recomputing the
        exponential and the tangent for the same octaves would give the same bits again. */
    float filterOctaves[size]{}, filterA[3][size]{}, filterC[3][size]{};
    float filterK1 = 0.0f, filterK2 = 0.0f;

    /** The oscillators' last exponentials and their arguments. The drift moves a held note's
        pitch by less than a float's step at that pitch for a dozen samples at a time, so most
        samples ask for the exponential they asked for last. */
    float exponent1[size]{}, exponent2[size]{}, power1[size]{}, power2[size]{};
};

} // namespace orvane
