#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>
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

// One vector's stages in the section step's own form, with u = 2 band-pass:
//   v3 = x - ic2,  u = A ic1 + B v3,  ic1' = u - ic1,  ic2' = ic2 + G u,
//   y = x + M u (bell-like: m0 = 1, m2 = 0)  or  y = m0 x + m2 ic2 + M u,
// where A = 2 a1, B = 2 a2, G = a3 / a2 (the design's g: a2 = g a1 and a3 = g a2) and
// M = (m1 + m2 G) / 2. The states stay the band-pass and low-pass states the scalar step keeps.
struct alignas (32) VectorCoefficients
{
    __m256d A, B, G, M, m0, m2;
};

// Lanes 0 and 1 from the low section's value, 2 and 3 from the high one's.
VESK_INLINE inline __m256d lanePairs (const double* low, const double* high) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (low)), _mm_loadu_pd (high), 1);
}

// A stage: its section and its left states (ic1, ic2); the right ones follow a channel later.
struct Stage
{
    const FilterSection* section;
    double* state;
};
constexpr int rightStates = 2 * FilterSectionSet::maxSections;
static_assert (sizeof (FilterSectionSet::state[0]) == rightStates * sizeof (double));

// What every group adds to: the chunk, the states as they were (for the chunk run again), and
// what the overflow test needs, lane by lane.
struct PipelineContext
{
    const Stage* stages;
    StereoPair* chain;
    int count;
    double (*startStates)[2][2];
    __m256d bandPassSquares; // the sum of ic1 squared over the stages and frames a lane saw, starts included
    __m256d reach;          // the largest 2 |G|: ic2 moves by at most that times the larger of ic1, ic1'
    __m256d initialLowPass; // the largest |ic2| a stage starts from
    __m256d refused;        // a final state out of bounds, or a design the form above does not hold for
};

// groupVectors vectors of four lanes, vector a holding stages first + a and first + a + groupVectors
// (left and right of each), skewed over the whole chunk: stage s of the group works on frame
// t - s at step t, so vector a takes vector a - 1's outputs of the step before in the same lanes,
// and only vector 0 shuffles (the chunk's frame below, the group's middle stage above). The group's
// last stage writes the chain 2 groupVectors - 1 frames behind where its first reads. Lanes run
// on whole vectors from the first step to the last: a stage's lanes take their initial states
// back just before its first frame and leave their final states aside just after its last, so
// what they compute outside the chunk's frames is thrown away. The chunk must be longer than
// 2 groupVectors frames. The new states go straight to the sets (flushed); the caller puts the
// saved ones back when the chunk is refused.
template <int groupVectors, bool bellLike>
void runGroup (PipelineContext& context, int first) noexcept
{
    constexpr int groupStages = 2 * groupVectors;
    constexpr auto arraySize = (size_t) groupVectors;
    auto* const chain = context.chain;
    const auto count = context.count;
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto zero = _mm256_setzero_pd();
    const auto two = _mm256_set1_pd (2.0);
    const auto half = _mm256_set1_pd (0.5);

    VectorCoefficients coefficients[arraySize];
    __m256d ic1[arraySize], ic2[arraySize], y[arraySize], start1[arraySize], start2[arraySize], final1[arraySize],
        final2[arraySize];
    auto squares = context.bandPassSquares;
    staticFor<groupVectors> ([&] (auto vector) VESK_INLINE
    {
        constexpr int a = decltype (vector)::value;
        const auto& lo = *context.stages[first + a].section;
        const auto& hi = *context.stages[first + a + groupVectors].section;
        const auto a12 = lanePairs (&lo.a1, &hi.a1), a3m0 = lanePairs (&lo.a3, &hi.a3),
                   m12 = lanePairs (&lo.m1, &hi.m1);
        const auto a1 = _mm256_unpacklo_pd (a12, a12), a2 = _mm256_unpackhi_pd (a12, a12);
        const auto a3 = _mm256_unpacklo_pd (a3m0, a3m0), m0 = _mm256_unpackhi_pd (a3m0, a3m0);
        const auto m1 = _mm256_unpacklo_pd (m12, m12), m2 = _mm256_unpackhi_pd (m12, m12);

        // a3 a1 = a2 a2 to rounding, as every design makes it; a stage without either term (a
        // pass-through) keeps its ic2. Anything else is refused and the chunk runs the sets' way.
        const auto noLowPass = _mm256_cmp_pd (a2, zero, _CMP_EQ_OQ);
        const auto g = _mm256_blendv_pd (_mm256_div_pd (a3, a2), zero, noLowPass);
        const auto mismatch = _mm256_and_pd (_mm256_fmsub_pd (a3, a1, _mm256_mul_pd (a2, a2)), absMask);
        const auto tolerance = _mm256_mul_pd (_mm256_set1_pd (1.0e-14), _mm256_mul_pd (a2, a2));
        context.refused = _mm256_or_pd (context.refused, _mm256_cmp_pd (mismatch, tolerance, _CMP_NLE_UQ));
        context.refused =
            _mm256_or_pd (context.refused, _mm256_andnot_pd (_mm256_cmp_pd (a3, zero, _CMP_EQ_OQ), noLowPass));
        context.reach = _mm256_max_pd (context.reach, _mm256_mul_pd (two, _mm256_and_pd (g, absMask)));

        auto& c = coefficients[a];
        c.A = _mm256_mul_pd (two, a1);
        c.B = _mm256_mul_pd (two, a2);
        c.G = g;
        c.M = _mm256_mul_pd (half, bellLike ? m1 : _mm256_fmadd_pd (m2, g, m1));
        c.m0 = m0;
        c.m2 = m2;

        // Lanes: left and right of the low stage, then of the high one.
        const auto* low = context.stages[first + a].state;
        const auto* high = context.stages[first + a + groupVectors].state;
        const auto left = lanePairs (low, high);
        const auto right = lanePairs (low + rightStates, high + rightStates);
        _mm_storeu_pd (context.startStates[first + a][0], _mm256_castpd256_pd128 (left));
        _mm_storeu_pd (context.startStates[first + a][1], _mm256_castpd256_pd128 (right));
        _mm_storeu_pd (context.startStates[first + a + groupVectors][0], _mm256_extractf128_pd (left, 1));
        _mm_storeu_pd (context.startStates[first + a + groupVectors][1], _mm256_extractf128_pd (right, 1));
        start1[a] = ic1[a] = _mm256_unpacklo_pd (left, right);
        start2[a] = ic2[a] = _mm256_unpackhi_pd (left, right);
        y[a] = zero;
        squares = _mm256_fmadd_pd (ic1[a], ic1[a], squares);
        context.initialLowPass = _mm256_max_pd (context.initialLowPass, _mm256_and_pd (ic2[a], absMask));
    });

    // One step; starting and ending name the stage (an std::integral_constant, -1 for none) that
    // starts or ends at this step. Before a vector's low stage starts it is not run at all (its
    // states stay as they are); once its high stage has ended it is not run again. Its high lanes
    // take their initial states back when their stage starts, and each half leaves its final
    // states aside when its stage ends.
    // Two sums, so that their chains stay shorter than a step.
    __m256d sums[2] = { squares, zero };
    const auto step = [&] (int t, auto starting, auto ending, bool load, bool store) VESK_INLINE
    {
        constexpr int startingStage = decltype (starting)::value;
        constexpr int endingStage = decltype (ending)::value;
        const auto in = load ? _mm_loadu_pd (&chain[t].left) : _mm_setzero_pd();
        const auto x0 =
            _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (y[groupVectors - 1]), 1);

        // Last vector first, so that each output is read by the next vector before it is replaced.
        staticForDown<groupVectors> ([&] (auto vector) VESK_INLINE
        {
            constexpr int a = decltype (vector)::value;
            constexpr bool notStarted = startingStage >= 0 && a > startingStage;
            constexpr bool ended = endingStage >= 0 && a < endingStage - groupVectors;
            if constexpr (!notStarted && !ended)
            {
                if constexpr (startingStage == a + groupVectors)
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
                const auto u = _mm256_fmadd_pd (c.B, v3, _mm256_mul_pd (c.A, ic1[a]));
                const auto next1 = _mm256_sub_pd (u, ic1[a]);
                const auto next2 = _mm256_fmadd_pd (c.G, u, ic2[a]);
                if constexpr (bellLike)
                    y[a] = _mm256_fmadd_pd (c.M, u, x);
                else
                    y[a] = _mm256_fmadd_pd (c.M, u, _mm256_fmadd_pd (c.m2, ic2[a], _mm256_mul_pd (c.m0, x)));
                sums[a & 1] = _mm256_fmadd_pd (next1, next1, sums[a & 1]);
                ic1[a] = next1;
                ic2[a] = next2;

                if constexpr (endingStage == a)
                {
                    final1[a] = ic1[a];
                    final2[a] = ic2[a];
                }
                else if constexpr (endingStage == a + groupVectors)
                {
                    final1[a] = _mm256_blend_pd (final1[a], ic1[a], 0xc);
                    final2[a] = _mm256_blend_pd (final2[a], ic2[a], 0xc);
                }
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
#pragma GCC unroll 2
    for (int t = groupStages; t < count - 1; ++t)
        step (t, none, none, true, true);
    staticFor<groupStages> ([&] (auto stage) VESK_INLINE
                            { step (count - 1 + stage, none, stage, decltype (stage)::value == 0, true); });
    context.bandPassSquares = _mm256_add_pd (sums[0], sums[1]);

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
            context.refused = _mm256_or_pd (context.refused, _mm256_cmp_pd (magnitude, bound, _CMP_NLE_UQ));
            flushed[i] = _mm256_andnot_pd (_mm256_cmp_pd (magnitude, flushBound, _CMP_LT_OQ), state);
        }
        // Back to one pair (ic1, ic2) per stage and channel.
        const auto left = _mm256_unpacklo_pd (flushed[0], flushed[1]);
        const auto right = _mm256_unpackhi_pd (flushed[0], flushed[1]);
        auto* low = context.stages[first + a].state;
        auto* high = context.stages[first + a + groupVectors].state;
        _mm_storeu_pd (low, _mm256_castpd256_pd128 (left));
        _mm_storeu_pd (low + rightStates, _mm256_castpd256_pd128 (right));
        _mm_storeu_pd (high, _mm256_extractf128_pd (left, 1));
        _mm_storeu_pd (high + rightStates, _mm256_extractf128_pd (right, 1));
    });
}

// True when no stage's state can have passed the overflow bound during the chunk: every ic1 is
// within the root of the largest lane's sum of squares, and every ic2 within its start plus the
// chunk's steps times the largest reach times that root. Half the bound leaves room for rounding.
bool statesStayedBounded (const PipelineContext& context) noexcept
{
    if (_mm256_movemask_pd (context.refused) != 0)
        return false;

    double squares[4], reach[4], initialLowPass[4];
    _mm256_storeu_pd (squares, context.bandPassSquares);
    _mm256_storeu_pd (reach, context.reach);
    _mm256_storeu_pd (initialLowPass, context.initialLowPass);
    const auto bound = 0.5 * sampleguards::stateOverflowMagnitude;
    double largestSquares = 0.0, largestReach = 0.0, largestLowPass = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        // NaN fails here and in the test below.
        if (!(squares[i] <= bound * bound && reach[i] >= 0.0 && initialLowPass[i] >= 0.0))
            return false;
        largestSquares = std::max (largestSquares, squares[i]);
        largestReach = std::max (largestReach, reach[i]);
        largestLowPass = std::max (largestLowPass, initialLowPass[i]);
    }
    return largestLowPass + (double) context.count * largestReach * std::sqrt (largestSquares) <= bound;
}
} // namespace

// The pipeline with four lanes per vector (two stages, left and right of each), up to four
// vectors at a time with their states in registers, each group over the whole chunk (runGroup),
// handing its output to the next group through the chain, in place. An odd stage count is padded
// with a pass-through stage. The new states stand only when no state can have left the overflow
// bound; otherwise the saved states go back and the chunk runs again from the saved input through
// each set's own path, which resets exactly where the section step does. Tiny states are flushed
// once, at the end of the chunk (the audio thread runs without denormals, so the frames between
// lose nothing). A chunk too short for a group's skew runs through each set's own path.
void runStereoSectionPipelineAvx2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;

    // Four vectors to a group hide a step's latency best, even over a dynamic band's 16-frame
    // control period where the steps of the skew at both ends weigh most; a chunk shorter than
    // that skew takes smaller groups.
    const auto largestGroup = std::min (4, (count - 1) / 2);
    if (largestGroup < 1)
    {
        for (int k = 0; k < setCount; ++k)
            sets[k]->processBlock (chain, count);
        return;
    }

    // The stages in order, and how many of them before each are not bell-like.
    Stage stages[maxStages + 1];
    int ordinaryBefore[maxStages + 2];
    ordinaryBefore[0] = 0;
    int stageCount = 0;
    for (int k = 0; k < setCount; ++k)
    {
        auto* set = sets[k];
        const auto n = std::clamp (set->sectionCount, 0, FilterSectionSet::maxSections);
        const auto* section = set->sections;
        auto* state = set->state[0][0];
        for (int j = 0; j < n; ++j, ++stageCount)
        {
            stages[stageCount] = { section + j, state + 2 * j };
            const auto ordinary = section[j].m0 != 1.0 || section[j].m2 != 0.0;
            ordinaryBefore[stageCount + 1] = ordinaryBefore[stageCount] + (ordinary ? 1 : 0);
        }
    }

    if (stageCount == 0)
        return;

    const FilterSection passThrough {};
    double unusedState[2][FilterSectionSet::maxSections][2] {};
    const auto paddedCount = (stageCount + 1) / 2 * 2;
    if (paddedCount > stageCount)
    {
        stages[stageCount] = { &passThrough, unusedState[0][0] };
        ordinaryBefore[paddedCount] = ordinaryBefore[stageCount];
    }

    // Left uninitialised on purpose: only the chunk's frames are ever read back.
    double input[2 * maxPipelineFrames];
    std::memcpy (input, chain, sizeof (StereoPair) * (size_t) count);

    double startStates[maxStages + 1][2][2];
    const auto zero = _mm256_setzero_pd();
    PipelineContext context { stages, chain, count, startStates, zero, zero, zero, zero };
    for (int first = 0; first < paddedCount;)
    {
        const auto vectors = std::min (largestGroup, (paddedCount - first) / 2);
        const auto bellLike = ordinaryBefore[first + 2 * vectors] == ordinaryBefore[first];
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
        for (int stage = 0; stage < stageCount; ++stage)
        {
            std::memcpy (stages[stage].state, startStates[stage][0], sizeof (startStates[stage][0]));
            std::memcpy (stages[stage].state + rightStates, startStates[stage][1], sizeof (startStates[stage][1]));
        }
        std::memcpy (chain, input, sizeof (StereoPair) * (size_t) count);
        for (int k = 0; k < setCount; ++k)
            sets[k]->processBlock (chain, count);
    }
}
