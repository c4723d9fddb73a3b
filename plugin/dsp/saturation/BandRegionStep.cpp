#include "BandRegionStep.h"

#include "TptSteps.h"

#include <emmintrin.h>

StereoPair svfProcessStereo (StereoPair x, BandRegionState& state, const BandRegionFilter& design) noexcept
{
    const double in[2] = { x.left, x.right };
    double out[2];
    const auto w = design.blend;

    for (int c = 0; c < 2; ++c)
    {
        auto& s0 = state.sections[0][c];
        auto& s1 = state.sections[1][c];
        auto& s2 = state.sections[2][c];

        const auto bandPass = tptsteps::sectionStep (design.bandPassSection, in[c], s0[0], s0[1]);
        const auto highPassed = tptsteps::sectionStep (design.highPassSection, in[c], s1[0], s1[1]);
        const auto cascade =
            tptsteps::sectionStep (design.lowPassSection, highPassed, s2[0], s2[1]) * design.normalisation;

        if (w == 0.0)
            out[c] = bandPass;
        else if (w == 1.0)
            out[c] = cascade;
        else
            out[c] = (1.0 - w) * bandPass + w * cascade;
    }

    return { out[0], out[1] };
}

namespace
{
// Both channels of one section side by side, with the arithmetic of tptsteps::sectionStep.
struct SectionLanes
{
    __m128d a1, a2, a3, m0, m1, m2;

    explicit SectionLanes (const FilterSection& s) noexcept
        : a1 (_mm_set1_pd (s.a1)), a2 (_mm_set1_pd (s.a2)), a3 (_mm_set1_pd (s.a3)), m0 (_mm_set1_pd (s.m0)),
          m1 (_mm_set1_pd (s.m1)), m2 (_mm_set1_pd (s.m2))
    {
    }
};

inline __m128d flushLanes (__m128d x) noexcept
{
    const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    return _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (sampleguards::eqFlushThreshold)), x);
}

// False when a new state overflowed (or is not a number) on either channel; the states are then
// left as they were.
inline bool sectionLanes (const SectionLanes& s, __m128d x, __m128d& ic1, __m128d& ic2, __m128d& y) noexcept
{
    const auto d = _mm_sub_pd (x, ic2);
    const auto band = _mm_add_pd (_mm_mul_pd (s.a1, ic1), _mm_mul_pd (s.a2, d));
    const auto low = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (s.a2, ic1)), _mm_mul_pd (s.a3, d));
    const auto two = _mm_set1_pd (2.0);
    const auto next1 = _mm_sub_pd (_mm_mul_pd (two, band), ic1);
    const auto next2 = _mm_sub_pd (_mm_mul_pd (two, low), ic2);

    const auto bound = _mm_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto sign = _mm_set1_pd (-0.0);
    const auto inBounds = _mm_and_pd (_mm_cmple_pd (_mm_andnot_pd (sign, next1), bound),
                                      _mm_cmple_pd (_mm_andnot_pd (sign, next2), bound));
    if (_mm_movemask_pd (inBounds) != 3)
        return false;

    ic1 = flushLanes (next1);
    ic2 = flushLanes (next2);
    y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (s.m0, x), _mm_mul_pd (s.m1, band)), _mm_mul_pd (s.m2, low));
    return true;
}
} // namespace

void svfProcessBlock (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                      const BandRegionFilter& design) noexcept
{
    const SectionLanes bandPass (design.bandPassSection), highPass (design.highPassSection),
        lowPass (design.lowPassSection);
    const auto w = design.blend;
    const auto keep = _mm_set1_pd (1.0 - w), blend = _mm_set1_pd (w);
    const auto normalisation = _mm_set1_pd (design.normalisation);

    __m128d ic1[3], ic2[3];
    const auto load = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            ic1[s] = _mm_set_pd (state.sections[s][1][0], state.sections[s][0][0]);
            ic2[s] = _mm_set_pd (state.sections[s][1][1], state.sections[s][0][1]);
        }
    };
    const auto store = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            _mm_storel_pd (&state.sections[s][0][0], ic1[s]);
            _mm_storeh_pd (&state.sections[s][1][0], ic1[s]);
            _mm_storel_pd (&state.sections[s][0][1], ic2[s]);
            _mm_storeh_pd (&state.sections[s][1][1], ic2[s]);
        }
    };

    load();
    for (int i = 0; i < count; ++i)
    {
        const auto x = _mm_loadu_pd (&in[i].left);
        __m128d saved1[3], saved2[3];
        for (int s = 0; s < 3; ++s)
        {
            saved1[s] = ic1[s];
            saved2[s] = ic2[s];
        }

        __m128d bandPassOut, highPassOut, cascade;
        if (sectionLanes (bandPass, x, ic1[0], ic2[0], bandPassOut) &&
            sectionLanes (highPass, x, ic1[1], ic2[1], highPassOut) &&
            sectionLanes (lowPass, highPassOut, ic1[2], ic2[2], cascade))
        {
            cascade = _mm_mul_pd (cascade, normalisation);
            __m128d y;
            if (w == 0.0)
                y = bandPassOut;
            else if (w == 1.0)
                y = cascade;
            else
                y = _mm_add_pd (_mm_mul_pd (keep, bandPassOut), _mm_mul_pd (blend, cascade));
            _mm_storeu_pd (&out[i].left, y);
            continue;
        }

        // A state overflowed: this sample channel by channel, with its guards.
        for (int s = 0; s < 3; ++s)
        {
            ic1[s] = saved1[s];
            ic2[s] = saved2[s];
        }
        store();
        out[i] = svfProcessStereo (in[i], state, design);
        load();
    }
    store();
}
