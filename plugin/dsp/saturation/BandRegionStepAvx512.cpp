// The AVX-512 build of two bands' band-region filters, compiled with -mavx2 -mfma -mavx512f
// -mavx512dq -mavx512vl: the band-pass and high-pass sections of both bands in one 512-bit
// register (both are fed the sample itself), then both bands' low-pass sections in one 256-bit
// register. Everything here but the entry point has internal linkage.

#include "BandRegionStep.h"

#include "dsp/SampleGuards.h"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics fill their unused pass-through operands from a self-initialised
// "undefined" value, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace
{
#include "TptPairLanes.inl"

// Lanes { a band-pass L, R, b band-pass L, R, a high-pass L, R, b high-pass L, R }.
struct SectionWideLanes
{
    __m512d a1, a2, a3, m0, m1, m2;

    SectionWideLanes (const BandRegionFilter& a, const BandRegionFilter& b) noexcept
        : a1 (lanes (a, b, &FilterSection::a1)), a2 (lanes (a, b, &FilterSection::a2)),
          a3 (lanes (a, b, &FilterSection::a3)), m0 (lanes (a, b, &FilterSection::m0)),
          m1 (lanes (a, b, &FilterSection::m1)), m2 (lanes (a, b, &FilterSection::m2))
    {
    }

    static __m512d lanes (const BandRegionFilter& a, const BandRegionFilter& b, double FilterSection::*c) noexcept
    {
        const auto ap = a.bandPassSection.*c, bp = b.bandPassSection.*c;
        const auto ah = a.highPassSection.*c, bh = b.highPassSection.*c;
        return _mm512_setr_pd (ap, ap, bp, bp, ah, ah, bh, bh);
    }
};

// sectionPairLanes on eight lanes.
inline bool sectionWideLanes (const SectionWideLanes& s, __m512d x, __m512d& ic1, __m512d& ic2, __m512d& y) noexcept
{
    const auto d = _mm512_sub_pd (x, ic2);
    const auto band = _mm512_add_pd (_mm512_mul_pd (s.a1, ic1), _mm512_mul_pd (s.a2, d));
    const auto low = _mm512_add_pd (_mm512_add_pd (ic2, _mm512_mul_pd (s.a2, ic1)), _mm512_mul_pd (s.a3, d));
    const auto two = _mm512_set1_pd (2.0);
    const auto next1 = _mm512_sub_pd (_mm512_mul_pd (two, band), ic1);
    const auto next2 = _mm512_sub_pd (_mm512_mul_pd (two, low), ic2);

    const auto bound = _mm512_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto inBounds = _mm512_cmp_pd_mask (_mm512_abs_pd (next1), bound, _CMP_LE_OQ) &
                          _mm512_cmp_pd_mask (_mm512_abs_pd (next2), bound, _CMP_LE_OQ);
    if (inBounds != 0xff)
        return false;

    const auto threshold = _mm512_set1_pd (sampleguards::eqFlushThreshold);
    ic1 = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (_mm512_abs_pd (next1), threshold, _CMP_NLT_UQ), next1);
    ic2 = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (_mm512_abs_pd (next2), threshold, _CMP_NLT_UQ), next2);
    y = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (s.m0, x), _mm512_mul_pd (s.m1, band)), _mm512_mul_pd (s.m2, low));
    return true;
}
} // namespace

void svfProcessBlockPairAvx512 (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                                BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept
{
    const SectionWideLanes first (designA, designB);
    const SectionPairLanes lowPass (designA.lowPassSection, designB.lowPassSection);
    const auto wa = designA.blend, wb = designB.blend;
    const auto keep = _mm256_setr_pd (1.0 - wa, 1.0 - wa, 1.0 - wb, 1.0 - wb);
    const auto blend = _mm256_setr_pd (wa, wa, wb, wb);
    const auto normalisation =
        _mm256_setr_pd (designA.normalisation, designA.normalisation, designB.normalisation, designB.normalisation);
    // Per band, as the single form: the band pass alone at weight 0, the cascade alone at 1.
    const auto bandPassOnly = _mm256_cmp_pd (blend, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const auto cascadeOnly = _mm256_cmp_pd (blend, _mm256_set1_pd (1.0), _CMP_EQ_OQ);

    __m512d ic1, ic2;
    __m256d low1, low2;
    const auto load = [&]
    {
        const auto& sa = stateA.sections;
        const auto& sb = stateB.sections;
        ic1 = _mm512_setr_pd (sa[0][0][0], sa[0][1][0], sb[0][0][0], sb[0][1][0], sa[1][0][0], sa[1][1][0], sb[1][0][0],
                              sb[1][1][0]);
        ic2 = _mm512_setr_pd (sa[0][0][1], sa[0][1][1], sb[0][0][1], sb[0][1][1], sa[1][0][1], sa[1][1][1], sb[1][0][1],
                              sb[1][1][1]);
        low1 = _mm256_setr_pd (sa[2][0][0], sa[2][1][0], sb[2][0][0], sb[2][1][0]);
        low2 = _mm256_setr_pd (sa[2][0][1], sa[2][1][1], sb[2][0][1], sb[2][1][1]);
    };
    const auto store = [&]
    {
        alignas (64) double first1[8], first2[8];
        alignas (32) double last1[4], last2[4];
        _mm512_store_pd (first1, ic1);
        _mm512_store_pd (first2, ic2);
        _mm256_store_pd (last1, low1);
        _mm256_store_pd (last2, low2);
        BandRegionState* states[2] = { &stateA, &stateB };
        for (int band = 0; band < 2; ++band)
            for (int channel = 0; channel < 2; ++channel)
            {
                auto& s = states[band]->sections;
                const auto lane = 2 * band + channel;
                s[0][channel][0] = first1[lane];
                s[0][channel][1] = first2[lane];
                s[1][channel][0] = first1[4 + lane];
                s[1][channel][1] = first2[4 + lane];
                s[2][channel][0] = last1[lane];
                s[2][channel][1] = last2[lane];
            }
    };

    load();
    for (int i = 0; i < count; ++i)
    {
        const auto x =
            _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (&a[i].left)), _mm_loadu_pd (&b[i].left), 1);
        const auto saved1 = ic1, saved2 = ic2;
        const auto savedLow1 = low1, savedLow2 = low2;

        __m512d firstOut;
        __m256d cascade;
        if (sectionWideLanes (first, _mm512_insertf64x4 (_mm512_castpd256_pd512 (x), x, 1), ic1, ic2, firstOut) &&
            sectionPairLanes (lowPass, _mm512_extractf64x4_pd (firstOut, 1), low1, low2, cascade))
        {
            const auto bandPassOut = _mm512_castpd512_pd256 (firstOut);
            cascade = _mm256_mul_pd (cascade, normalisation);
            auto y = _mm256_add_pd (_mm256_mul_pd (keep, bandPassOut), _mm256_mul_pd (blend, cascade));
            y = _mm256_blendv_pd (y, bandPassOut, bandPassOnly);
            y = _mm256_blendv_pd (y, cascade, cascadeOnly);
            _mm_storeu_pd (&a[i].left, _mm256_castpd256_pd128 (y));
            _mm_storeu_pd (&b[i].left, _mm256_extractf128_pd (y, 1));
            continue;
        }

        // A state overflowed: this sample band by band, each through its own block step.
        ic1 = saved1;
        ic2 = saved2;
        low1 = savedLow1;
        low2 = savedLow2;
        store();
        svfProcessBlockAvx2 (a + i, a + i, 1, stateA, designA);
        svfProcessBlockAvx2 (b + i, b + i, 1, stateB, designB);
        load();
    }
    store();
}
