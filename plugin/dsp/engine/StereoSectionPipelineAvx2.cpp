#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

// The pipeline with two sections in one vector (lanes: left and right of stage 2j, then of stage
// 2j + 1), two such pairs at a time with their states in registers: each group of four stages
// runs over the whole chunk, skewed so that stage s of the group works on frame t - s at step t,
// and hands its output to the next group through the chain, in place (it writes behind where it
// reads). A stage count that is not a multiple of four is padded with pass-through stages. At the
// ends of the skew a stage that has no frame keeps its states. The new states are kept aside and
// taken only when no state left the overflow bound; otherwise the chunk runs again from the saved
// input through each set's own path, which resets exactly where the section step does.
void runStereoSectionPipelineAvx2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;
    constexpr int groupStages = 4;

    const FilterSection* sections[maxStages + groupStages];
    double* stateOf[maxStages + groupStages][2];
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

    if (stageCount == 0 || count <= 0)
        return;

    const FilterSection passThrough {};
    double unusedState[groupStages][2][2] {};
    const auto paddedCount = (stageCount + groupStages - 1) / groupStages * groupStages;
    for (int s = stageCount; s < paddedCount; ++s)
    {
        sections[s] = &passThrough;
        stateOf[s][0] = unusedState[s - stageCount][0];
        stateOf[s][1] = unusedState[s - stageCount][1];
    }

    // Left uninitialised on purpose: only the chunk's frames are ever read back.
    double input[2 * maxPipelineFrames];
    std::memcpy (input, chain, sizeof (StereoPair) * (size_t) count);

    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto flushBound = _mm256_set1_pd (sampleguards::eqFlushThreshold);
    const auto two = _mm256_set1_pd (2.0);
    const auto zero = _mm256_setzero_pd();

    struct Pair
    {
        __m256d a1, a2, a3, m0, m1, m2;
    };
    const auto pairOf = [&] (int stage)
    {
        const auto& lo = *sections[stage];
        const auto& hi = *sections[stage + 1];
        return Pair { _mm256_set_pd (hi.a1, hi.a1, lo.a1, lo.a1), _mm256_set_pd (hi.a2, hi.a2, lo.a2, lo.a2),
                      _mm256_set_pd (hi.a3, hi.a3, lo.a3, lo.a3), _mm256_set_pd (hi.m0, hi.m0, lo.m0, lo.m0),
                      _mm256_set_pd (hi.m1, hi.m1, lo.m1, lo.m1), _mm256_set_pd (hi.m2, hi.m2, lo.m2, lo.m2) };
    };
    const auto statesOf = [&] (int stage, int index)
    {
        return _mm256_set_pd (stateOf[stage + 1][1][index], stateOf[stage + 1][0][index], stateOf[stage][1][index],
                              stateOf[stage][0][index]);
    };

    double newStates[maxStages + groupStages][2][2];
    auto stateSum = zero;

    for (int first = 0; first < paddedCount; first += groupStages)
    {
        const auto p0 = pairOf (first), p1 = pairOf (first + 2);
        auto ic1a = statesOf (first, 0), ic2a = statesOf (first, 1);
        auto ic1b = statesOf (first + 2, 0), ic2b = statesOf (first + 2, 1);
        auto out0 = zero, out1 = zero, sum0 = zero, sum1 = zero;

        // One step of a pair: the section step on all four lanes; keep selects the lanes whose
        // stage has no frame at this step.
        const auto pairStep =
            [&] (const Pair& p, __m256d x, __m256d& ic1, __m256d& ic2, __m256d& sum, bool masked, __m256d keep)
        {
            const auto d = _mm256_sub_pd (x, ic2);
            const auto bp = _mm256_add_pd (_mm256_mul_pd (p.a1, ic1), _mm256_mul_pd (p.a2, d));
            const auto lp = _mm256_add_pd (_mm256_add_pd (ic2, _mm256_mul_pd (p.a2, ic1)), _mm256_mul_pd (p.a3, d));
            const auto next1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), ic1);
            const auto next2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), ic2);
            const auto magnitude1 = _mm256_and_pd (next1, absMask);
            const auto magnitude2 = _mm256_and_pd (next2, absMask);
            sum = _mm256_add_pd (sum, _mm256_add_pd (magnitude1, magnitude2));
            auto flushed1 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude1, flushBound, _CMP_LT_OQ), next1);
            auto flushed2 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude2, flushBound, _CMP_LT_OQ), next2);
            if (masked)
            {
                flushed1 = _mm256_blendv_pd (flushed1, ic1, keep);
                flushed2 = _mm256_blendv_pd (flushed2, ic2, keep);
            }
            ic1 = flushed1;
            ic2 = flushed2;
            return _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (p.m0, x), _mm256_mul_pd (p.m1, bp)),
                                  _mm256_mul_pd (p.m2, lp));
        };

        const auto step = [&] (int t, bool masked)
        {
            const auto in = t < count ? _mm_loadu_pd (&chain[t].left) : _mm_setzero_pd();
            const auto x0 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (out0), 1);
            const auto x1 = _mm256_permute2f128_pd (out0, out1, 0x21);

            __m256d keep0 = zero, keep1 = zero;
            if (masked)
            {
                const auto idle = [t, count] (int stage) { return t - stage < 0 || t - stage >= count ? -1LL : 0LL; };
                keep0 = _mm256_castsi256_pd (_mm256_set_epi64x (idle (1), idle (1), idle (0), idle (0)));
                keep1 = _mm256_castsi256_pd (_mm256_set_epi64x (idle (3), idle (3), idle (2), idle (2)));
            }

            out0 = pairStep (p0, x0, ic1a, ic2a, sum0, masked, keep0);
            out1 = pairStep (p1, x1, ic1b, ic2b, sum1, masked, keep1);

            if (t >= groupStages - 1)
                _mm_storeu_pd (&chain[t - (groupStages - 1)].left, _mm256_extractf128_pd (out1, 1));
        };

        const auto steps = count + groupStages - 1;
        const auto fullFrom = groupStages - 1;
        const auto fullTo = count; // steps fullFrom .. fullTo - 1 have a frame in every stage
        int t = 0;
        for (; t < std::min (fullFrom, steps); ++t)
            step (t, true);
        for (; t < fullTo; ++t)
            step (t, false);
        for (; t < steps; ++t)
            step (t, true);

        stateSum = _mm256_add_pd (stateSum, _mm256_add_pd (sum0, sum1));

        double lanes[4][4];
        _mm256_storeu_pd (lanes[0], ic1a);
        _mm256_storeu_pd (lanes[1], ic2a);
        _mm256_storeu_pd (lanes[2], ic1b);
        _mm256_storeu_pd (lanes[3], ic2b);
        for (int pair = 0; pair < 2; ++pair)
            for (int half = 0; half < 2; ++half)
                for (int c = 0; c < 2; ++c)
                {
                    const auto stage = first + 2 * pair + half;
                    newStates[stage][c][0] = lanes[2 * pair][2 * half + c];
                    newStates[stage][c][1] = lanes[2 * pair + 1][2 * half + c];
                }
    }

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

    for (int stage = 0; stage < stageCount; ++stage)
        for (int c = 0; c < 2; ++c)
        {
            stateOf[stage][c][0] = newStates[stage][c][0];
            stateOf[stage][c][1] = newStates[stage][c][1];
        }
}
