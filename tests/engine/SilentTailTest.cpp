#include "EngineFixtures.h"
#include "common/ParamTable.h"
#include "support/FloatControl.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

/*  The processor flushes denormals to zero for each block, but the engine must not lean on it: a
    host may call in without, and a tail that decays through the denormal range costs many times
    the sound it replaces. A released chord through every effect with a memory ends in true zeros
    with the flush off, every line and state included. */

namespace
{
/** Flush-to-zero and denormals-are-zero off for the scope, whatever the test runner set. */
class DenormalsOn
{
public:
    DenormalsOn() noexcept : saved (support::readFloatControl())
    {
        support::writeFloatControl (saved & ~support::kFlushBits);
    }
    ~DenormalsOn() { support::writeFloatControl (saved); }
    DenormalsOn (const DenormalsOn&) = delete;
    DenormalsOn& operator= (const DenormalsOn&) = delete;

private:
    support::FloatControl saved;
};

void setParam (orvane::Engine& e, const char* id, float value)
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        if (std::strcmp (table[i].id, id) == 0)
            e.params[i] = value;
}

bool isDenormal (float x)
{
    return std::fpclassify (x) == FP_SUBNORMAL;
}

int countDenormals (const std::vector<float>& values)
{
    int count = 0;
    for (const float x : values)
        count += isDenormal (x) ? 1 : 0;
    return count;
}
} // namespace

TEST (SilentTail, AReleasedChordRingsOutIntoTrueZerosWithoutDenormals)
{
    const DenormalsOn denormalsOn;
    auto e = fixtures::makeEngine();
    setParam (*e, "ensmode", 3.0f); // PHASER: its all-pass memories ring down on their own
    setParam (*e, "ens", 0.6f);
    setParam (*e, "dmode", 1.0f); // TAPE
    setParam (*e, "dfb", 0.5f);
    setParam (*e, "dmix", 0.3f);
    setParam (*e, "rtype", 2.0f); // HALL
    setParam (*e, "rdecay", 2.0f);
    setParam (*e, "rmix", 0.4f);
    setParam (*e, "tape", 0.5f);

    for (const int note : { 48, 55, 60, 64, 67, 71 })
        e->voiceOn (note, 0.9f);
    fixtures::advance (*e, 48000);
    for (const int note : { 48, 55, 60, 64, 67, 71 })
        e->voiceOff (note);
    fixtures::advance (*e, 48000 * 40);

    const auto last = fixtures::render (*e, 4800);
    EXPECT_EQ (fixtures::peak (last.left), 0.0f);
    EXPECT_EQ (fixtures::peak (last.right), 0.0f);

    EXPECT_EQ (countDenormals (e->echo.lineL) + countDenormals (e->echo.lineR), 0);
    EXPECT_EQ (countDenormals (e->reverb.network), 0);
    EXPECT_EQ (countDenormals (e->reverb.preDelayL) + countDenormals (e->reverb.preDelayR), 0);
    EXPECT_EQ (countDenormals (e->cassette.lineLeft) + countDenormals (e->cassette.lineRight), 0);
    for (const float memory : e->ensemble.phaserStagesLeft)
        EXPECT_FALSE (isDenormal (memory));
    for (const float memory : e->reverb.damping)
        EXPECT_FALSE (isDenormal (memory));
    EXPECT_FALSE (isDenormal (e->cassette.toneLeft));
    EXPECT_FALSE (isDenormal (e->cassette.hissEnvelope));
    EXPECT_FALSE (isDenormal (e->echo.lowpassL));
    EXPECT_FALSE (isDenormal (e->meter));
}
