#include "StereoSectionPipeline.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

// GCC 12 warns about the undefined pass-through operand inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// Everything here stays in the anonymous namespace but the entry point, so that no inline function
// built with these instructions can become the program's only copy.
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

// The step of the AVX2 build (StereoSectionPipelineAvx2.cpp), in the same form around u = 2 band-pass.
struct alignas (64) VectorCoefficients
{
    __m512d A, B, G, M, m0, m2;
};

// Lanes 2k and 2k + 1 from the two values at p[k].
VESK_INLINE inline __m512d laneQuads (const double* p0, const double* p1, const double* p2, const double* p3) noexcept
{
    const auto low = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p0)), _mm_loadu_pd (p1), 1);
    const auto high = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p2)), _mm_loadu_pd (p3), 1);
    return _mm512_insertf64x4 (_mm512_castpd256_pd512 (low), high, 1);
}

// A stage: its section and its left states (ic1, ic2); the right ones follow a channel later.
struct Stage
{
    const FilterSection* section;
    double* state;
};
constexpr int rightStates = 2 * FilterSectionSet::maxSections;
static_assert (sizeof (FilterSectionSet::state[0]) == rightStates * sizeof (double));

struct PipelineContext
{
    const Stage* stages;
    StereoPair* chain;
    int count;
    double (*startStates)[2][2];
    __m512d highestBandPass; // the largest and the smallest ic1 over the stages and frames a lane saw,
    __m512d lowestBandPass;  // starts included
    __m512d reach;           // the largest 2 |G|: ic2 moves by at most that times the larger of ic1, ic1'
    __m512d initialLowPass;  // the largest |ic2| a stage starts from
    __mmask8 refused;        // a final state out of bounds, or a design the step's form does not hold for
};

constexpr __mmask8 pairMask (int k) noexcept
{
    return (__mmask8) (0x3u << (2 * k));
}

// groupVectors vectors of eight lanes, vector a holding stages first + a + k groupVectors in lanes
// 2k (left) and 2k + 1 (right), k = 0 .. 3, skewed over the whole chunk as in the AVX2 build: stage
// s of the group works on frame t - s at step t, so vector a takes vector a - 1's outputs of the
// step before in the same lanes, and vector 0 takes the chunk's frame in lanes 0, 1 and the last
// vector's outputs one pair up. fixedCount, when not 0, is the chunk's length known at compile
// time: every step is then unrolled, so a chunk no longer than the group's skew still runs whole
// vectors. Otherwise the chunk must be longer than 4 groupVectors frames.
template <int groupVectors, bool bellLike, int fixedCount>
void runGroup (PipelineContext& context, int first) noexcept
{
    constexpr int groupStages = 4 * groupVectors;
    constexpr auto arraySize = (size_t) groupVectors;
    auto* const chain = context.chain;
    const auto count = fixedCount > 0 ? fixedCount : context.count;
    const auto absMask = _mm512_castsi512_pd (_mm512_set1_epi64 (0x7fffffffffffffffLL));
    const auto zero = _mm512_setzero_pd();
    const auto two = _mm512_set1_pd (2.0);
    const auto half = _mm512_set1_pd (0.5);

    const auto stageOf = [&] (int a, int k)
                             VESK_INLINE -> const Stage& { return context.stages[first + a + k * groupVectors]; };

    VectorCoefficients coefficients[arraySize];
    __m512d ic1[arraySize], ic2[arraySize], y[arraySize], start1[arraySize], start2[arraySize], final1[arraySize],
        final2[arraySize];
    auto highest = context.highestBandPass, lowest = context.lowestBandPass;
    staticFor<groupVectors> (
        [&] (auto vector) VESK_INLINE
        {
            constexpr int a = decltype (vector)::value;
            const auto& s0 = *stageOf (a, 0).section;
            const auto& s1 = *stageOf (a, 1).section;
            const auto& s2 = *stageOf (a, 2).section;
            const auto& s3 = *stageOf (a, 3).section;
            const auto a12 = laneQuads (&s0.a1, &s1.a1, &s2.a1, &s3.a1);
            const auto a3m0 = laneQuads (&s0.a3, &s1.a3, &s2.a3, &s3.a3);
            const auto m12 = laneQuads (&s0.m1, &s1.m1, &s2.m1, &s3.m1);
            const auto a1 = _mm512_unpacklo_pd (a12, a12), a2 = _mm512_unpackhi_pd (a12, a12);
            const auto a3 = _mm512_unpacklo_pd (a3m0, a3m0), m0 = _mm512_unpackhi_pd (a3m0, a3m0);
            const auto m1 = _mm512_unpacklo_pd (m12, m12), m2 = _mm512_unpackhi_pd (m12, m12);

            // As in the AVX2 build: a3 a1 = a2 a2 to rounding, or a pass-through without either term.
            const auto noLowPass = _mm512_cmp_pd_mask (a2, zero, _CMP_EQ_OQ);
            const auto g = _mm512_maskz_div_pd ((__mmask8) ~noLowPass, a3, a2);
            const auto mismatch = _mm512_and_pd (_mm512_fmsub_pd (a3, a1, _mm512_mul_pd (a2, a2)), absMask);
            const auto tolerance = _mm512_mul_pd (_mm512_set1_pd (1.0e-14), _mm512_mul_pd (a2, a2));
            context.refused |= _mm512_cmp_pd_mask (mismatch, tolerance, _CMP_NLE_UQ);
            context.refused |= _mm512_mask_cmp_pd_mask (noLowPass, a3, zero, _CMP_NEQ_UQ);
            context.reach = _mm512_max_pd (context.reach, _mm512_mul_pd (two, _mm512_and_pd (g, absMask)));

            auto& c = coefficients[a];
            c.A = _mm512_mul_pd (two, a1);
            c.B = _mm512_mul_pd (two, a2);
            c.G = g;
            c.M = _mm512_mul_pd (half, bellLike ? m1 : _mm512_fmadd_pd (m2, g, m1));
            c.m0 = m0;
            c.m2 = m2;

            const auto* p0 = stageOf (a, 0).state;
            const auto* p1 = stageOf (a, 1).state;
            const auto* p2 = stageOf (a, 2).state;
            const auto* p3 = stageOf (a, 3).state;
            const auto left = laneQuads (p0, p1, p2, p3);
            const auto right = laneQuads (p0 + rightStates, p1 + rightStates, p2 + rightStates, p3 + rightStates);
            staticFor<4> (
                [&] (auto pair) VESK_INLINE
                {
                    constexpr int k = decltype (pair)::value;
                    auto* saved = context.startStates[first + a + k * groupVectors];
                    _mm_storeu_pd (saved[0], _mm512_extractf64x2_pd (left, k));
                    _mm_storeu_pd (saved[1], _mm512_extractf64x2_pd (right, k));
                });
            start1[a] = ic1[a] = _mm512_unpacklo_pd (left, right);
            start2[a] = ic2[a] = _mm512_unpackhi_pd (left, right);
            y[a] = zero;
            highest = _mm512_max_pd (highest, ic1[a]);
            lowest = _mm512_min_pd (lowest, ic1[a]);
            context.initialLowPass = _mm512_max_pd (context.initialLowPass, _mm512_and_pd (ic2[a], absMask));
        });

    // One step; starting and ending name the stage (an std::integral_constant, -1 for none) that
    // starts or ends at this step, as in the AVX2 build. The extremes of ic1 take a maximum and a
    // minimum, off the multipliers the step keeps busy, and in two chains each so that they stay short.
    // A state that turns into a NaN or an infinity stays one to the chunk's end, where the final
    // states are tested.
    __m512d highests[2] = { highest, highest }, lowests[2] = { lowest, lowest };
    const auto step = [&] (int t, auto starting, auto ending, bool load, bool store) VESK_INLINE
    {
        constexpr int startingStage = decltype (starting)::value;
        constexpr int endingStage = decltype (ending)::value;
        const auto in = load ? _mm512_broadcast_f64x2 (_mm_loadu_pd (&chain[t].left)) : zero;
        // Lanes 0, 1: the frame (from lanes 6, 7 of the broadcast); lanes 2 .. 7: the last vector's 0 .. 5.
        const auto x0 = _mm512_castsi512_pd (
            _mm512_alignr_epi64 (_mm512_castpd_si512 (y[groupVectors - 1]), _mm512_castpd_si512 (in), 6));

        // Last vector first, so that each output is read by the next vector before it is replaced.
        staticForDown<groupVectors> (
            [&] (auto vector) VESK_INLINE
            {
                constexpr int a = decltype (vector)::value;
                constexpr bool notStarted = startingStage >= 0 && a > startingStage;
                constexpr bool ended = endingStage >= 0 && a + 3 * groupVectors < endingStage;
                if constexpr (!notStarted && !ended)
                {
                    constexpr int startingPair = (startingStage - a) / groupVectors;
                    if constexpr (startingStage > a && (startingStage - a) % groupVectors == 0)
                    {
                        ic1[a] = _mm512_mask_blend_pd (pairMask (startingPair), ic1[a], start1[a]);
                        ic2[a] = _mm512_mask_blend_pd (pairMask (startingPair), ic2[a], start2[a]);
                    }

                    const auto& c = coefficients[a];
                    __m512d x;
                    if constexpr (a == 0)
                        x = x0;
                    else
                        x = y[a - 1];
                    const auto v3 = _mm512_sub_pd (x, ic2[a]);
                    const auto u = _mm512_fmadd_pd (c.B, v3, _mm512_mul_pd (c.A, ic1[a]));
                    const auto next1 = _mm512_sub_pd (u, ic1[a]);
                    const auto next2 = _mm512_fmadd_pd (c.G, u, ic2[a]);
                    if constexpr (bellLike)
                        y[a] = _mm512_fmadd_pd (c.M, u, x);
                    else
                        y[a] = _mm512_fmadd_pd (c.M, u, _mm512_fmadd_pd (c.m2, ic2[a], _mm512_mul_pd (c.m0, x)));
                    highests[a & 1] = _mm512_max_pd (highests[a & 1], next1);
                    lowests[a & 1] = _mm512_min_pd (lowests[a & 1], next1);
                    ic1[a] = next1;
                    ic2[a] = next2;

                    constexpr int endingPair = (endingStage - a) / groupVectors;
                    if constexpr (endingStage == a)
                    {
                        final1[a] = ic1[a];
                        final2[a] = ic2[a];
                    }
                    else if constexpr (endingStage > a && (endingStage - a) % groupVectors == 0)
                    {
                        final1[a] = _mm512_mask_blend_pd (pairMask (endingPair), final1[a], ic1[a]);
                        final2[a] = _mm512_mask_blend_pd (pairMask (endingPair), final2[a], ic2[a]);
                    }
                }
            });

        if (store)
            _mm_storeu_pd (&chain[t - (groupStages - 1)].left, _mm512_extractf64x2_pd (y[groupVectors - 1], 3));
    };

    // Stage s starts at step s and ends at step count - 1 + s.
    constexpr std::integral_constant<int, -1> none {};
    if constexpr (fixedCount > 0)
    {
        staticFor<fixedCount + groupStages - 1> (
            [&] (auto at) VESK_INLINE
            {
                constexpr int t = decltype (at)::value;
                constexpr std::integral_constant < int, t<groupStages ? t : -1> starting {};
                constexpr std::integral_constant<int, t >= fixedCount - 1 ? t - (fixedCount - 1) : -1> ending {};
                step (t, starting, ending, t < fixedCount, t >= groupStages - 1);
            });
    }
    else
    {
        // The chunk is longer than the group's skew, so no step starts one stage and ends another.
        staticFor<groupStages> ([&] (auto stage) VESK_INLINE
                                { step (stage, stage, none, true, decltype (stage)::value == groupStages - 1); });
#pragma GCC unroll 2
        for (int t = groupStages; t < count - 1; ++t)
            step (t, none, none, true, true);
        staticFor<groupStages> ([&] (auto stage) VESK_INLINE
                                { step (count - 1 + stage, none, stage, decltype (stage)::value == 0, true); });
    }
    context.highestBandPass = _mm512_max_pd (highests[0], highests[1]);
    context.lowestBandPass = _mm512_min_pd (lowests[0], lowests[1]);

    const auto bound = _mm512_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto flushBound = _mm512_set1_pd (sampleguards::eqFlushThreshold);
    staticFor<groupVectors> (
        [&] (auto vector) VESK_INLINE
        {
            constexpr int a = decltype (vector)::value;
            __m512d flushed[2];
            for (int i = 0; i < 2; ++i)
            {
                const auto state = i == 0 ? final1[a] : final2[a];
                const auto magnitude = _mm512_and_pd (state, absMask);
                context.refused |= _mm512_cmp_pd_mask (magnitude, bound, _CMP_NLE_UQ);
                flushed[i] = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude, flushBound, _CMP_NLT_UQ), state);
            }
            // Back to one pair (ic1, ic2) per stage and channel.
            const auto left = _mm512_unpacklo_pd (flushed[0], flushed[1]);
            const auto right = _mm512_unpackhi_pd (flushed[0], flushed[1]);
            staticFor<4> (
                [&] (auto pair) VESK_INLINE
                {
                    constexpr int k = decltype (pair)::value;
                    auto* state = stageOf (a, k).state;
                    _mm_storeu_pd (state, _mm512_extractf64x2_pd (left, k));
                    _mm_storeu_pd (state + rightStates, _mm512_extractf64x2_pd (right, k));
                });
        });
}

// True when no stage's state can have passed the overflow bound during the chunk: every ic1 is
// within the largest lane's extremes, and every ic2 within its start plus the chunk's steps times
// the largest reach times the largest |ic1|. Half the bound leaves room for rounding.
bool statesStayedBounded (const PipelineContext& context) noexcept
{
    if (context.refused != 0)
        return false;

    const auto bandPass =
        _mm512_max_pd (context.highestBandPass, _mm512_sub_pd (_mm512_setzero_pd(), context.lowestBandPass));
    const auto bound = 0.5 * sampleguards::stateOverflowMagnitude;
    const auto largestBandPass = _mm512_reduce_max_pd (bandPass);
    const auto largestReach = _mm512_reduce_max_pd (context.reach);
    const auto largestLowPass = _mm512_reduce_max_pd (context.initialLowPass);
    // A NaN in a design or a start reached the final states, and was refused there.
    return largestBandPass <= bound &&
           largestLowPass + (double) context.count * largestReach * largestBandPass <= bound;
}

// The groups over the padded stage list, up to four vectors each.
template <int fixedCount>
void runGroups (PipelineContext& context, const int* ordinaryBefore, int paddedCount, int largestGroup) noexcept
{
    for (int first = 0; first < paddedCount;)
    {
        const auto vectors = std::min (largestGroup, (paddedCount - first) / 4);
        const auto bellLike = ordinaryBefore[first + 4 * vectors] == ordinaryBefore[first];
        switch (vectors * 2 + (bellLike ? 1 : 0))
        {
            case 9:
                runGroup<4, true, fixedCount> (context, first);
                break;
            case 8:
                runGroup<4, false, fixedCount> (context, first);
                break;
            case 7:
                runGroup<3, true, fixedCount> (context, first);
                break;
            case 6:
                runGroup<3, false, fixedCount> (context, first);
                break;
            case 5:
                runGroup<2, true, fixedCount> (context, first);
                break;
            case 4:
                runGroup<2, false, fixedCount> (context, first);
                break;
            case 3:
                runGroup<1, true, fixedCount> (context, first);
                break;
            default:
                runGroup<1, false, fixedCount> (context, first);
                break;
        }
        first += 4 * vectors;
    }
}

// The chunk length of a dynamic band's control period, unrolled whole so that its groups take four
// vectors although the chunk is no longer than their skew.
constexpr int controlPeriodFrames = 16;
} // namespace

// The pipeline with eight lanes per vector (four stages, left and right of each), up to four
// vectors at a time with their states in registers, each group over the whole chunk, handing its
// output to the next group through the chain, in place; the stage list is padded to a multiple of
// four with pass-through stages. Overflow, refusal and flushing as in the AVX2 build. A chunk too
// short for a group of one vector goes to the AVX2 build.
void runStereoSectionPipelineAvx512 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept
{
    constexpr int maxStages = maxPipelineSets * FilterSectionSet::maxSections;
    constexpr int padding = 3;

    const auto fixedPeriod = count == controlPeriodFrames;
    const auto largestGroup = fixedPeriod ? 4 : std::min (4, (count - 1) / 4);
    if (largestGroup < 1)
    {
        runStereoSectionPipelineAvx2 (sets, setCount, chain, count);
        return;
    }

    // The stages in order, and how many of them before each are not bell-like.
    Stage stages[maxStages + padding];
    int ordinaryBefore[maxStages + padding + 1];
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
    const auto paddedCount = (stageCount + padding) / 4 * 4;
    for (int s = stageCount; s < paddedCount; ++s)
    {
        stages[s] = { &passThrough, unusedState[0][s - stageCount] };
        ordinaryBefore[s + 1] = ordinaryBefore[stageCount];
    }

    // Left uninitialised on purpose: only the chunk's frames are ever read back.
    double input[2 * maxPipelineFrames];
    std::memcpy (input, chain, sizeof (StereoPair) * (size_t) count);

    double startStates[maxStages + padding][2][2];
    const auto zero = _mm512_setzero_pd();
    PipelineContext context { stages, chain, count, startStates, zero, zero, zero, zero, 0 };
    if (fixedPeriod)
        runGroups<controlPeriodFrames> (context, ordinaryBefore, paddedCount, largestGroup);
    else
        runGroups<0> (context, ordinaryBefore, paddedCount, largestGroup);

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
