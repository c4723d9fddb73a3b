#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace
{
struct Pair
{
    __m256d a1, a2, a3, m0, m1, m2;
};

// What a group of stages needs besides its own states: the sections and states of every stage,
// the chunk and its length, and where the new states and the magnitudes go.
struct PipelineContext
{
    const FilterSection* const* sections;
    double* const (*stateOf)[2];
    StereoPair* chain;
    int count;
    double (*newStates)[2][2];
    __m256d stateSum;
};

// groupPairs pairs (2 groupPairs stages from first) skewed over the whole chunk with their states
// in registers: stage s of the group works on frame t - s at step t, and the group's last stage
// writes the chain groupStages - 1 frames behind where its first reads. The first and last
// groupStages - 1 steps mask the stages that have no frame; the middle runs without masks.
template <int groupPairs>
void runGroup (PipelineContext& context, int first) noexcept
{
    constexpr int groupStages = 2 * groupPairs;
    constexpr auto arraySize = (size_t) groupPairs;
    const auto* const* sections = context.sections;
    const auto stateOf = context.stateOf;
    auto* const chain = context.chain;
    const auto count = context.count;

    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto flushBound = _mm256_set1_pd (sampleguards::eqFlushThreshold);
    const auto two = _mm256_set1_pd (2.0);
    const auto zero = _mm256_setzero_pd();

    Pair pairs[arraySize];
    __m256d ic1[arraySize], ic2[arraySize], out[arraySize], sum[2];
    for (int p = 0; p < groupPairs; ++p)
    {
        const auto& lo = *sections[first + 2 * p];
        const auto& hi = *sections[first + 2 * p + 1];
        pairs[p] = { _mm256_set_pd (hi.a1, hi.a1, lo.a1, lo.a1), _mm256_set_pd (hi.a2, hi.a2, lo.a2, lo.a2),
                     _mm256_set_pd (hi.a3, hi.a3, lo.a3, lo.a3), _mm256_set_pd (hi.m0, hi.m0, lo.m0, lo.m0),
                     _mm256_set_pd (hi.m1, hi.m1, lo.m1, lo.m1), _mm256_set_pd (hi.m2, hi.m2, lo.m2, lo.m2) };
        const auto* const* s = stateOf[first + 2 * p];
        const auto* const* u = stateOf[first + 2 * p + 1];
        ic1[p] = _mm256_set_pd (u[1][0], u[0][0], s[1][0], s[0][0]);
        ic2[p] = _mm256_set_pd (u[1][1], u[0][1], s[1][1], s[0][1]);
        out[p] = zero;
    }
    sum[0] = sum[1] = zero;

    const auto step = [&] (int t, bool masked)
    {
        const auto in = t < count ? _mm_loadu_pd (&chain[t].left) : _mm_setzero_pd();
        __m256d x[arraySize];
        x[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (out[0]), 1);
        for (int p = 1; p < groupPairs; ++p)
            x[p] = _mm256_permute2f128_pd (out[p - 1], out[p], 0x21);

        for (int p = 0; p < groupPairs; ++p)
        {
            const auto& c = pairs[p];
            const auto d = _mm256_sub_pd (x[p], ic2[p]);
            const auto bp = _mm256_add_pd (_mm256_mul_pd (c.a1, ic1[p]), _mm256_mul_pd (c.a2, d));
            const auto lp =
                _mm256_add_pd (_mm256_add_pd (ic2[p], _mm256_mul_pd (c.a2, ic1[p])), _mm256_mul_pd (c.a3, d));
            const auto next1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), ic1[p]);
            const auto next2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), ic2[p]);
            const auto magnitude1 = _mm256_and_pd (next1, absMask);
            const auto magnitude2 = _mm256_and_pd (next2, absMask);
            sum[p & 1] = _mm256_add_pd (sum[p & 1], _mm256_add_pd (magnitude1, magnitude2));
            auto flushed1 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude1, flushBound, _CMP_LT_OQ), next1);
            auto flushed2 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude2, flushBound, _CMP_LT_OQ), next2);
            if (masked)
            {
                const auto idle = [t, count] (int stage) { return t - stage < 0 || t - stage >= count ? -1LL : 0LL; };
                const auto keep = _mm256_castsi256_pd (
                    _mm256_set_epi64x (idle (2 * p + 1), idle (2 * p + 1), idle (2 * p), idle (2 * p)));
                flushed1 = _mm256_blendv_pd (flushed1, ic1[p], keep);
                flushed2 = _mm256_blendv_pd (flushed2, ic2[p], keep);
            }
            ic1[p] = flushed1;
            ic2[p] = flushed2;
            out[p] = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (c.m0, x[p]), _mm256_mul_pd (c.m1, bp)),
                                    _mm256_mul_pd (c.m2, lp));
        }

        if (t >= groupStages - 1)
            _mm_storeu_pd (&chain[t - (groupStages - 1)].left, _mm256_extractf128_pd (out[groupPairs - 1], 1));
    };

    const auto steps = count + groupStages - 1;
    int t = 0;
    for (; t < std::min (groupStages - 1, steps); ++t)
        step (t, true);
    for (; t < count; ++t)
        step (t, false);
    for (; t < steps; ++t)
        step (t, true);

    context.stateSum = _mm256_add_pd (context.stateSum, _mm256_add_pd (sum[0], sum[1]));

    for (int p = 0; p < groupPairs; ++p)
    {
        double lanes1[4], lanes2[4];
        _mm256_storeu_pd (lanes1, ic1[p]);
        _mm256_storeu_pd (lanes2, ic2[p]);
        for (int half = 0; half < 2; ++half)
            for (int c = 0; c < 2; ++c)
            {
                const auto stage = first + 2 * p + half;
                context.newStates[stage][c][0] = lanes1[2 * half + c];
                context.newStates[stage][c][1] = lanes2[2 * half + c];
            }
    }
}
} // namespace

// The pipeline with two sections in one vector (lanes: left and right of stage 2j, then of stage
// 2j + 1), up to four such pairs at a time with their states in registers, each group over the
// whole chunk (runGroup), handing its output to the next group through the chain, in place. An
// odd stage count is padded with a pass-through stage. The new states are kept aside and taken
// only when no state left the overflow bound; otherwise the chunk runs again from the saved input
// through each set's own path, which resets exactly where the section step does.
void runStereoSectionPipelineAvx2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;

    const FilterSection* sections[maxStages + 1];
    double* stateOf[maxStages + 1][2];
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
    double unusedState[2][2] {};
    const auto paddedCount = (stageCount + 1) / 2 * 2;
    if (paddedCount > stageCount)
    {
        sections[stageCount] = &passThrough;
        stateOf[stageCount][0] = unusedState[0];
        stateOf[stageCount][1] = unusedState[1];
    }

    // Left uninitialised on purpose: only the chunk's frames are ever read back.
    double input[2 * maxPipelineFrames];
    std::memcpy (input, chain, sizeof (StereoPair) * (size_t) count);

    double newStates[maxStages + 1][2][2];
    PipelineContext context { sections, stateOf, chain, count, newStates, _mm256_setzero_pd() };
    // Four pairs to a group hide a section's latency best, but each group pays masked steps at
    // both ends of its skew: a short chunk (a dynamic band's control period) runs groups of two.
    const auto largestGroup = count >= 32 ? 4 : 2;
    for (int first = 0; first < paddedCount;)
    {
        switch (std::min (largestGroup, (paddedCount - first) / 2))
        {
            case 4:
                runGroup<4> (context, first);
                first += 8;
                break;
            case 3:
                runGroup<3> (context, first);
                first += 6;
                break;
            case 2:
                runGroup<2> (context, first);
                first += 4;
                break;
            default:
                runGroup<1> (context, first);
                first += 2;
                break;
        }
    }

    double sums[4];
    _mm256_storeu_pd (sums, context.stateSum);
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
