// The AVX-512 build of four harmonics range filters side by side (lanes { band 0 L, R, band 1 L, R,
// band 2 L, R, band 3 L, R }), compiled with -mavx2 -mfma -mavx512f -mavx512dq -mavx512vl but
// without fused products: the plain block form's arithmetic in the same order, so each band gets
// exactly what its own block form gives. Everything here but the entry point has internal linkage.

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "HarmonicsRangeFilter.h"

#include "dsp/SampleGuards.h"

#include <cfloat>
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics fill their unused pass-through operands from a self-initialised
// "undefined" value, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace
{
#include "TptWideLanes.inl"

// One resting edge of the four filters: both sections, on eight lanes.
struct ChainWideLanes
{
    SectionWideLanes first, second;
};

ChainWideLanes chainWideLanesOf (const HarmonicsChain* const* chains) noexcept
{
    return { sectionWideLanesOf ([=] (int k) -> const FilterSection& { return chains[k]->sections[0]; }),
             sectionWideLanesOf ([=] (int k) -> const FilterSection& { return chains[k]->sections[1]; }) };
}

struct ChainWideStates
{
    __m512d ic1[2], ic2[2];

    void load (const HarmonicsChain* const* c) noexcept
    {
        for (int k = 0; k < 2; ++k)
        {
            ic1[k] = _mm512_setr_pd (c[0]->states[k][0][0], c[0]->states[k][1][0], c[1]->states[k][0][0],
                                     c[1]->states[k][1][0], c[2]->states[k][0][0], c[2]->states[k][1][0],
                                     c[3]->states[k][0][0], c[3]->states[k][1][0]);
            ic2[k] = _mm512_setr_pd (c[0]->states[k][0][1], c[0]->states[k][1][1], c[1]->states[k][0][1],
                                     c[1]->states[k][1][1], c[2]->states[k][0][1], c[2]->states[k][1][1],
                                     c[3]->states[k][0][1], c[3]->states[k][1][1]);
        }
    }

    void store (HarmonicsChain* const* c) const noexcept
    {
        for (int k = 0; k < 2; ++k)
        {
            alignas (64) double first[8], second[8];
            _mm512_store_pd (first, ic1[k]);
            _mm512_store_pd (second, ic2[k]);
            for (int band = 0; band < 4; ++band)
                for (int channel = 0; channel < 2; ++channel)
                {
                    c[band]->states[k][channel][0] = first[2 * band + channel];
                    c[band]->states[k][channel][1] = second[2 * band + channel];
                }
        }
    }
};

// A whole edge (amount 1) on x: the new states in next; returns the lanes whose new states stay in
// bounds.
inline __mmask8 chainWideStep (const ChainWideLanes& chain, const ChainWideStates& states, ChainWideStates& next,
                               __m512d& x) noexcept
{
    __m512d u;
    const auto first = sectionWideStep (chain.first, x, states.ic1[0], states.ic2[0], next.ic1[0], next.ic2[0], u);
    return first & sectionWideStep (chain.second, u, states.ic1[1], states.ic2[1], next.ic1[1], next.ic2[1], x);
}
} // namespace

void HarmonicsRangeFilter::processStereoBlockQuadAvx512 (HarmonicsRangeFilter* const* filters,
                                                         StereoPair* const* blocks, int32_t count) noexcept
{
    HarmonicsChain* highChains[4];
    HarmonicsChain* lowChains[4];
    for (int k = 0; k < 4; ++k)
    {
        highChains[k] = &filters[k]->highPass;
        lowChains[k] = &filters[k]->lowPass;
    }
    const auto runHigh = highChains[0]->amount > 0.0, runLow = lowChains[0]->amount > 0.0;
    const auto high = chainWideLanesOf (highChains), low = chainWideLanesOf (lowChains);
    ChainWideStates highStates, lowStates;
    highStates.load (highChains);
    lowStates.load (lowChains);

    StereoPair* const b0 = blocks[0];
    StereoPair* const b1 = blocks[1];
    StereoPair* const b2 = blocks[2];
    StereoPair* const b3 = blocks[3];
    const auto largest = _mm512_set1_pd (DBL_MAX);
    for (int32_t i = 0; i < count; ++i)
    {
        auto x = _mm512_insertf64x4 (
            _mm512_castpd256_pd512 (_mm256_set_m128d (_mm_loadu_pd (&b1[i].left), _mm_loadu_pd (&b0[i].left))),
            _mm256_set_m128d (_mm_loadu_pd (&b3[i].left), _mm_loadu_pd (&b2[i].left)), 1);
        // Both edges, then one check for the sample.
        auto valid = _mm512_cmp_pd_mask (_mm512_abs_pd (x), largest, _CMP_LE_OQ);
        auto nextHigh = highStates, nextLow = lowStates;
        if (runHigh)
            valid &= chainWideStep (high, highStates, nextHigh, x);
        if (runLow)
            valid &= chainWideStep (low, lowStates, nextLow, x);
        if (valid == 0xff)
        {
            highStates = nextHigh;
            lowStates = nextLow;
            _mm_storeu_pd (&b0[i].left, _mm512_castpd512_pd128 (x));
            _mm_storeu_pd (&b1[i].left, _mm512_extractf64x2_pd (x, 1));
            _mm_storeu_pd (&b2[i].left, _mm512_extractf64x2_pd (x, 2));
            _mm_storeu_pd (&b3[i].left, _mm512_extractf64x2_pd (x, 3));
            continue;
        }

        // Not finite, or a state overflowed, in any band: this sample band by band, each through
        // its own block form.
        highStates.store (highChains);
        lowStates.store (lowChains);
        for (int k = 0; k < 4; ++k)
            filters[k]->processStereoBlock (blocks[k] + i, 1);
        highStates.load (highChains);
        lowStates.load (lowChains);
    }
    highStates.store (highChains);
    lowStates.store (lowChains);
}
