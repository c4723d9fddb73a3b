/*
 * Runs a filter set, a cascade of second-order sections followed by an optional first-order
 * section, over stereo samples. The placement decides which signal is filtered: left, right, mid,
 * side or both channels. Left, mid and side all run on the states of channel 0 and right on those
 * of channel 1, so samples must arrive in time order. processBlock keeps one common case in a
 * tight loop and hands the rest to processSample.
 */
#include "FilterSectionProcessing.h"

#include "StereoPair.h"

#include <algorithm>

namespace
{
constexpr double halfRoot2 = 0.7071067811865476;

// The first-order section on one channel's state.
inline double runFirstOrder (FilterSectionSet& set, double x, int channelIndex) noexcept
{
    auto& s = set.firstOrderState[channelIndex];
    const auto b = (x - s) * set.firstOrderCoefficient;
    // The state moves by b twice, and low is the midpoint. With s = 0, x = 1 and a coefficient of
    // 0.25, low is 0.25, the next state 0.5 and high 0.75.
    const auto low = s + b;
    const auto next = low + b;

    if (sampleguards::overflowed (next))
    {
        s = 0.0;
        return 0.0;
    }

    s = sampleguards::flush (next);
    const auto high = x - low;

    // low + high gives back x, so a shelf with both gains at 1 changes nothing. shelf takes
    // precedence over highPass.
    if (set.shelf)
        return set.lowGain * low + set.highGain * high;
    return set.highPass ? high : low;
}

// Both channels section by section, so the two independent recursions overlap; the arithmetic
// per channel is exactly processChannel's.
inline void runBothChannels (FilterSectionSet& set, double& l, double& r) noexcept
{
    // The clamp keeps the index inside the section and state arrays whatever sectionCount holds.
    const auto count = std::clamp (set.sectionCount, 0, FilterSectionSet::maxSections);
    for (int i = 0; i < count; ++i)
    {
        stepFilterSection (set.sections[i], set.state[0][i], l);
        stepFilterSection (set.sections[i], set.state[1][i], r);
    }

    if (set.firstOrderEnabled)
    {
        l = runFirstOrder (set, l, 0);
        r = runFirstOrder (set, r, 1);
    }
}
} // namespace

double FilterSectionSet::processChannel (double x, int channelIndex) noexcept
{
    auto& channelState = state[channelIndex];
    const auto count = std::clamp (sectionCount, 0, maxSections);

    // A section that resets outputs 0, and the sections after it run on that 0.
    for (int i = 0; i < count; ++i)
        stepFilterSection (sections[i], channelState[i], x);

    return firstOrderEnabled ? runFirstOrder (*this, x, channelIndex) : x;
}

void FilterSectionSet::processSample (StereoPair& out, const StereoPair& in, bool mono) noexcept
{
    // Copied first because processBlock passes the same pair as in and out.
    const auto l = in.left;
    const auto r = in.right;

    if (mono)
    {
        // A mono signal has no side and no right channel to act on.
        if (channel == sidePlacement || channel == rightPlacement)
            out = { l, r };
        else
            out = { processChannel (l, 0), 0.0 };
        return;
    }

    switch (channel)
    {
        case midPlacement:
        {
            const auto m = (l + r) * halfRoot2;
            // Only the change of the mid is added, equally to both channels, so l - r is kept.
            // With l = 1, r = 0 and a filter that halves, d is -0.25 and the output 0.75 and
            // -0.25.
            const auto d = (processChannel (m, 0) - m) * halfRoot2;
            out = { l + d, r + d };
            break;
        }
        case sidePlacement:
        {
            const auto s = (l - r) * halfRoot2;
            // Opposite signs keep l + r, and so the mid, unchanged.
            const auto d = (processChannel (s, 0) - s) * halfRoot2;
            out = { l + d, r - d };
            break;
        }
        case leftPlacement:
            out = { processChannel (l, 0), r };
            break;
        case rightPlacement:
            out = { l, processChannel (r, 1) };
            break;
        // Any other placement value runs as stereo.
        default:
        {
            auto left = l, right = r;
            runBothChannels (*this, left, right);
            out = { left, right };
            break;
        }
    }
}

void FilterSectionSet::processBlock (StereoPair* samples, int count) noexcept
{
    int i = 0;

    // The common single-section stereo band runs both channels together. A sample that would
    // overflow a state is left to the per-sample path, which resets exactly as it always does.
    if (channel == stereoPlacement && sectionCount == 1 && !firstOrderEnabled)
    {
        const auto& s = sections[0];
        auto l1 = state[0][0][0], l2 = state[0][0][1];
        auto r1 = state[1][0][0], r2 = state[1][0][1];

        for (; i < count; ++i)
        {
            const auto xl = samples[i].left;
            const auto xr = samples[i].right;
            const auto dl = xl - l2;
            const auto dr = xr - r2;
            const auto bpl = s.a1 * l1 + s.a2 * dl;
            const auto bpr = s.a1 * r1 + s.a2 * dr;
            const auto lpl = l2 + s.a2 * l1 + s.a3 * dl;
            const auto lpr = r2 + s.a2 * r1 + s.a3 * dr;
            const auto nl1 = 2.0 * bpl - l1;
            const auto nl2 = 2.0 * lpl - l2;
            const auto nr1 = 2.0 * bpr - r1;
            const auto nr2 = 2.0 * lpr - r2;

            // Tested before anything is stored: the locals and samples[i] still hold their values
            // from before this sample, so processSample can repeat it from the same states.
            if (sampleguards::overflowed (nl1) || sampleguards::overflowed (nl2) || sampleguards::overflowed (nr1) ||
                sampleguards::overflowed (nr2))
                break;

            l1 = sampleguards::flush (nl1);
            l2 = sampleguards::flush (nl2);
            r1 = sampleguards::flush (nr1);
            r2 = sampleguards::flush (nr2);
            samples[i].left = s.m0 * xl + s.m1 * bpl + s.m2 * lpl;
            samples[i].right = s.m0 * xr + s.m1 * bpr + s.m2 * lpr;
        }

        // Must precede the loop below, which continues from these states.
        state[0][0][0] = l1;
        state[0][0][1] = l2;
        state[1][0][0] = r1;
        state[1][0][1] = r2;
    }

    // Takes over at the sample that broke off, or at 0 when the fast loop was not entered.
    for (; i < count; ++i)
        processSample (samples[i], samples[i], false);
}
