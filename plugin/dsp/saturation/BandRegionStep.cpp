/*
 * Filters stereo frames through two parallel paths, one section alone and two sections in series,
 * and crossfades their outputs by the design's blend. The single-frame step does this directly,
 * while the block functions pick an AVX-512, AVX2 or baseline routine at each call. Filter memory
 * stays in the caller's state, one per block and design.
 */
#include "BandRegionStep.h"

#include "CpuFeatures.h"
#include "TptSteps.h"

#include <emmintrin.h>

StereoPair svfProcessStereo (StereoPair x, BandRegionState& state, const BandRegionFilter& design) noexcept
{
    const double in[2] = { x.left, x.right };
    double out[2];
    const auto w = design.blend;

    for (int c = 0; c < 2; ++c)
    {
        auto& s0 = state.sections[0][c];
        auto& s1 = state.sections[1][c];
        auto& s2 = state.sections[2][c];

        // All three sections step even when the blend uses one path, so the other path's state
        // keeps following the input and is current when the blend changes.
        const auto bandPass = tptsteps::sectionStep (design.bandPassSection, in[c], s0[0], s0[1]);
        const auto highPassed = tptsteps::sectionStep (design.highPassSection, in[c], s1[0], s1[1]);
        const auto cascade =
            tptsteps::sectionStep (design.lowPassSection, highPassed, s2[0], s2[1]) * design.normalisation;

        // At exactly 0 or 1 the unused path is left out, so a NaN there cannot spread through a
        // zero weight. A blend of 0.25 gives 0.75 bandPass + 0.25 cascade.
        if (w == 0.0)
            out[c] = bandPass;
        else if (w == 1.0)
            out[c] = cascade;
        else
            out[c] = (1.0 - w) * bandPass + w * cascade;
    }

    return { out[0], out[1] };
}

namespace
{
#include "BandRegionBlock.inl"
} // namespace

void svfProcessBlock (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                      const BandRegionFilter& design) noexcept
{
    // Widest first: a CPU with AVX-512 normally passes the AVX2 test too.
    if (hasAvx512())
        svfProcessBlockAvx512 (in, out, count, state, design);
    else if (hasAvx2Fma())
        svfProcessBlockAvx2 (in, out, count, state, design);
    else
        regionBlock (in, out, count, state, design);
}

void svfProcessBlockPair (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                          BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept
{
    if (hasAvx512())
    {
        svfProcessBlockPairAvx512 (a, stateA, designA, b, stateB, designB, count);
        return;
    }
    if (hasAvx2Fma())
    {
        svfProcessBlockPairAvx2 (a, stateA, designA, b, stateB, designB, count);
        return;
    }
    regionBlock (a, a, count, stateA, designA);
    regionBlock (b, b, count, stateB, designB);
}

void svfProcessBlockQuad (StereoPair* const* blocks, BandRegionState* const* states,
                          const BandRegionFilter* const* designs, int count) noexcept
{
    if (hasAvx512())
    {
        svfProcessBlockQuadAvx512 (blocks, states, designs, count);
        return;
    }
    // Pairs (0, 1) and (2, 3); each call repeats the CPU test, so without AVX2 this becomes four
    // single passes.
    for (int k = 0; k < 4; k += 2)
        svfProcessBlockPair (blocks[k], *states[k], *designs[k], blocks[k + 1], *states[k + 1], *designs[k + 1], count);
}
