/*
 * Restricts harmonics to a frequency range by running them through a high-pass chain and then a
 * low-pass chain. prepare comes first, since it sets the section weights, the rate and the glide
 * coefficient. setRange sets targets, and update moves cutoffs and amounts towards them one sample
 * at a time. Two flags steer the rest: enabled holds while an edge runs or still fades out,
 * changed while a glide may be unfinished. The block forms glide sample by sample while changed is
 * set, and otherwise step both channels in SSE2 lanes or hand matching filters to a wider build.
 */
#include "HarmonicsRangeFilter.h"

#include "CpuFeatures.h"
#include "TptSteps.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double smoothingSeconds = 0.02;
constexpr double highestLimitHz = 96000.0;
constexpr double lowestHighLimitHz = 20.0;
constexpr double lowestCutoffHz = 10.0;
// A glide by a constant factor only approaches its target, so update closes the last bit by
// assignment. The exact tests of amounts against 0 and 1 and the resting block paths depend on
// this. An amount going from 0 to 1 comes within 1e-9 after about 20.7 time constants, or 0.41 s.
constexpr double cutoffSnapTolerance = 1.0e-12;
constexpr double amountSnapTolerance = 1.0e-9;

// Holds the limit between 10 Hz and 0.475 of the rate, where the tangent is still finite and
// positive, then maps t to t / (1 + t). At 48 kHz a limit of 12000 Hz gives t = tan (pi / 4) = 1
// and a result of 0.5; the top, 22800 Hz, gives about 0.93.
double cutoffFor (double limitHz, double sampleRate) noexcept
{
    const auto t = std::tan (pi * std::min (0.475 * sampleRate, std::max (lowestCutoffHz, limitHz)) / sampleRate);
    return t / (1.0 + t);
}
} // namespace

//==============================================================================
void HarmonicsChain::setKind (bool isHighPass) noexcept
{
    highPass = isHighPass;
    const double dampings[2] = { firstDamping, secondDamping };
    for (int i = 0; i < 2; ++i)
    {
        // The damping is kept in the section because updateCoefficients reads it back from there,
        // so setKind has to run before the first design.
        sections[i].k = dampings[i];
        sections[i].m0 = isHighPass ? 1.0 : 0.0;
        sections[i].m1 = isHighPass ? -dampings[i] : 0.0;
        sections[i].m2 = isHighPass ? -1.0 : 1.0;
    }
}

void HarmonicsChain::updateCoefficients() noexcept
{
    // Inverts the mapping of cutoffFor: 0.5 gives t = 1 again. The divisor stays above 0 because
    // targets end near 0.93 and the glide moves between such values.
    const auto t = cutoff / (1.0 - cutoff);
    for (auto& section : sections)
        section.setCoefficients (t, section.k);
}

void HarmonicsChain::clearStates() noexcept
{
    for (auto& section : states)
        for (auto& channel : section)
            channel[0] = channel[1] = 0.0;
}

void HarmonicsChain::clearChannel (int channel) noexcept
{
    for (auto& section : states)
        section[channel][0] = section[channel][1] = 0.0;
}

void HarmonicsChain::snap() noexcept
{
    clearStates();
    amount = targetAmount;
    cutoff = targetCutoff;
    updateCoefficients();
}

double HarmonicsChain::processChannel (double x, int channel) noexcept
{
    auto y = x;
    for (int i = 0; i < 2; ++i)
        y = tptsteps::sectionStep (sections[i], y, states[i][channel][0], states[i][channel][1]);

    // The sections get the full input whatever the amount, so their states are already settled as
    // the edge fades in. At exactly 1 the filtered value goes out directly, as x + (y - x) could
    // round differently.
    return amount == 1.0 ? y : x + amount * (y - x);
}

StereoPair HarmonicsChain::processStereo (StereoPair x) noexcept
{
    return { processChannel (x.left, 0), processChannel (x.right, 1) };
}

//==============================================================================
void HarmonicsRangeFilter::prepare (double newSampleRate, double lowHz, double highHz) noexcept
{
    highPass.setKind (true);
    lowPass.setKind (false);
    sampleRate = newSampleRate;
    // The share of the remaining distance kept per sample: at 48 kHz exp (-1 / 960), about
    // 0.99896, so 960 updates leave about 37 percent of it.
    smoothing = std::exp (-1.0 / (smoothingSeconds * sampleRate));
    // Clamped limits are at least 0, so -1 differs from both of them and setRange retargets both
    // edges at the new rate, even when the limits are the same as before.
    lastLow = -1.0;
    lastHigh = -1.0;
    setRange (lowHz, highHz);
    highPass.snap();
    lowPass.snap();
    changed = false;
    enabled = highPass.targetAmount > 0.0 || lowPass.targetAmount > 0.0;
}

void HarmonicsRangeFilter::retarget (HarmonicsChain& chain, bool run, double limitHz) noexcept
{
    changed = true;
    chain.targetAmount = run ? 1.0 : 0.0;
    // A stopping edge keeps its cutoff target, so it fades out where it stood instead of sweeping.
    if (!run)
        return;

    chain.targetCutoff = cutoffFor (limitHz, sampleRate);
    // A silent edge can jump unheard. One that is still fading out keeps its states and glides
    // from its present cutoff, as a jump there could click.
    if (chain.amount == 0.0)
    {
        chain.clearStates();
        chain.cutoff = chain.targetCutoff;
        chain.updateCoefficients();
    }
}

void HarmonicsRangeFilter::setRange (double lowHz, double highHz) noexcept
{
    // Limits that are not finite are replaced before the clamp, because a NaN would pass through
    // it and differ from the stored limit on each call. The low limit becomes 0, which turns the
    // high-pass off; the high limit becomes 20 Hz.
    const auto low = std::clamp (std::isfinite (lowHz) ? lowHz : 0.0, 0.0, highestLimitHz);
    const auto high =
        std::clamp (std::isfinite (highHz) ? highHz : lowestHighLimitHz, lowestHighLimitHz, highestLimitHz);

    if (low != lastLow)
    {
        lastLow = low;
        retarget (highPass, low > 0.0, low);
    }

    if (high != lastHigh)
    {
        lastHigh = high;
        // At 44.1 kHz the bound is 20947.5 Hz, so a limit of 21000 Hz leaves the low-pass off.
        retarget (lowPass, high < highestLimitHz && high < 0.475 * sampleRate, high);
    }

    updateEnabled();
}

void HarmonicsRangeFilter::snap() noexcept
{
    highPass.snap();
    lowPass.snap();
    enabled = highPass.targetAmount > 0.0 || lowPass.targetAmount > 0.0;
    changed = false;
}

void HarmonicsRangeFilter::update() noexcept
{
    if (!enabled || !changed)
        return;

    const auto k = smoothing;
    auto stillMoving = false;

    for (auto* chain : { &highPass, &lowPass })
    {
        const auto previousCutoff = chain->cutoff;
        chain->cutoff = k * chain->cutoff + (1.0 - k) * chain->targetCutoff;
        if (std::abs (chain->cutoff - chain->targetCutoff) < cutoffSnapTolerance)
            chain->cutoff = chain->targetCutoff;

        chain->amount = k * chain->amount + (1.0 - k) * chain->targetAmount;
        if (std::abs (chain->amount - chain->targetAmount) < amountSnapTolerance)
        {
            chain->amount = chain->targetAmount;
            // A fully faded edge is skipped from here on, so its states would go stale.
            if (chain->amount == 0.0)
                chain->clearStates();
        }

        if (chain->cutoff != previousCutoff)
            chain->updateCoefficients();

        stillMoving = stillMoving || chain->cutoff != chain->targetCutoff || chain->amount != chain->targetAmount;
    }

    // Must follow the loop: the step that brings the last fading edge to 0 also switches the
    // filter off.
    updateEnabled();
    changed = stillMoving;
}

void HarmonicsRangeFilter::updateEnabled() noexcept
{
    enabled =
        highPass.targetAmount > 0.0 || lowPass.targetAmount > 0.0 || highPass.amount > 0.0 || lowPass.amount > 0.0;
}

void HarmonicsRangeFilter::clearChannel (int channel) noexcept
{
    highPass.clearChannel (channel);
    lowPass.clearChannel (channel);
}

double HarmonicsRangeFilter::processChannelChains (double x, int channel) noexcept
{
    if (highPass.amount > 0.0)
        x = highPass.processChannel (x, channel);
    if (lowPass.amount > 0.0)
        x = lowPass.processChannel (x, channel);
    return x;
}

StereoPair HarmonicsRangeFilter::processStereo (StereoPair h) noexcept
{
    // With both edges silent the input goes out as it came, finite or not; the guard below applies
    // only while an edge runs.
    if (highPass.amount == 0.0 && lowPass.amount == 0.0)
        return h;

    double out[2];
    const double in[2] = { h.left, h.right };
    for (int c = 0; c < 2; ++c)
    {
        if (std::isfinite (in[c]))
        {
            out[c] = processChannelChains (in[c], c);
        }
        else
        {
            clearChannel (c);
            out[c] = 0.0;
        }
    }
    return { out[0], out[1] };
}

// Uses the states of channel 0, shared with the left channel of processStereo; those of channel 1
// stay as they are.
double HarmonicsRangeFilter::processMono (double v) noexcept
{
    if (highPass.amount == 0.0 && lowPass.amount == 0.0)
        return v;

    if (!std::isfinite (v))
    {
        clearChannel (0);
        return 0.0;
    }
    return processChannelChains (v, 0);
}

//==============================================================================
namespace
{
#include "TptLanes.inl"

// One resting edge on both channels: its two sections side by side and its amount.
struct ChainLanes
{
    SectionLanes first, second;
    double amount;
    __m128d amountLanes;

    explicit ChainLanes (const HarmonicsChain& chain) noexcept
        : first (chain.sections[0]), second (chain.sections[1]), amount (chain.amount),
          amountLanes (_mm_set1_pd (chain.amount))
    {
    }
};

// Both channels' states of one chain, channel 0 in the low lane and channel 1 in the high lane. In
// the chain a channel's ic1 and ic2 are neighbours, so load and store regroup them by channel.
struct ChainStates
{
    __m128d ic1[2], ic2[2];

    void load (const HarmonicsChain& chain) noexcept
    {
        for (int k = 0; k < 2; ++k)
        {
            ic1[k] = _mm_set_pd (chain.states[k][1][0], chain.states[k][0][0]);
            ic2[k] = _mm_set_pd (chain.states[k][1][1], chain.states[k][0][1]);
        }
    }

    void store (HarmonicsChain& chain) const noexcept
    {
        for (int k = 0; k < 2; ++k)
        {
            _mm_storel_pd (&chain.states[k][0][0], ic1[k]);
            _mm_storeh_pd (&chain.states[k][1][0], ic1[k]);
            _mm_storel_pd (&chain.states[k][0][1], ic2[k]);
            _mm_storeh_pd (&chain.states[k][1][1], ic2[k]);
        }
    }
};

// False when a state overflowed; the states are then left as they were.
inline bool chainLanes (const ChainLanes& chain, ChainStates& states, __m128d& x) noexcept
{
    // Works on a copy, so an overflow in the second section also discards the step the first has
    // already made.
    auto next = states;
    __m128d u, y;
    if (!sectionLanes (chain.first, x, next.ic1[0], next.ic2[0], u) ||
        !sectionLanes (chain.second, u, next.ic1[1], next.ic2[1], y))
        return false;

    states = next;
    x = chain.amount == 1.0 ? y : _mm_add_pd (x, _mm_mul_pd (chain.amountLanes, _mm_sub_pd (y, x)));
    return true;
}
} // namespace

void HarmonicsRangeFilter::processStereoBlock (StereoPair* h, int32_t count) noexcept
{
    lastBlockPaired = false;
    if (changed)
    {
        // The coefficients or amounts may differ from sample to sample here. When a fade-out ends,
        // enabled drops and the remaining samples stay untouched.
        for (int32_t i = 0; i < count && enabled; ++i)
        {
            update();
            h[i] = processStereo (h[i]);
        }
        return;
    }

    // Resting edges: update does nothing, and the amounts and sections hold for the block.
    const auto runHigh = highPass.amount > 0.0, runLow = lowPass.amount > 0.0;
    if (!enabled || !(runHigh || runLow))
        return;

    const ChainLanes high (highPass), low (lowPass);
    ChainStates highStates, lowStates;
    highStates.load (highPass);
    lowStates.load (lowPass);

    for (int32_t i = 0; i < count; ++i)
    {
        // Loads left and right at once, which relies on the two being adjacent doubles in
        // StereoPair.
        auto x = _mm_loadu_pd (&h[i].left);
        // Both chains step on copies that are kept only if the whole sample succeeds. If the
        // low-pass overflowed after the high-pass had stepped, keeping that step would advance the
        // high-pass twice, since processStereo repeats the sample.
        auto nextHigh = highStates, nextLow = lowStates;
        if (std::isfinite (h[i].left) && std::isfinite (h[i].right) && (!runHigh || chainLanes (high, nextHigh, x)) &&
            (!runLow || chainLanes (low, nextLow, x)))
        {
            highStates = nextHigh;
            lowStates = nextLow;
            _mm_storeu_pd (&h[i].left, x);
            continue;
        }

        // Not finite, or a state overflowed: this sample channel by channel, with its guards.
        highStates.store (highPass);
        lowStates.store (lowPass);
        h[i] = processStereo (h[i]);
        // processStereo worked on the chains' own states and may have cleared a channel, so the
        // lanes are read anew.
        highStates.load (highPass);
        lowStates.load (lowPass);
    }

    highStates.store (highPass);
    lowStates.store (lowPass);
}

// At rest every running edge is at its whole amount; a fade in or out never rests.
bool HarmonicsRangeFilter::restsWithWholeEdges() const noexcept
{
    const auto whole = [] (const HarmonicsChain& chain) { return chain.amount == 0.0 || chain.amount == 1.0; };
    return enabled && !changed && whole (highPass) && whole (lowPass) && (highPass.amount > 0.0 || lowPass.amount > 0.0);
}

int HarmonicsRangeFilter::sideBySideKey() const noexcept
{
    // The high-pass counts 1 and the low-pass 2, so a filter with both edges at rest gives 3. 0
    // does not occur, because resting requires a running edge.
    return restsWithWholeEdges() ? (highPass.amount > 0.0 ? 1 : 0) + (lowPass.amount > 0.0 ? 2 : 0) : -1;
}

void HarmonicsRangeFilter::processStereoBlockPair (HarmonicsRangeFilter& a, StereoPair* ha, HarmonicsRangeFilter& b,
                                                   StereoPair* hb, int32_t count) noexcept
{
    // Amounts are 0 or 1 here, so equal amounts mean the same edges run; the cutoffs may differ.
    if (a.restsWithWholeEdges() && b.restsWithWholeEdges() && a.highPass.amount == b.highPass.amount &&
        a.lowPass.amount == b.lowPass.amount && hasAvx2Fma())
    {
        processStereoBlockPairAvx2 (a, ha, b, hb, count);
        // Set after the block; the fallback below clears the flags in processStereoBlock instead.
        a.lastBlockPaired = b.lastBlockPaired = true;
        return;
    }
    a.processStereoBlock (ha, count);
    b.processStereoBlock (hb, count);
}

void HarmonicsRangeFilter::processStereoBlockQuad (HarmonicsRangeFilter* const* filters, StereoPair* const* blocks,
                                                   int32_t count) noexcept
{
    const auto& first = *filters[0];
    auto together = hasAvx512();
    for (int k = 0; k < 4 && together; ++k)
        together = filters[k]->restsWithWholeEdges() && filters[k]->highPass.amount == first.highPass.amount &&
                   filters[k]->lowPass.amount == first.lowPass.amount;
    if (together)
    {
        processStereoBlockQuadAvx512 (filters, blocks, count);
        for (int k = 0; k < 4; ++k)
            filters[k]->lastBlockPaired = true;
        return;
    }
    // Pairs are fixed as 0 with 1 and 2 with 3, so the caller's order matters: keys 1, 1, 3, 3 can
    // form two pairs, while 1, 3, 1, 3 run as four single filters.
    processStereoBlockPair (*filters[0], blocks[0], *filters[1], blocks[1], count);
    processStereoBlockPair (*filters[2], blocks[2], *filters[3], blocks[3], count);
}
