// The AVX2/FMA build of the band-region filter's block form, compiled with -mavx2 -mfma: both
// channels of a section in one VEX-encoded register, products and sums fused. Everything here but
// the entry point has internal linkage.

#include "BandRegionStep.h"

#include "dsp/SampleGuards.h"

#include <immintrin.h>

namespace
{
#include "BandRegionBlock.inl"

#include "TptPairLanes.inl"
} // namespace

void svfProcessBlockAvx2 (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                          const BandRegionFilter& design) noexcept
{
    regionBlock (in, out, count, state, design);
}

void svfProcessBlockPairAvx2 (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                              BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept
{
    const SectionPairLanes bandPass (designA.bandPassSection, designB.bandPassSection),
        highPass (designA.highPassSection, designB.highPassSection),
        lowPass (designA.lowPassSection, designB.lowPassSection);
    const auto wa = designA.blend, wb = designB.blend;
    const auto keep = _mm256_setr_pd (1.0 - wa, 1.0 - wa, 1.0 - wb, 1.0 - wb);
    const auto blend = _mm256_setr_pd (wa, wa, wb, wb);
    const auto normalisation =
        _mm256_setr_pd (designA.normalisation, designA.normalisation, designB.normalisation, designB.normalisation);
    // Per band, as the single form: the band pass alone at weight 0, the cascade alone at 1.
    const auto bandPassOnly = _mm256_cmp_pd (blend, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const auto cascadeOnly = _mm256_cmp_pd (blend, _mm256_set1_pd (1.0), _CMP_EQ_OQ);

    __m256d ic1[3], ic2[3];
    const auto load = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            ic1[s] = _mm256_setr_pd (stateA.sections[s][0][0], stateA.sections[s][1][0], stateB.sections[s][0][0],
                                     stateB.sections[s][1][0]);
            ic2[s] = _mm256_setr_pd (stateA.sections[s][0][1], stateA.sections[s][1][1], stateB.sections[s][0][1],
                                     stateB.sections[s][1][1]);
        }
    };
    const auto store = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            alignas (32) double first[4], second[4];
            _mm256_store_pd (first, ic1[s]);
            _mm256_store_pd (second, ic2[s]);
            stateA.sections[s][0][0] = first[0], stateA.sections[s][1][0] = first[1];
            stateB.sections[s][0][0] = first[2], stateB.sections[s][1][0] = first[3];
            stateA.sections[s][0][1] = second[0], stateA.sections[s][1][1] = second[1];
            stateB.sections[s][0][1] = second[2], stateB.sections[s][1][1] = second[3];
        }
    };

    load();
    for (int i = 0; i < count; ++i)
    {
        const auto x =
            _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (&a[i].left)), _mm_loadu_pd (&b[i].left), 1);
        __m256d saved1[3], saved2[3];
        for (int s = 0; s < 3; ++s)
        {
            saved1[s] = ic1[s];
            saved2[s] = ic2[s];
        }

        __m256d bandPassOut, highPassOut, cascade;
        if (sectionPairLanes (bandPass, x, ic1[0], ic2[0], bandPassOut) &&
            sectionPairLanes (highPass, x, ic1[1], ic2[1], highPassOut) &&
            sectionPairLanes (lowPass, highPassOut, ic1[2], ic2[2], cascade))
        {
            cascade = _mm256_mul_pd (cascade, normalisation);
            auto y = _mm256_add_pd (_mm256_mul_pd (keep, bandPassOut), _mm256_mul_pd (blend, cascade));
            y = _mm256_blendv_pd (y, bandPassOut, bandPassOnly);
            y = _mm256_blendv_pd (y, cascade, cascadeOnly);
            _mm_storeu_pd (&a[i].left, _mm256_castpd256_pd128 (y));
            _mm_storeu_pd (&b[i].left, _mm256_extractf128_pd (y, 1));
            continue;
        }

        // A state overflowed: this sample band by band, each through its own block step.
        for (int s = 0; s < 3; ++s)
        {
            ic1[s] = saved1[s];
            ic2[s] = saved2[s];
        }
        store();
        regionBlock (a + i, a + i, 1, stateA, designA);
        regionBlock (b + i, b + i, 1, stateB, designB);
        load();
    }
    store();
}
