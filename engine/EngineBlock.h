#pragma once

#include "effects/quillhaven/Dispatch.h"
#include "engine/Engine.h"

/*  The engine's per-call and per-sample constants, shared by the two files of its render: the
    plain per-sample form in Engine.cpp and the four-lane form in LaneRender.cpp. */

namespace orvane
{

/** Everything constant over one call of process. */
struct Engine::Block
{
    Smoothed target;

    float glideCoef;

    int numCopies;
    float ratio[Voice::maxCopies], inverseRatio[Voice::maxCopies];
    float gainLeft[Voice::maxCopies], gainRight[Voice::maxCopies]; // pan law times unison gain

    int wave1, wave2;
    float offset1, offset2; // semitones
    bool syncOn;
    float shape1, shape2, shapeModDepth;

    int lfoShape;
    float lfoInc, lfoSmoothing, fadeInc;
    float vibratoDepth; // semitones at full LFO
    float driftDepth, driftStep;
    int driftPeriod;

    float envOctaves, keyOctaves, velOctaves, lfoOctaves;
    float maxCutoffHz, piOverSampleRate, inverseSampleRate;

    float ampVelocity, voiceGain;
    int voicesToVisit;
    // Asked once per call rather than per sample: the voice render's instruction set, the guarded
    // wavetables it reads and whether its exponentials may take vectors (isExp2Fused).
    quillhaven::simd::Path lanePath;
    const float* wavetables;
    bool isExp2Fused;
    bool hasExpression; // a sounding voice follows an MPE channel
    int filterType;

    float crush, ensembleRate;
    int ensembleMode;
};

/** Per-sample filter coefficients shared by all voices. */
struct Engine::FilterFrame
{
    float k1, k2, bandGain, halfPre, twicePost;
};

} // namespace orvane
