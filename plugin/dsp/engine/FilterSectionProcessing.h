#pragma once

#include "dsp/SampleGuards.h"
#include "processor/BandFilterDesign.h"

// Running a designed cascade. FilterSectionSet::processSample, processBlock and processChannel
// (declared with the set) are defined next to these helpers; the band filter, its detector and
// the engine's resets share them so every recursion is guarded the same way.

// One section step on one channel's states (ic1, ic2). Returns false, with both states reset,
// when a new state passes the overflow bound or is not a number; the section's output is then 0.
// Otherwise flushes tiny states and writes the section's output into x. Audio thread.
inline bool stepFilterSection (const FilterSection& s, double (&state)[2], double& x) noexcept
{
    const auto ic1 = state[0];
    const auto ic2 = state[1];
    const auto d = x - ic2;
    const auto bp = s.a1 * ic1 + s.a2 * d;
    const auto lp = ic2 + s.a2 * ic1 + s.a3 * d;
    const auto nextIc1 = 2.0 * bp - ic1;
    const auto nextIc2 = 2.0 * lp - ic2;

    if (sampleguards::overflowed (nextIc1) || sampleguards::overflowed (nextIc2))
    {
        state[0] = 0.0;
        state[1] = 0.0;
        x = 0.0;
        return false;
    }

    state[0] = sampleguards::flush (nextIc1);
    state[1] = sampleguards::flush (nextIc2);
    x = s.m0 * x + s.m1 * bp + s.m2 * lp;
    return true;
}

// Zeroes the section and first-order states of a set; its coefficients and design cache stay.
// Never allocates; any thread that owns the set.
inline void clearFilterSectionStates (FilterSectionSet& set) noexcept
{
    for (auto& channel : set.state)
        for (auto& section : channel)
            section[0] = section[1] = 0.0;

    set.firstOrderState[0] = 0.0;
    set.firstOrderState[1] = 0.0;
}
