#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

// The pipeline with two sections in one vector: lanes (left, right) of section 2j and of
// section 2j + 1. The skew puts section 2j + 1 one frame behind section 2j, so its input is the
// low half of the pair's own previous output and section 2j's input the high half of the
// previous pair's. At the ends of the skew a pair may hold one active and one idle section; the
// idle half keeps its states.
void runStereoSectionPipelineAvx2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;
    constexpr int maxPairs = maxStages / 2;

    struct Pair
    {
        __m256d a1, a2, a3, m0, m1, m2, ic1, ic2, magnitudeSum;
    };

    const FilterSection* sections[maxStages];
    double* stateOf[maxStages][2];
    int stageCount = 0;

    for (int k = 0; k < setCount; ++k)
    {
        auto* set = sets[k];
        const auto n = std::clamp (set->sectionCount, 0, FilterSectionSet::maxSections);
        for (int j = 0; j < n; ++j)
        {
            sections[stageCount] = &set->sections[j];
            stateOf[stageCount][0] = set->state[0][j];
            stateOf[stageCount][1] = set->state[1][j];
            ++stageCount;
        }
    }

    if (stageCount == 0)
        return;

    // An odd count gets a pass-through partner that is never active.
    const FilterSection passThrough {};
    double unusedState[2][2] {};
    if ((stageCount & 1) != 0)
    {
        sections[stageCount] = &passThrough;
        stateOf[stageCount][0] = unusedState[0];
        stateOf[stageCount][1] = unusedState[1];
    }

    const auto pairCount = (stageCount + 1) / 2;
    Pair pairs[maxPairs];
    for (int p = 0; p < pairCount; ++p)
    {
        const auto& lo = *sections[2 * p];
        const auto& hi = *sections[2 * p + 1];
        auto& pr = pairs[p];
        pr.a1 = _mm256_set_pd (hi.a1, hi.a1, lo.a1, lo.a1);
        pr.a2 = _mm256_set_pd (hi.a2, hi.a2, lo.a2, lo.a2);
        pr.a3 = _mm256_set_pd (hi.a3, hi.a3, lo.a3, lo.a3);
        pr.m0 = _mm256_set_pd (hi.m0, hi.m0, lo.m0, lo.m0);
        pr.m1 = _mm256_set_pd (hi.m1, hi.m1, lo.m1, lo.m1);
        pr.m2 = _mm256_set_pd (hi.m2, hi.m2, lo.m2, lo.m2);
        const auto* const* s = stateOf[2 * p];
        const auto* const* t = stateOf[2 * p + 1];
        pr.ic1 = _mm256_set_pd (t[1][0], t[0][0], s[1][0], s[0][0]);
        pr.ic2 = _mm256_set_pd (t[1][1], t[0][1], s[1][1], s[0][1]);
        pr.magnitudeSum = _mm256_setzero_pd();
    }

    // Left uninitialised on purpose: only the chunk's frames are ever read back.
    double input[2 * maxPipelineFrames];
    std::memcpy (input, chain, sizeof (StereoPair) * (size_t) count);

    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto flushBound = _mm256_set1_pd (sampleguards::eqFlushThreshold);
    const auto two = _mm256_set1_pd (2.0);

    __m256d output[maxPairs];
    for (int p = 0; p < pairCount; ++p)
        output[p] = _mm256_setzero_pd();

    const auto lastStage = stageCount - 1;
    const auto lastPair = lastStage / 2;
    const bool lastInHighHalf = (lastStage & 1) != 0;

    for (int t = 0; t < count + lastStage; ++t)
    {
        const auto highest = std::min (lastStage, t);
        const auto lowest = std::max (0, t - count + 1);
        const auto firstInput = t < count ? _mm_loadu_pd (&chain[t].left) : _mm_setzero_pd();

        // Descending, so each pair still reads its neighbour's output of the previous step.
        for (int p = highest / 2; p >= lowest / 2; --p)
        {
            auto& pr = pairs[p];
            const auto x = p == 0 ? _mm256_insertf128_pd (_mm256_castpd128_pd256 (firstInput),
                                                          _mm256_castpd256_pd128 (output[0]), 1)
                                  : _mm256_permute2f128_pd (output[p - 1], output[p], 0x21);

            const auto d = _mm256_sub_pd (x, pr.ic2);
            const auto bp = _mm256_add_pd (_mm256_mul_pd (pr.a1, pr.ic1), _mm256_mul_pd (pr.a2, d));
            const auto lp =
                _mm256_add_pd (_mm256_add_pd (pr.ic2, _mm256_mul_pd (pr.a2, pr.ic1)), _mm256_mul_pd (pr.a3, d));
            const auto next1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), pr.ic1);
            const auto next2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), pr.ic2);
            const auto magnitude1 = _mm256_and_pd (next1, absMask);
            const auto magnitude2 = _mm256_and_pd (next2, absMask);
            // One sum per pair, so the check adds no chain between the pairs.
            pr.magnitudeSum = _mm256_add_pd (pr.magnitudeSum, _mm256_add_pd (magnitude1, magnitude2));

            auto flushed1 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude1, flushBound, _CMP_LT_OQ), next1);
            auto flushed2 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude2, flushBound, _CMP_LT_OQ), next2);

            const bool lowActive = 2 * p >= lowest && 2 * p <= highest;
            const bool highActive = 2 * p + 1 >= lowest && 2 * p + 1 <= highest;
            if (!(lowActive && highActive))
            {
                if (lowActive)
                {
                    flushed1 = _mm256_blend_pd (pr.ic1, flushed1, 0x3);
                    flushed2 = _mm256_blend_pd (pr.ic2, flushed2, 0x3);
                }
                else
                {
                    flushed1 = _mm256_blend_pd (pr.ic1, flushed1, 0xc);
                    flushed2 = _mm256_blend_pd (pr.ic2, flushed2, 0xc);
                }
            }

            pr.ic1 = flushed1;
            pr.ic2 = flushed2;
            output[p] = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (pr.m0, x), _mm256_mul_pd (pr.m1, bp)),
                                       _mm256_mul_pd (pr.m2, lp));
        }

        if (t >= lastStage)
        {
            const auto y = lastInHighHalf ? _mm256_extractf128_pd (output[lastPair], 1)
                                          : _mm256_castpd256_pd128 (output[lastPair]);
            _mm_storeu_pd (&chain[t - lastStage].left, y);
        }
    }

    auto stateSum = _mm256_setzero_pd();
    for (int p = 0; p < pairCount; ++p)
        stateSum = _mm256_add_pd (stateSum, pairs[p].magnitudeSum);
    double sums[4];
    _mm256_storeu_pd (sums, stateSum);
    const auto bound = sampleguards::stateOverflowMagnitude;
    if (!(sums[0] <= bound && sums[1] <= bound && sums[2] <= bound && sums[3] <= bound))
    {
        std::memcpy (chain, input, sizeof (StereoPair) * (size_t) count);
        for (int k = 0; k < setCount; ++k)
            sets[k]->processBlock (chain, count);
        return;
    }

    for (int p = 0; p < pairCount; ++p)
    {
        double ic1[4], ic2[4];
        _mm256_storeu_pd (ic1, pairs[p].ic1);
        _mm256_storeu_pd (ic2, pairs[p].ic2);
        for (int half = 0; half < 2; ++half)
        {
            const auto stage = 2 * p + half;
            if (stage > lastStage)
                break;
            for (int c = 0; c < 2; ++c)
            {
                stateOf[stage][c][0] = ic1[2 * half + c];
                stateOf[stage][c][1] = ic2[2 * half + c];
            }
        }
    }
}
