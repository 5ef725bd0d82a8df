/*
 * Copies the sounding voices from their records into one array per field, and back again. load()
 * notes in a bit mask which voices it took and store() walks that mask, so a store belongs after a
 * load from the same voice array. The cached exponentials and filter coefficients are outside this
 * round trip: neither call touches them, and clearCaches() is what invalidates them.
 */
#include "engine/VoiceLanes.h"

#include <algorithm>
#include <limits>

namespace orvane
{

namespace
{
void loadEnvelope (VoiceLanes::EnvelopeLanes& lanes, const Envelope& e, int i) noexcept
{
    lanes.level[i] = e.level;
    lanes.stage[i] = e.stage;
    lanes.sustain[i] = e.sustain;
    lanes.attackCoef[i] = e.attackCoef;
    lanes.attackStep[i] = e.attackStep;
    lanes.decayCoef[i] = e.decayCoef;
    lanes.releaseCoef[i] = e.releaseCoef;
}
} // namespace

void VoiceLanes::load (const Voice* voices) noexcept
{
    loaded = 0;
    for (int i = 0; i < numVoices; ++i)
    {
        const Voice& v = voices[i];
        // Written before the skip, for idle voices too, so that a voice which has stopped since
        // the last load does not keep its old mask.
        active[i] = v.active ? -1 : 0;
        if (! v.active)
            continue;
        loaded |= 1 << i;
        pitch[i] = v.pitch;
        targetPitch[i] = v.targetPitch;
        velocity[i] = v.velocity;
        lfoFade[i] = v.lfoFade;
        drift[i] = v.drift;
        driftTarget[i] = v.driftTarget;
        driftCountdown[i] = v.driftCountdown;
        rng[i] = v.rng;
        for (int k = 0; k < Voice::maxCopies; ++k)
        {
            phase1[k][i] = v.phase1[k];
            phase2[k][i] = v.phase2[k];
            aux1[k][i] = v.aux1[k];
            aux2[k][i] = v.aux2[k];
        }
        subPhase[i] = v.subPhase;
        expressionBend[i] = v.expressionBend;
        bendTarget[i] = v.bendTarget;
        expressionOctaves[i] = v.expressionOctaves;
        octavesTarget[i] = v.octavesTarget;
        loadEnvelope (ampEnv, v.ampEnv, i);
        loadEnvelope (filterEnv, v.filterEnv, i);
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                svf[s][c][i] = v.svf[s][c];
    }
}

// Only the keys are overwritten. The results stored beside them can stay, since a NaN key matches
// no argument.
void VoiceLanes::clearCaches() noexcept
{
    // NaN compares unequal to everything, itself included.
    for (float* keys : { filterOctaves, exponent1, exponent2 })
        std::fill (keys, keys + size, std::numeric_limits<float>::quiet_NaN());
}

void VoiceLanes::store (Voice* voices) const noexcept
{
    // Only what the render changes goes back; the coefficients and sustain levels are the
    // records' own.
    for (int bits = loaded; bits != 0; bits &= bits - 1)
    {
        // With voices 1 and 3 loaded the mask is 10: this gives 1, then 10 & 9 leaves 8, which
        // gives 3, and 8 & 7 ends the loop. The loop test also keeps zero away from __builtin_ctz,
        // whose result is undefined there.
        const int i = __builtin_ctz (bits);
        Voice& v = voices[i];
        v.pitch = pitch[i];
        v.lfoFade = lfoFade[i];
        v.drift = drift[i];
        v.driftTarget = driftTarget[i];
        v.driftCountdown = driftCountdown[i];
        v.rng = rng[i];
        for (int k = 0; k < Voice::maxCopies; ++k)
        {
            v.phase1[k] = phase1[k][i];
            v.phase2[k] = phase2[k][i];
            v.aux1[k] = aux1[k][i];
            v.aux2[k] = aux2[k][i];
        }
        v.subPhase = subPhase[i];
        v.expressionBend = expressionBend[i];
        v.expressionOctaves = expressionOctaves[i];
        v.ampEnv.level = ampEnv.level[i];
        v.ampEnv.stage = ampEnv.stage[i];
        v.filterEnv.level = filterEnv.level[i];
        v.filterEnv.stage = filterEnv.stage[i];
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                v.svf[s][c] = svf[s][c][i];
    }
}

} // namespace orvane
