#pragma once

#include "dsp/engine/StereoPair.h"
#include "processor/BandFilterDesign.h"

// Integrator states of a band-region filter: ic1, ic2 per section and channel.
struct BandRegionState
{
    double sections[3][2][2] {};

    void clear() noexcept { *this = {}; }
};

// One stereo step of a band-region filter: the band-pass section, blended with the normalised
// high-pass/low-pass cascade by the design's weight. Each section guards its own states.
// The states survive design changes, so the band may move at every control tick.
// Audio thread; no allocation.
StereoPair svfProcessStereo (StereoPair x, BandRegionState& state, const BandRegionFilter& design) noexcept;

// count stereo steps, in and out may be the same array: count calls of svfProcessStereo, both
// channels side by side (a sample whose state overflows goes channel by channel). The AVX2/FMA
// and AVX-512 builds, chosen on processors that have them, differ from the steps only by their
// fused products.
void svfProcessBlock (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                      const BandRegionFilter& design) noexcept;
void svfProcessBlockAvx2 (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                          const BandRegionFilter& design) noexcept;
void svfProcessBlockAvx512 (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                            const BandRegionFilter& design) noexcept;

// Two bands' block forms over count samples each: svfProcessBlock on each within the rounding of
// fused products, with both bands' channels side by side where the processor has AVX2/FMA, and
// with both bands' band-pass and high-pass sections side by side where it has AVX-512 (a sample
// whose state overflows in either band goes band by band through svfProcessBlock's own step).
void svfProcessBlockPair (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                          BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept;
void svfProcessBlockPairAvx2 (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                              BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept;
void svfProcessBlockPairAvx512 (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                                BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept;

// Four bands' block forms (blocks, states and designs of bands 0..3): svfProcessBlock on each within
// the rounding of fused products, with all four bands' sections side by side where the processor has
// AVX-512 (a sample whose state overflows in any band goes band by band through each band's own
// step), as two pairs elsewhere.
void svfProcessBlockQuad (StereoPair* const* blocks, BandRegionState* const* states,
                          const BandRegionFilter* const* designs, int count) noexcept;
void svfProcessBlockQuadAvx512 (StereoPair* const* blocks, BandRegionState* const* states,
                                const BandRegionFilter* const* designs, int count) noexcept;
