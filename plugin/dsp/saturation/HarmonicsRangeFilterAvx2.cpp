// The AVX2 build of two harmonics range filters side by side (lanes { a L, a R, b L, b R }),
// compiled with -mavx2 -mfma but without fused products: the plain block form's arithmetic in the
// same order, so each band gets exactly what its own block form gives. Everything here but the
// entry point has internal linkage.

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "HarmonicsRangeFilter.h"

#include "dsp/SampleGuards.h"

#include <cfloat>
#include <immintrin.h>

namespace
{
#include "TptPairLanes.inl"

// One resting edge of both filters: both sections, on four lanes.
struct ChainPairLanes
{
    SectionPairLanes first, second;

    ChainPairLanes (const HarmonicsChain& a, const HarmonicsChain& b) noexcept
        : first (a.sections[0], b.sections[0]), second (a.sections[1], b.sections[1])
    {
    }
};

struct ChainPairStates
{
    __m256d ic1[2], ic2[2];

    void load (const HarmonicsChain& a, const HarmonicsChain& b) noexcept
    {
        for (int k = 0; k < 2; ++k)
        {
            ic1[k] = _mm256_setr_pd (a.states[k][0][0], a.states[k][1][0], b.states[k][0][0], b.states[k][1][0]);
            ic2[k] = _mm256_setr_pd (a.states[k][0][1], a.states[k][1][1], b.states[k][0][1], b.states[k][1][1]);
        }
    }

    void store (HarmonicsChain& a, HarmonicsChain& b) const noexcept
    {
        for (int k = 0; k < 2; ++k)
        {
            alignas (32) double first[4], second[4];
            _mm256_store_pd (first, ic1[k]);
            _mm256_store_pd (second, ic2[k]);
            a.states[k][0][0] = first[0], a.states[k][1][0] = first[1];
            b.states[k][0][0] = first[2], b.states[k][1][0] = first[3];
            a.states[k][0][1] = second[0], a.states[k][1][1] = second[1];
            b.states[k][0][1] = second[2], b.states[k][1][1] = second[3];
        }
    }
};

// A whole edge (amount 1): false when a state of any lane overflowed; the states then stay.
inline bool chainPairLanes (const ChainPairLanes& chain, ChainPairStates& states, __m256d& x) noexcept
{
    auto next = states;
    __m256d u, y;
    if (!sectionPairLanes (chain.first, x, next.ic1[0], next.ic2[0], u) ||
        !sectionPairLanes (chain.second, u, next.ic1[1], next.ic2[1], y))
        return false;

    states = next;
    x = y;
    return true;
}
} // namespace

void HarmonicsRangeFilter::processStereoBlockPairAvx2 (HarmonicsRangeFilter& a, StereoPair* ha, HarmonicsRangeFilter& b,
                                                       StereoPair* hb, int32_t count) noexcept
{
    const auto runHigh = a.highPass.amount > 0.0, runLow = a.lowPass.amount > 0.0;
    const ChainPairLanes high (a.highPass, b.highPass), low (a.lowPass, b.lowPass);
    ChainPairStates highStates, lowStates;
    highStates.load (a.highPass, b.highPass);
    lowStates.load (a.lowPass, b.lowPass);

    const auto sign = _mm256_set1_pd (-0.0), largest = _mm256_set1_pd (DBL_MAX);
    for (int32_t i = 0; i < count; ++i)
    {
        auto x =
            _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (&ha[i].left)), _mm_loadu_pd (&hb[i].left), 1);
        const auto finite = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (sign, x), largest, _CMP_LE_OQ)) == 15;
        auto nextHigh = highStates, nextLow = lowStates;
        if (finite && (!runHigh || chainPairLanes (high, nextHigh, x)) && (!runLow || chainPairLanes (low, nextLow, x)))
        {
            highStates = nextHigh;
            lowStates = nextLow;
            _mm_storeu_pd (&ha[i].left, _mm256_castpd256_pd128 (x));
            _mm_storeu_pd (&hb[i].left, _mm256_extractf128_pd (x, 1));
            continue;
        }

        // Not finite, or a state overflowed, in either band: this sample band by band, each
        // through its own block form.
        highStates.store (a.highPass, b.highPass);
        lowStates.store (a.lowPass, b.lowPass);
        a.processStereoBlock (ha + i, 1);
        b.processStereoBlock (hb + i, 1);
        highStates.load (a.highPass, b.highPass);
        lowStates.load (a.lowPass, b.lowPass);
    }
    highStates.store (a.highPass, b.highPass);
    lowStates.store (a.lowPass, b.lowPass);
}
