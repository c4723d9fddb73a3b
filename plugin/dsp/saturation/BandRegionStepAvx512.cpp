// The AVX-512 build of the band-region filter's block forms, compiled with -mavx2 -mfma -mavx512f
// -mavx512dq -mavx512vl. Two bands: the band-pass and high-pass sections of both bands in one
// 512-bit register (both are fed the sample itself), then both bands' low-pass sections in one
// 256-bit register. Four bands: each section of all four in one register. One band: all three
// sections in one register, the low-pass section one sample behind. Everything here but the entry points has internal linkage.

#include "BandRegionStep.h"

#include "dsp/SampleGuards.h"

#include <algorithm>
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics fill their unused pass-through operands from a self-initialised
// "undefined" value, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace
{
#include "TptPairLanes.inl"

#include "TptWideLanes.inl"

// Lanes { a band-pass L, R, b band-pass L, R, a high-pass L, R, b high-pass L, R }.
SectionWideLanes firstSectionsOf (const BandRegionFilter& a, const BandRegionFilter& b) noexcept
{
    return sectionWideLanesOf (
        [&] (int k) -> const FilterSection&
        {
            const auto& d = (k & 1) == 0 ? a : b;
            return k < 2 ? d.bandPassSection : d.highPassSection;
        });
}

// One section of four bands: lanes { band 0 L, R, band 1 L, R, band 2 L, R, band 3 L, R }.
SectionWideLanes sectionOfFour (const BandRegionFilter* const* d, FilterSection BandRegionFilter::*section) noexcept
{
    return sectionWideLanesOf ([=] (int k) -> const FilterSection& { return d[k]->*section; });
}

// One band's sections: lanes { band-pass L, R, high-pass L, R, low-pass L, R, -, - }.
struct SectionBandLanes
{
    __m512d a1, a2, a3, m0, m1, m2;

    explicit SectionBandLanes (const BandRegionFilter& f) noexcept
        : a1 (lanes (f, &FilterSection::a1)), a2 (lanes (f, &FilterSection::a2)), a3 (lanes (f, &FilterSection::a3)),
          m0 (lanes (f, &FilterSection::m0)), m1 (lanes (f, &FilterSection::m1)), m2 (lanes (f, &FilterSection::m2))
    {
    }

    static __m512d lanes (const BandRegionFilter& f, double FilterSection::*c) noexcept
    {
        const auto b = f.bandPassSection.*c, h = f.highPassSection.*c, l = f.lowPassSection.*c;
        return _mm512_setr_pd (b, b, h, h, l, l, 0.0, 0.0);
    }
};

// sectionWideLanes for the lanes of mask only (the others keep their states): false when a new
// state of one of them overflowed (or is not a number); the states then stay.
inline bool sectionBandLanes (const SectionBandLanes& s, __m512d x, __m512d& ic1, __m512d& ic2, __m512d& y,
                              __mmask8 mask) noexcept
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
    if ((inBounds & mask) != mask)
        return false;

    const auto threshold = _mm512_set1_pd (sampleguards::eqFlushThreshold);
    const auto kept1 = _mm512_cmp_pd_mask (_mm512_abs_pd (next1), threshold, _CMP_NLT_UQ);
    const auto kept2 = _mm512_cmp_pd_mask (_mm512_abs_pd (next2), threshold, _CMP_NLT_UQ);
    ic1 = _mm512_mask_mov_pd (ic1, mask, _mm512_maskz_mov_pd (kept1, next1));
    ic2 = _mm512_mask_mov_pd (ic2, mask, _mm512_maskz_mov_pd (kept2, next2));
    y = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (s.m0, x), _mm512_mul_pd (s.m1, band)), _mm512_mul_pd (s.m2, low));
    return true;
}
} // namespace

void svfProcessBlockAvx512 (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                            const BandRegionFilter& design) noexcept
{
    // Step k runs the band-pass and high-pass sections on sample k and the low-pass section on the
    // high-passed sample k - 1, then gives sample k - 1 out; step count runs the low-pass alone.
    if (count <= 0)
        return;
    const SectionBandLanes sections (design);
    const auto w = design.blend;
    const auto keep = _mm_set1_pd (1.0 - w), blend = _mm_set1_pd (w);
    const auto normalisation = _mm_set1_pd (design.normalisation);
    constexpr __mmask8 firstTwo = 0x0f, allThree = 0x3f, lastOne = 0x30;

    const auto& s = state.sections;
    auto ic1 = _mm512_setr_pd (s[0][0][0], s[0][1][0], s[1][0][0], s[1][1][0], s[2][0][0], s[2][1][0], 0.0, 0.0);
    auto ic2 = _mm512_setr_pd (s[0][0][1], s[0][1][1], s[1][0][1], s[1][1][1], s[2][0][1], s[2][1][1], 0.0, 0.0);
    const auto store = [&state] (__m512d first, __m512d second)
    {
        alignas (64) double v1[8], v2[8];
        _mm512_store_pd (v1, first);
        _mm512_store_pd (v2, second);
        for (int section = 0; section < 3; ++section)
            for (int channel = 0; channel < 2; ++channel)
            {
                state.sections[section][channel][0] = v1[2 * section + channel];
                state.sections[section][channel][1] = v2[2 * section + channel];
            }
    };

    auto before1 = ic1, before2 = ic2; // the states at the start of the step before
    __m128d bandPassBefore = _mm_setzero_pd(), highPassBefore = _mm_setzero_pd();
    for (int k = 0; k <= count; ++k)
    {
        const auto mask = k == 0 ? firstTwo : k == count ? lastOne : allThree;
        const auto x = k < count ? _mm_loadu_pd (&in[k].left) : _mm_setzero_pd();
        const auto lanes = _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_set_m128d (x, x)),
                                               _mm256_castpd128_pd256 (highPassBefore), 1);
        const auto start1 = ic1, start2 = ic2;
        __m512d y;
        if (!sectionBandLanes (sections, lanes, ic1, ic2, y, mask))
        {
            // A state overflowed: from the sample before on, the AVX2 build with its fallback.
            const auto from = std::max (0, k - 1);
            if (k == 0)
                store (start1, start2);
            else
                store (_mm512_mask_mov_pd (before1, lastOne, start1), _mm512_mask_mov_pd (before2, lastOne, start2));
            svfProcessBlockAvx2 (in + from, out + from, count - from, state, design);
            return;
        }
        before1 = start1;
        before2 = start2;

        if (k > 0)
        {
            const auto cascade = _mm_mul_pd (_mm512_extractf64x2_pd (y, 2), normalisation);
            __m128d out2;
            if (w == 0.0)
                out2 = bandPassBefore;
            else if (w == 1.0)
                out2 = cascade;
            else
                out2 = _mm_add_pd (_mm_mul_pd (keep, bandPassBefore), _mm_mul_pd (blend, cascade));
            _mm_storeu_pd (&out[k - 1].left, out2);
        }
        bandPassBefore = _mm512_castpd512_pd128 (y);
        highPassBefore = _mm512_extractf64x2_pd (y, 1);
    }
    store (ic1, ic2);
}

void svfProcessBlockPairAvx512 (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                                BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept
{
    const auto first = firstSectionsOf (designA, designB);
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

void svfProcessBlockQuadAvx512 (StereoPair* const* blocks, BandRegionState* const* states,
                                const BandRegionFilter* const* designs, int count) noexcept
{
    // Each section of the four bands in one register; the low-pass sections take the high-passed
    // samples of the same step.
    const auto bandPass = sectionOfFour (designs, &BandRegionFilter::bandPassSection);
    const auto highPass = sectionOfFour (designs, &BandRegionFilter::highPassSection);
    const auto lowPass = sectionOfFour (designs, &BandRegionFilter::lowPassSection);
    const auto perBand = [designs] (auto value)
    {
        const auto v0 = value (*designs[0]), v1 = value (*designs[1]);
        const auto v2 = value (*designs[2]), v3 = value (*designs[3]);
        return _mm512_setr_pd (v0, v0, v1, v1, v2, v2, v3, v3);
    };
    const auto keep = perBand ([] (const BandRegionFilter& d) { return 1.0 - d.blend; });
    const auto blend = perBand ([] (const BandRegionFilter& d) { return d.blend; });
    const auto normalisation = perBand ([] (const BandRegionFilter& d) { return d.normalisation; });
    // Per band, as the single form: the band pass alone at weight 0, the cascade alone at 1.
    const auto bandPassOnly = _mm512_cmp_pd_mask (blend, _mm512_setzero_pd(), _CMP_EQ_OQ);
    const auto cascadeOnly = _mm512_cmp_pd_mask (blend, _mm512_set1_pd (1.0), _CMP_EQ_OQ);

    StereoPair* const b0 = blocks[0];
    StereoPair* const b1 = blocks[1];
    StereoPair* const b2 = blocks[2];
    StereoPair* const b3 = blocks[3];

    __m512d ic1[3], ic2[3];
    const auto load = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            const auto& s0 = states[0]->sections[s];
            const auto& s1 = states[1]->sections[s];
            const auto& s2 = states[2]->sections[s];
            const auto& s3 = states[3]->sections[s];
            ic1[s] = _mm512_setr_pd (s0[0][0], s0[1][0], s1[0][0], s1[1][0], s2[0][0], s2[1][0], s3[0][0], s3[1][0]);
            ic2[s] = _mm512_setr_pd (s0[0][1], s0[1][1], s1[0][1], s1[1][1], s2[0][1], s2[1][1], s3[0][1], s3[1][1]);
        }
    };
    const auto store = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            alignas (64) double first[8], second[8];
            _mm512_store_pd (first, ic1[s]);
            _mm512_store_pd (second, ic2[s]);
            for (int band = 0; band < 4; ++band)
                for (int channel = 0; channel < 2; ++channel)
                {
                    states[band]->sections[s][channel][0] = first[2 * band + channel];
                    states[band]->sections[s][channel][1] = second[2 * band + channel];
                }
        }
    };

    load();
    for (int i = 0; i < count; ++i)
    {
        const auto x = _mm512_insertf64x4 (
            _mm512_castpd256_pd512 (_mm256_set_m128d (_mm_loadu_pd (&b1[i].left), _mm_loadu_pd (&b0[i].left))),
            _mm256_set_m128d (_mm_loadu_pd (&b3[i].left), _mm_loadu_pd (&b2[i].left)), 1);

        // All three sections, then one check for the sample.
        __m512d next1[3], next2[3], bandPassOut, highPassOut, cascade;
        const auto inBounds = sectionWideStep (bandPass, x, ic1[0], ic2[0], next1[0], next2[0], bandPassOut) &
                              sectionWideStep (highPass, x, ic1[1], ic2[1], next1[1], next2[1], highPassOut) &
                              sectionWideStep (lowPass, highPassOut, ic1[2], ic2[2], next1[2], next2[2], cascade);
        if (inBounds == 0xff)
        {
            for (int s = 0; s < 3; ++s)
            {
                ic1[s] = next1[s];
                ic2[s] = next2[s];
            }
            cascade = _mm512_mul_pd (cascade, normalisation);
            auto y = _mm512_add_pd (_mm512_mul_pd (keep, bandPassOut), _mm512_mul_pd (blend, cascade));
            y = _mm512_mask_mov_pd (y, bandPassOnly, bandPassOut);
            y = _mm512_mask_mov_pd (y, cascadeOnly, cascade);
            _mm_storeu_pd (&b0[i].left, _mm512_castpd512_pd128 (y));
            _mm_storeu_pd (&b1[i].left, _mm512_extractf64x2_pd (y, 1));
            _mm_storeu_pd (&b2[i].left, _mm512_extractf64x2_pd (y, 2));
            _mm_storeu_pd (&b3[i].left, _mm512_extractf64x2_pd (y, 3));
            continue;
        }

        // A state overflowed: this sample band by band, each through its own block step.
        store();
        for (int band = 0; band < 4; ++band)
            svfProcessBlockAvx2 (blocks[band] + i, blocks[band] + i, 1, *states[band], *designs[band]);
        load();
    }
    store();
}
