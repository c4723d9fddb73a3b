#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include <immintrin.h>

namespace
{
#define VESK_INLINE __attribute__ ((always_inline))

template <typename F, int... index>
VESK_INLINE inline void staticForEach (F& f, std::integer_sequence<int, index...>)
{
    (f (std::integral_constant<int, index> {}), ...);
}

// f (std::integral_constant<int, i>) for i = 0 .. n - 1, or from n - 1 down to 0.
template <int n, typename F>
VESK_INLINE inline void staticFor (F&& f)
{
    staticForEach (f, std::make_integer_sequence<int, n> {});
}

template <int n, typename F>
VESK_INLINE inline void staticForDown (F&& f)
{
    auto reversed = [&f] (auto i) VESK_INLINE { f (std::integral_constant<int, n - 1 - decltype (i)::value> {}); };
    staticForEach (reversed, std::make_integer_sequence<int, n> {});
}

// One vector's stages, their step written on the states and v3 = x - ic2 alone with the
// products of the design's coefficients taken once per chunk:
//   ic1' = c11 ic1 + c13 v3,   ic2' = ic2 + c21 ic1 + c23 v3,   y = e0 x + e1 ic1 + e2 ic2,
// or y = x + e1 ic1 + e2 v3 for a bell-like vector (m0 = 1, m2 = 0). It is the section step's
// arithmetic regrouped (c11 = 2 a1 - 1 is exact for a1 in [1/4, 1]), so the states stay the
// band-pass and low-pass states the scalar step keeps.
struct alignas (32) VectorCoefficients
{
    __m256d c11, c13, c21, c23, e0, e1, e2;
};

// Lanes 0 and 1 from the low section's value, 2 and 3 from the high one's.
inline __m256d lanePairs (const double* low, const double* high) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (low)), _mm_loadu_pd (high), 1);
}

// What every group adds to: the chunk, where the new states go, and what the overflow test needs.
struct PipelineContext
{
    const FilterSection* const* sections;
    double* const (*stateOf)[2];
    StereoPair* chain;
    int count;
    double (*newStates)[2][2];
    __m256d squareSum;      // per lane: the sum of ic1 squared over every vector and step, starts included
    __m256d reach;          // per lane: the largest step of ic2 per unit of ic1 (see below)
    __m256d initialLowPass; // per lane: the largest |ic2| a stage starts from
    __m256d finalOutOfBounds;
};

// groupVectors vectors of four lanes, vector a holding stages first + a and first + a + groupVectors
// (left and right of each), skewed over the whole chunk: stage s of the group works on frame
// t - s at step t, so vector a takes vector a - 1's outputs of the step before in the same lanes,
// and only vector 0 shuffles (the chunk's frame below, the group's middle stage above). The group's
// last stage writes the chain 2 groupVectors - 1 frames behind where its first reads. Lanes run
// on whole vectors from the first step to the last: a stage's lanes take their initial states
// back just before its first frame and leave their final states aside just after its last, so
// what they compute outside the chunk's frames is thrown away. The chunk must be longer than
// 2 groupVectors frames.
template <int groupVectors, bool bellLike>
void runGroup (PipelineContext& context, int first) noexcept
{
    constexpr int groupStages = 2 * groupVectors;
    constexpr auto arraySize = (size_t) groupVectors;
    auto* const chain = context.chain;
    const auto count = context.count;
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto zero = _mm256_setzero_pd();
    const auto one = _mm256_set1_pd (1.0);
    const auto two = _mm256_set1_pd (2.0);

    VectorCoefficients coefficients[arraySize];
    __m256d ic1[arraySize], ic2[arraySize], y[arraySize], start1[arraySize], start2[arraySize], final1[arraySize],
        final2[arraySize];
    auto sum = context.squareSum;
    staticFor<groupVectors> ([&] (auto vector) VESK_INLINE
    {
        constexpr int a = decltype (vector)::value;
        const auto& lo = *context.sections[first + a];
        const auto& hi = *context.sections[first + a + groupVectors];
        const auto a12 = lanePairs (&lo.a1, &hi.a1), a3m0 = lanePairs (&lo.a3, &hi.a3),
                   m12 = lanePairs (&lo.m1, &hi.m1);
        const auto a1 = _mm256_unpacklo_pd (a12, a12), a2 = _mm256_unpackhi_pd (a12, a12);
        const auto a3 = _mm256_unpacklo_pd (a3m0, a3m0), m0 = _mm256_unpackhi_pd (a3m0, a3m0);
        const auto m1 = _mm256_unpacklo_pd (m12, m12), m2 = _mm256_unpackhi_pd (m12, m12);
        const auto q = _mm256_add_pd (_mm256_mul_pd (m1, a2), _mm256_mul_pd (m2, a3));
        auto& c = coefficients[a];
        c.c11 = _mm256_sub_pd (_mm256_mul_pd (two, a1), one);
        c.c13 = c.c21 = _mm256_mul_pd (two, a2);
        c.c23 = _mm256_mul_pd (two, a3);
        c.e0 = _mm256_add_pd (m0, q);
        c.e1 = _mm256_add_pd (_mm256_mul_pd (m1, a1), _mm256_mul_pd (m2, a2));
        c.e2 = bellLike ? q : _mm256_sub_pd (m2, q);

        // How far ic2 can move in one step per unit of the larger of ic1 and ic1':
        // ic2' - ic2 = (2 a2 - 2 a1 a3 / a2) ic1 + (a3 / a2) (ic1 + ic1'). With the low-pass state
        // bound by the band-pass state this way, the per-frame overflow test only watches ic1. A
        // stage without either term keeps its ic2; one with a3 alone cannot be bound (infinity).
        const auto ratio = _mm256_div_pd (a3, a2);
        const auto reach = _mm256_add_pd (
            _mm256_and_pd (_mm256_sub_pd (_mm256_mul_pd (two, a2), _mm256_mul_pd (_mm256_mul_pd (two, a1), ratio)),
                           absMask),
            _mm256_mul_pd (two, _mm256_and_pd (ratio, absMask)));
        const auto still =
            _mm256_and_pd (_mm256_cmp_pd (a2, zero, _CMP_EQ_OQ), _mm256_cmp_pd (a3, zero, _CMP_EQ_OQ));
        context.reach = _mm256_max_pd (context.reach, _mm256_blendv_pd (reach, zero, still));

        // Lanes: left and right of the low stage, then of the high one.
        const auto left = lanePairs (context.stateOf[first + a][0], context.stateOf[first + a + groupVectors][0]);
        const auto right = lanePairs (context.stateOf[first + a][1], context.stateOf[first + a + groupVectors][1]);
        start1[a] = ic1[a] = _mm256_unpacklo_pd (left, right);
        start2[a] = ic2[a] = _mm256_unpackhi_pd (left, right);
        y[a] = zero;
        sum = _mm256_fmadd_pd (ic1[a], ic1[a], sum);
        context.initialLowPass = _mm256_max_pd (context.initialLowPass, _mm256_and_pd (ic2[a], absMask));
    });

    // One step; restore and save name the stage (an std::integral_constant, -1 for none) whose
    // lanes take their initial states before the step or leave their final states after it.
    __m256d sums[2] = { sum, zero };
    const auto step = [&] (int t, auto restore, auto save, bool load, bool store) VESK_INLINE
    {
        constexpr int restoreStage = decltype (restore)::value;
        constexpr int saveStage = decltype (save)::value;
        const auto in = load ? _mm_loadu_pd (&chain[t].left) : _mm_setzero_pd();
        const auto x0 =
            _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (y[groupVectors - 1]), 1);

        // Last vector first, so that each output is read by the next vector before it is replaced.
        staticForDown<groupVectors> ([&] (auto vector) VESK_INLINE
        {
            constexpr int a = decltype (vector)::value;
            if constexpr (restoreStage == a)
            {
                ic1[a] = _mm256_blend_pd (ic1[a], start1[a], 0x3);
                ic2[a] = _mm256_blend_pd (ic2[a], start2[a], 0x3);
            }
            else if constexpr (restoreStage == a + groupVectors)
            {
                ic1[a] = _mm256_blend_pd (ic1[a], start1[a], 0xc);
                ic2[a] = _mm256_blend_pd (ic2[a], start2[a], 0xc);
            }

            const auto& c = coefficients[a];
            __m256d x;
            if constexpr (a == 0)
                x = x0;
            else
                x = y[a - 1];
            const auto v3 = _mm256_sub_pd (x, ic2[a]);
            const auto next1 = _mm256_fmadd_pd (c.c13, v3, _mm256_mul_pd (c.c11, ic1[a]));
            const auto next2 = _mm256_fmadd_pd (c.c23, v3, _mm256_fmadd_pd (c.c21, ic1[a], ic2[a]));
            if constexpr (bellLike)
                y[a] = _mm256_fmadd_pd (c.e2, v3, _mm256_fmadd_pd (c.e1, ic1[a], x));
            else
                y[a] = _mm256_fmadd_pd (c.e0, x, _mm256_fmadd_pd (c.e1, ic1[a], _mm256_mul_pd (c.e2, ic2[a])));
            // Two sums, so that their chains stay shorter than a step.
            sums[a & 1] = _mm256_fmadd_pd (next1, next1, sums[a & 1]);
            ic1[a] = next1;
            ic2[a] = next2;

            if constexpr (saveStage == a)
            {
                final1[a] = ic1[a];
                final2[a] = ic2[a];
            }
            else if constexpr (saveStage == a + groupVectors)
            {
                final1[a] = _mm256_blend_pd (final1[a], ic1[a], 0xc);
                final2[a] = _mm256_blend_pd (final2[a], ic2[a], 0xc);
            }
        });

        if (store)
            _mm_storeu_pd (&chain[t - (groupStages - 1)].left, _mm256_extractf128_pd (y[groupVectors - 1], 1));
    };

    // Stage s starts at step s and ends at step count - 1 + s; the chunk is longer than the
    // group's skew, so no step starts one stage and ends another.
    constexpr std::integral_constant<int, -1> none {};
    staticFor<groupStages> ([&] (auto stage) VESK_INLINE
                            { step (stage, stage, none, true, decltype (stage)::value == groupStages - 1); });
    for (int t = groupStages; t < count - 1; ++t)
        step (t, none, none, true, true);
    staticFor<groupStages> ([&] (auto stage) VESK_INLINE
                            { step (count - 1 + stage, none, stage, decltype (stage)::value == 0, true); });
    context.squareSum = _mm256_add_pd (sums[0], sums[1]);

    const auto bound = _mm256_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto flushBound = _mm256_set1_pd (sampleguards::eqFlushThreshold);
    staticFor<groupVectors> ([&] (auto vector) VESK_INLINE
    {
        constexpr int a = decltype (vector)::value;
        __m256d flushed[2];
        for (int i = 0; i < 2; ++i)
        {
            const auto state = i == 0 ? final1[a] : final2[a];
            const auto magnitude = _mm256_and_pd (state, absMask);
            context.finalOutOfBounds =
                _mm256_or_pd (context.finalOutOfBounds, _mm256_cmp_pd (magnitude, bound, _CMP_NLE_UQ));
            flushed[i] = _mm256_andnot_pd (_mm256_cmp_pd (magnitude, flushBound, _CMP_LT_OQ), state);
        }
        // Back to one pair (ic1, ic2) per stage and channel.
        const auto left = _mm256_unpacklo_pd (flushed[0], flushed[1]);
        const auto right = _mm256_unpackhi_pd (flushed[0], flushed[1]);
        auto* low = context.newStates[first + a];
        auto* high = context.newStates[first + a + groupVectors];
        _mm_storeu_pd (low[0], _mm256_castpd256_pd128 (left));
        _mm_storeu_pd (low[1], _mm256_castpd256_pd128 (right));
        _mm_storeu_pd (high[0], _mm256_extractf128_pd (left, 1));
        _mm_storeu_pd (high[1], _mm256_extractf128_pd (right, 1));
    });
}

// True when no stage's state can have passed the overflow bound during the chunk: every ic1 is
// within the root of the largest lane's square sum, and every ic2 within its start plus the
// chunk's steps times the largest reach times that. Half the bound leaves room for rounding.
bool statesStayedBounded (const PipelineContext& context) noexcept
{
    if (_mm256_movemask_pd (context.finalOutOfBounds) != 0)
        return false;

    double squareSum[4], reach[4], initialLowPass[4];
    _mm256_storeu_pd (squareSum, context.squareSum);
    _mm256_storeu_pd (reach, context.reach);
    _mm256_storeu_pd (initialLowPass, context.initialLowPass);
    const auto bound = 0.5 * sampleguards::stateOverflowMagnitude;
    double largestSquareSum = 0.0, largestReach = 0.0, largestLowPass = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        // NaN fails here and in the tests below.
        if (!(squareSum[i] <= bound * bound && reach[i] >= 0.0 && initialLowPass[i] >= 0.0))
            return false;
        largestSquareSum = std::max (largestSquareSum, squareSum[i]);
        largestReach = std::max (largestReach, reach[i]);
        largestLowPass = std::max (largestLowPass, initialLowPass[i]);
    }
    const auto largestBandPass = std::sqrt (largestSquareSum);
    return largestLowPass + (double) context.count * largestReach * largestBandPass <= bound;
}
} // namespace

// The pipeline with four lanes per vector (two stages, left and right of each), up to four
// vectors at a time with their states in registers, each group over the whole chunk (runGroup),
// handing its output to the next group through the chain, in place. An odd stage count is padded
// with a pass-through stage. The new states are kept aside and taken only when no state can have
// left the overflow bound; otherwise the chunk runs again from the saved input through each set's
// own path, which resets exactly where the section step does. Tiny states are flushed once, at
// the end of the chunk (the audio thread runs without denormals, so the frames between lose
// nothing). A chunk too short for a group's skew runs through each set's own path.
void runStereoSectionPipelineAvx2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;

    // Four vectors to a group hide a step's latency best, but each group pays the steps of its
    // skew at both ends: a short chunk (a dynamic band's control period) runs smaller groups.
    const auto largestGroup = std::min (count >= 32 ? 4 : 2, (count - 1) / 2);
    if (largestGroup < 1)
    {
        for (int k = 0; k < setCount; ++k)
            sets[k]->processBlock (chain, count);
        return;
    }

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

    if (stageCount == 0)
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
    const auto zero = _mm256_setzero_pd();
    PipelineContext context { sections, stateOf, chain, count, newStates, zero, zero, zero, zero };
    for (int first = 0; first < paddedCount;)
    {
        const auto vectors = std::min (largestGroup, (paddedCount - first) / 2);
        const auto bellLike = std::all_of (sections + first, sections + first + 2 * vectors,
                                           [] (const FilterSection* c) { return c->m0 == 1.0 && c->m2 == 0.0; });
        switch (vectors * 2 + (bellLike ? 1 : 0))
        {
            case 9: runGroup<4, true> (context, first); break;
            case 8: runGroup<4, false> (context, first); break;
            case 7: runGroup<3, true> (context, first); break;
            case 6: runGroup<3, false> (context, first); break;
            case 5: runGroup<2, true> (context, first); break;
            case 4: runGroup<2, false> (context, first); break;
            case 3: runGroup<1, true> (context, first); break;
            default: runGroup<1, false> (context, first); break;
        }
        first += 2 * vectors;
    }

    if (!statesStayedBounded (context))
    {
        std::memcpy (chain, input, sizeof (StereoPair) * (size_t) count);
        for (int k = 0; k < setCount; ++k)
            sets[k]->processBlock (chain, count);
        return;
    }

    for (int stage = 0; stage < stageCount; ++stage)
        for (int c = 0; c < 2; ++c)
            std::memcpy (stateOf[stage][c], newStates[stage][c], sizeof (newStates[stage][c]));
}
