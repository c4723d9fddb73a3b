#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"
#include "dsp/saturation/CpuFeatures.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VESK_PIPELINE_SSE2 1
#endif

namespace
{
#if VESK_PIPELINE_SSE2
// A run of settled stereo section sets (no first-order section) over a chunk, with the stereo
// pair in one vector and skewed over the stages: at step t stage k works on frame t - k, so the
// stages of one step are independent of each other and run side by side instead of waiting on
// one another. Each stage still sees its frames in order, fed with what its predecessor produced
// for the same frame, and the arithmetic is the scalar section step's operation for operation,
// so the result is the same to the bit. The overflow guard is checked once per chunk: when any
// new state was out of bounds (or not a number) the chunk is run again through the exact
// per-set path from the saved input, which resets exactly where the scalar step would.
void runPipelineSse2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;

    struct Stage
    {
        __m128d a1, a2, a3, m0, m1, m2, ic1, ic2, magnitudeSum;
    };

    Stage stages[maxStages];
    double* stateOf[maxStages][2];
    int stageCount = 0;

    for (int k = 0; k < setCount; ++k)
    {
        auto* set = sets[k];
        const auto sections = std::clamp (set->sectionCount, 0, FilterSectionSet::maxSections);
        for (int j = 0; j < sections; ++j)
        {
            const auto& c = set->sections[j];
            auto& st = stages[stageCount];
            st.a1 = _mm_set1_pd (c.a1);
            st.a2 = _mm_set1_pd (c.a2);
            st.a3 = _mm_set1_pd (c.a3);
            st.m0 = _mm_set1_pd (c.m0);
            st.m1 = _mm_set1_pd (c.m1);
            st.m2 = _mm_set1_pd (c.m2);
            st.ic1 = _mm_set_pd (set->state[1][j][0], set->state[0][j][0]);
            st.ic2 = _mm_set_pd (set->state[1][j][1], set->state[0][j][1]);
            st.magnitudeSum = _mm_setzero_pd();
            stateOf[stageCount][0] = set->state[0][j];
            stateOf[stageCount][1] = set->state[1][j];
            ++stageCount;
        }
    }

    if (stageCount == 0)
        return;

    // Left uninitialised on purpose: only the chunk's frames are ever read back.
    double input[2 * maxPipelineFrames];
    std::memcpy (input, chain, sizeof (StereoPair) * (size_t) count);

    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto flushBound = _mm_set1_pd (sampleguards::eqFlushThreshold);
    const auto two = _mm_set1_pd (2.0);

    __m128d pending[maxStages + 1];
    const auto lastStage = stageCount - 1;

    for (int t = 0; t < count + lastStage; ++t)
    {
        if (t < count)
            pending[0] = _mm_loadu_pd (&chain[t].left);

        const auto highest = std::min (lastStage, t);
        const auto lowest = std::max (0, t - count + 1);

        for (int k = highest; k >= lowest; --k)
        {
            auto& st = stages[k];
            const auto x = pending[k];
            const auto d = _mm_sub_pd (x, st.ic2);
            const auto bp = _mm_add_pd (_mm_mul_pd (st.a1, st.ic1), _mm_mul_pd (st.a2, d));
            const auto lp = _mm_add_pd (_mm_add_pd (st.ic2, _mm_mul_pd (st.a2, st.ic1)), _mm_mul_pd (st.a3, d));
            const auto next1 = _mm_sub_pd (_mm_mul_pd (two, bp), st.ic1);
            const auto next2 = _mm_sub_pd (_mm_mul_pd (two, lp), st.ic2);
            const auto magnitude1 = _mm_and_pd (next1, absMask);
            const auto magnitude2 = _mm_and_pd (next2, absMask);

            // Non-negative magnitudes: the sum passes the bound, or turns into a NaN, whenever one
            // of them does. One sum per stage, so the check adds no chain between the stages.
            st.magnitudeSum = _mm_add_pd (st.magnitudeSum, _mm_add_pd (magnitude1, magnitude2));

            st.ic1 = _mm_andnot_pd (_mm_cmplt_pd (magnitude1, flushBound), next1);
            st.ic2 = _mm_andnot_pd (_mm_cmplt_pd (magnitude2, flushBound), next2);
            pending[k + 1] =
                _mm_add_pd (_mm_add_pd (_mm_mul_pd (st.m0, x), _mm_mul_pd (st.m1, bp)), _mm_mul_pd (st.m2, lp));
        }

        if (t >= lastStage)
            _mm_storeu_pd (&chain[t - lastStage].left, pending[lastStage + 1]);
    }

    auto stateSum = _mm_setzero_pd();
    for (int k = 0; k < stageCount; ++k)
        stateSum = _mm_add_pd (stateSum, stages[k].magnitudeSum);
    double sums[2];
    _mm_storeu_pd (sums, stateSum);
    if (!(sums[0] <= sampleguards::stateOverflowMagnitude && sums[1] <= sampleguards::stateOverflowMagnitude))
    {
        std::memcpy (chain, input, sizeof (StereoPair) * (size_t) count);
        for (int k = 0; k < setCount; ++k)
            sets[k]->processBlock (chain, count);
        return;
    }

    for (int k = 0; k < stageCount; ++k)
    {
        double ic1[2], ic2[2];
        _mm_storeu_pd (ic1, stages[k].ic1);
        _mm_storeu_pd (ic2, stages[k].ic2);
        for (int c = 0; c < 2; ++c)
        {
            stateOf[k][c][0] = ic1[c];
            stateOf[k][c][1] = ic2[c];
        }
    }
}
#endif
} // namespace

namespace
{
void runPipelinePiece (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    if (hasAvx512())
    {
        runStereoSectionPipelineAvx512 (sets, setCount, chain, count);
        return;
    }

    if (hasAvx2Fma())
    {
        runStereoSectionPipelineAvx2 (sets, setCount, chain, count);
        return;
    }

#if VESK_PIPELINE_SSE2
    runPipelineSse2 (sets, setCount, chain, count);
#else
    for (int k = 0; k < setCount; ++k)
        sets[k]->processBlock (chain, count);
#endif
}
} // namespace

void runStereoSectionPipeline (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    for (; count > maxPipelineFrames; chain += maxPipelineFrames, count -= maxPipelineFrames)
        runPipelinePiece (sets, setCount, chain, maxPipelineFrames);
    if (count > 0)
        runPipelinePiece (sets, setCount, chain, count);
}
