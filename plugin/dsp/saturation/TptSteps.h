#pragma once

#include "dsp/SampleGuards.h"
#include "processor/BandFilterDesign.h"

#include <emmintrin.h>

// The trapezoidal building blocks of the saturator's filters, one channel per call. A state that
// overflows (or is not a number) restarts that channel of that section from silence and the step
// gives 0; states in the denormal range are flushed.
namespace tptsteps
{
// State-variable section: ic1, ic2 of one channel. Output m0 x + m1 band + m2 low.
inline double sectionStep (const FilterSection& s, double x, double& ic1, double& ic2) noexcept
{
    const auto d = x - ic2;
    const auto band = s.a1 * ic1 + s.a2 * d;
    const auto low = ic2 + s.a2 * ic1 + s.a3 * d;
    const auto next1 = 2.0 * band - ic1;
    const auto next2 = 2.0 * low - ic2;

    if (sampleguards::overflowed (next1) || sampleguards::overflowed (next2))
    {
        ic1 = 0.0;
        ic2 = 0.0;
        return 0.0;
    }

    ic1 = sampleguards::flush (next1);
    ic2 = sampleguards::flush (next2);
    return s.m0 * x + s.m1 * band + s.m2 * low;
}

// One-pole with coefficient g: returns the low-pass part; the high-pass part is x minus it.
// Sets overflowedOut when the state had to be cleared (the caller then outputs 0).
inline double onePoleLowPass (double g, double x, double& state, bool& overflowedOut) noexcept
{
    const auto v = (x - state) * g;
    const auto low = state + v;
    const auto next = low + v;

    if (sampleguards::overflowed (next))
    {
        state = 0.0;
        overflowedOut = true;
        return 0.0;
    }

    state = sampleguards::flush (next);
    overflowedOut = false;
    return low;
}
//==============================================================================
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

} // namespace tptsteps
