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

// regionBlock with the band-pass and the high-pass section side by side (lanes band-pass L, R,
// high-pass L, R), both fed the same sample; the low-pass section then takes the high-passed pair.
void regionBlockWide (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                      const BandRegionFilter& design) noexcept
{
    // Lanes 0 and 1 belong to the band-pass section and lanes 2 and 3 to the high-pass section, so
    // each half of the register holds one section's left and right.
    const SectionPairLanes first (design.bandPassSection, design.highPassSection);
    const SectionLanes lowPass (design.lowPassSection);
    const auto w = design.blend;
    const auto keep = _mm_set1_pd (1.0 - w), blend = _mm_set1_pd (w);
    const auto normalisation = _mm_set1_pd (design.normalisation);

    __m256d ic1, ic2;
    __m128d low1, low2;
    // _mm256_setr_pd lists lanes from the lowest up, but _mm_set_pd takes the highest first, so
    // the right channel stands first for the low-pass pair and left still lands in lane 0.
    const auto load = [&]
    {
        const auto& s = state.sections;
        ic1 = _mm256_setr_pd (s[0][0][0], s[0][1][0], s[1][0][0], s[1][1][0]);
        ic2 = _mm256_setr_pd (s[0][0][1], s[0][1][1], s[1][0][1], s[1][1][1]);
        low1 = _mm_set_pd (s[2][1][0], s[2][0][0]);
        low2 = _mm_set_pd (s[2][1][1], s[2][0][1]);
    };
    // The exact inverse of load: lane 2 * section + channel, so the high-pass left state (section
    // 1, channel 0) comes from lane 2.
    const auto store = [&]
    {
        alignas (32) double first1[4], first2[4];
        _mm256_store_pd (first1, ic1);
        _mm256_store_pd (first2, ic2);
        auto& s = state.sections;
        for (int section = 0; section < 2; ++section)
            for (int channel = 0; channel < 2; ++channel)
            {
                s[section][channel][0] = first1[2 * section + channel];
                s[section][channel][1] = first2[2 * section + channel];
            }
        _mm_storel_pd (&s[2][0][0], low1);
        _mm_storeh_pd (&s[2][1][0], low1);
        _mm_storel_pd (&s[2][0][1], low2);
        _mm_storeh_pd (&s[2][1][1], low2);
    };

    load();
    for (int i = 0; i < count; ++i)
    {
        const auto x = _mm_loadu_pd (&in[i].left);
        // Kept because the first two sections may already have stepped when the low-pass section
        // fails; without the copies that sample would advance them twice.
        const auto saved1 = ic1, saved2 = ic2;
        const auto savedLow1 = low1, savedLow2 = low2;

        __m256d firstOut;
        __m128d cascade;
        // The order matters: the low-pass section reads the upper half of firstOut, which the
        // first call fills, and && skips it when that call has failed.
        if (sectionPairLanes (first, _mm256_set_m128d (x, x), ic1, ic2, firstOut) &&
            sectionLanes (lowPass, _mm256_extractf128_pd (firstOut, 1), low1, low2, cascade))
        {
            const auto bandPassOut = _mm256_castpd256_pd128 (firstOut);
            cascade = _mm_mul_pd (cascade, normalisation);
            __m128d y;
            // At a weight of exactly 0 or 1 the other branch is left out, not multiplied by zero,
            // so an infinite value in it cannot turn the output into NaN.
            if (w == 0.0)
                y = bandPassOut;
            else if (w == 1.0)
                y = cascade;
            else
                y = _mm_add_pd (_mm_mul_pd (keep, bandPassOut), _mm_mul_pd (blend, cascade));
            // Written only after x has been read and both checks have passed, so in and out may be
            // the same array and the fallback still finds in[i] intact.
            _mm_storeu_pd (&out[i].left, y);
            continue;
        }

        // A state overflowed: this sample channel by channel, with its guards.
        ic1 = saved1;
        ic2 = saved2;
        low1 = savedLow1;
        low2 = savedLow2;
        // The restored registers must reach the state struct before the scalar step reads it, and
        // load must follow so that the next sample starts from what that step left.
        store();
        out[i] = svfProcessStereo (in[i], state, design);
        load();
    }
    store();
}
} // namespace

// Also serves as the fallback of the AVX-512 forms, which call it for single samples or for the
// rest of a block, so a count of 1 is a normal case.
void svfProcessBlockAvx2 (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                          const BandRegionFilter& design) noexcept
{
    regionBlockWide (in, out, count, state, design);
}

void svfProcessBlockPairAvx2 (StereoPair* a, BandRegionState& stateA, const BandRegionFilter& designA, StereoPair* b,
                              BandRegionState& stateB, const BandRegionFilter& designB, int count) noexcept
{
    // Here a register holds one section type for both bands, in lanes A left, A right, B left, B
    // right, so the three sections run one after another.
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
    // The masks are per lane because the bands may differ: with weights 0 and 0.3, lanes 0 and 1
    // take the band pass unchanged while lanes 2 and 3 keep the blend.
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
        // The cast leaves the upper half undefined; the insert fills it with band B's sample.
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
            // The blend is computed for all lanes first and then replaced where a mask is set,
            // since one branch cannot serve two bands with different weights.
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
        // Both bands go back to their states before this sample, including one that did not
        // overflow, and each is then stepped once more on its own. The blocks still hold the
        // input, as nothing was written.
        store();
        regionBlock (a + i, a + i, 1, stateA, designA);
        regionBlock (b + i, b + i, 1, stateB, designB);
        load();
    }
    store();
}
