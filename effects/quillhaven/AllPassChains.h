#pragma once

#include "effects/quillhaven/Dispatch.h"

namespace quillhaven::reverb
{

/** The longest stretch allPassChains takes in one call (samples). */
inline constexpr int kMaxChainBlock = 64;

/** The two springs' dispersion chains over a stretch of samples: each of the n samples (at most
    kMaxChainBlock) of `in0` passes through the 48 first-order all-passes whose memories are
    `memories0`, y = m - 0.62 v, m = v + 0.62 y, in series, and is replaced by what comes out of
    the last; the same for `in1` through `memories1`. Bit for bit the sample-by-sample chain. */
using AllPassChains = void (*) (float* memories0,
                                float* memories1,
                                float* in0,
                                float* in1,
                                int n) noexcept;

/** The chains built for `path`, which this machine must be able to run. */
AllPassChains allPassChainsFor (simd::Path path) noexcept;

/** One build of the chains per instruction set, each in a file compiled for that set. */
void allPassChainsBase (float*, float*, float*, float*, int) noexcept;
void allPassChainsAvx2 (float*, float*, float*, float*, int) noexcept;
void allPassChainsAvx512 (float*, float*, float*, float*, int) noexcept;

} // namespace quillhaven::reverb
