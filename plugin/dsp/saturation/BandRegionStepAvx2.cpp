// The AVX2/FMA build of the band-region filter's block form, compiled with -mavx2 -mfma: both
// channels of a section in one VEX-encoded register, products and sums fused. Everything here but
// the entry point has internal linkage.

#include "BandRegionStep.h"

#include "dsp/SampleGuards.h"

#include <immintrin.h>

namespace
{
#include "BandRegionBlock.inl"
} // namespace

void svfProcessBlockAvx2 (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                          const BandRegionFilter& design) noexcept
{
    regionBlock (in, out, count, state, design);
}
