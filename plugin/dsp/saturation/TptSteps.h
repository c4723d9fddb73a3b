#pragma once

#include "dsp/SampleGuards.h"
#include "processor/BandFilterDesign.h"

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
} // namespace tptsteps
