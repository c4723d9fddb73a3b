/*
 * Raises a stereo signal to 2x, 4x or 8x the base rate and brings it back down, one base-rate
 * sample per call. Going up, cascaded half-band interpolators each turn one sample into a delayed
 * copy and a midpoint; going down, a droop filter does the first halving and half-band decimators
 * do any further ones. The clipped and delta signals come down through separate chains with the
 * same taps, so they share one delay but no state. Every stage keeps its past in a doubled ring,
 * so samples must arrive in time order, without gaps or repeats.
 */
#include "ClipOversampler.h"

#include <algorithm>
#include <iterator>

namespace
{
using Pair = ClipOversampler::Pair;

// Half-band tables, centre-out. Each sums to 0.5, so the odd phase has unit gain at DC;
// the decimating use halves them and takes 0.5 of the centre sample.
// Droop-compensating decimator tables: the even taps of a symmetric FIR whose taps sum to 1.
constexpr double halfband107Taps[27] = {
    0.6356361224821846,    -0.20928117861810752,    0.12250287857179507,    -0.08430688431519053,
    0.062384837788068186,  -0.047942139053741215,   0.0376071462767275,     -0.029812642148551234,
    0.023731397783317384,  -0.01888402240211002,    0.014971042966506257,   -0.011792835905668231,
    0.009208296589243024,  -0.007112215603594626,   0.005422359999146696,   -0.004071882043871439,
    0.003004780816930317,  -0.0021731654063929353,  0.0015355970007276763,  -0.0010560752831778313,
    0.0007033998917330692, -0.00045073744983647687, 0.00027528774343175846, -0.00015798418256364732,
    8.319192474211015e-05, -3.838649958291126e-05,  1.3809077835006997e-05,
};
constexpr double halfband31Taps[8] = {
    0.621263389858171,  -0.17005731211249905,  0.06816338001646266,   -0.02590391796504936,
    0.0082040110647103, -0.001939957815889976, 0.0002857300759696796, -1.532312187521794e-05,
};
constexpr double halfband15Taps[4] = {
    0.5956002142456696,
    -0.11441658924625939,
    0.020098610719697093,
    -0.001282235719107255,
};
// Entry m is tap 2m of the 108, running from one end of the filter to the other rather than
// centre-out. The odd-numbered taps are the same values mirrored, so half the filter is enough.
// The largest entry, at index 27, is tap 54, right beside the centre at 53.5.
constexpr double droop108Taps[54] = {
    3.359250294757225e-06,   -1.2140894150820475e-05, 2.9228286503777824e-05, -5.89943322615683e-05,
    0.00010714308620467498,  -0.0001808886545890369,  0.00028912005898895345, -0.0004425508285231956,
    0.0006538576284810353,   -0.0009378204251621687,  0.0013114884876466802,  -0.0017944135621166,
    0.0024090167016250193,   -0.0031811937494928685,  0.0041413262132527495,  -0.005325968259784497,
    0.006780664884070231,    -0.00856470046728705,    0.010759255841791968,   -0.013481874963473441,
    0.016913341481057623,    -0.02135088931605082,    0.027322910662443436,   -0.03586626872260043,
    0.0493126712478776,      -0.07411656170729958,    0.13608414726425463,    0.49960593129139474,
    -0.13523184093218032,    0.07318925062107189,     -0.04838707118457885,   0.034967328506200136,
    -0.026464467792003097,   0.02054250725228022,     -0.016161996558482935,  0.012792475693186246,
    -0.010134850810315767,   0.008006612642407844,    -0.0062886282843214215, 0.004898290747572474,
    -0.003775082209773732,   0.002872441974134935,    -0.0021530340417447503, 0.0015859345553174496,
    -0.0011449397076141276,  0.0008075398458231053,   -0.0005542905141604742, 0.00036841563597466863,
    -0.00023554004106367797, 0.00014348714070849846,  -8.210261533141182e-05, 4.308178724380227e-05,
    -1.978981224916777e-05,  7.071598802725359e-06,
};
constexpr double droop32Taps[16] = {
    -6.436549184047334e-07, 5.6230280002848085e-05, -0.0005227506845718444, 0.0025656449050624527,
    -0.008759006689257245,  0.0235910217994419,     -0.055119193035960135,  0.12833258679615747,
    0.49376458641003024,    -0.11604338011981867,   0.04483945218819288,    -0.01706644051418448,
    0.00551229914275017,    -0.0013458582230046335, 0.00020739326349793855, -1.1941863420222756e-05,
};
constexpr double droop16Taps[8] = {
    -3.516123867880696e-05, 0.003477010558166658, -0.027915540870253847, 0.11288955463489171,
    0.48118324470428864,    -0.08255004543215926, 0.013754888379535205,  -0.0008039507357903223,
};

template <size_t R>
void clearHistory (ClipOversampler::InterpolatorHistory<R>& history) noexcept
{
    std::fill (std::begin (history.ring), std::end (history.ring), Pair {});
    history.writeIndex = 0;
}

template <size_t R>
void clearHistory (ClipOversampler::DecimatorHistory<R>& history) noexcept
{
    std::fill (std::begin (history.even), std::end (history.even), Pair {});
    std::fill (std::begin (history.odd), std::end (history.odd), Pair {});
    history.writeIndex = 0;
}

void clearChain (ClipOversampler::DecimatorChain& chain) noexcept
{
    clearHistory (chain.droop108);
    clearHistory (chain.droop32);
    clearHistory (chain.droop16);
    clearHistory (chain.halfband31);
    clearHistory (chain.halfband107);
}

// Writes each sample twice, R apart, so a ring needs 2R entries and filters can read back from w +
// R without wrapping. With R = 64 and w = 3 the sample lands in 3 and 67, and the 64 newest
// samples lie in 67 down to 4.
template <size_t R>
void store (Pair* ring, int32_t writeIndex, Pair x) noexcept
{
    ring[writeIndex] = x;
    ring[writeIndex + (int) R] = x;
}

// Sum over j of taps[j] * (a[j] + b[-j]) for both channels. Four partial sums break the
// dependency chain of one long accumulation; the order only moves the result by rounding.
template <size_t M>
Pair symmetricSum (const double (&taps)[M], const Pair* a, const Pair* b) noexcept
{
    constexpr int length = (int) M;
    double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0, r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
    int j = 0;
    for (; j + 4 <= length; j += 4)
    {
        l0 += taps[j] * (a[j].left + b[-j].left);
        r0 += taps[j] * (a[j].right + b[-j].right);
        l1 += taps[j + 1] * (a[j + 1].left + b[-j - 1].left);
        r1 += taps[j + 1] * (a[j + 1].right + b[-j - 1].right);
        l2 += taps[j + 2] * (a[j + 2].left + b[-j - 2].left);
        r2 += taps[j + 2] * (a[j + 2].right + b[-j - 2].right);
        l3 += taps[j + 3] * (a[j + 3].left + b[-j - 3].left);
        r3 += taps[j + 3] * (a[j + 3].right + b[-j - 3].right);
    }
    // Leftover taps when M is not a multiple of 4: with M = 27 the loop above covers 24 and this
    // one adds the last 3 to the first partial sum.
    for (; j < length; ++j)
    {
        l0 += taps[j] * (a[j].left + b[-j].left);
        r0 += taps[j] * (a[j].right + b[-j].right);
    }
    return { (l0 + l1) + (l2 + l3), (r0 + r1) + (r2 + r3) };
}

// One input in, the even (delayed input) and odd (interpolated) outputs out. Delay M inputs.
template <size_t M, size_t R>
void halfbandInterpolate (ClipOversampler::InterpolatorHistory<R>& history, const double (&taps)[M], Pair x, Pair& even,
                          Pair& odd) noexcept
{
    static_assert (2 * M <= R, "the ring must hold the whole filter span");
    constexpr int halfSpan = (int) M, ringSize = (int) R;
    const auto w = history.writeIndex;
    store<R> (history.ring, w, x);

    const Pair* newest = history.ring + w + ringSize; // newest[-k] = x(n - k)
    const Pair* rising = newest - halfSpan + 1;       // rising[j] = x(n - M + 1 + j)
    const Pair* falling = newest - halfSpan;          // falling[-j] = x(n - M - j)

    // Tap 0 weighs the two inputs on either side of the interpolated point and later taps move
    // outwards. With M = 4, even is x(n - 4) and odd lies midway between x(n - 4) and x(n - 3).
    const auto sum = symmetricSum (taps, rising, falling);

    even = newest[-halfSpan];
    odd = sum;
    // The mask wraps the index correctly only when R is a power of two.
    history.writeIndex = (w + 1) & (ringSize - 1);
}

// An (earlier, later) pair in at the high rate, one sample out. Delay 2M high-rate inputs.
template <size_t M, size_t R>
Pair halfbandDecimate (ClipOversampler::DecimatorHistory<R>& history, const double (&taps)[M], Pair e, Pair o) noexcept
{
    static_assert (2 * M <= R, "the ring must hold the whole filter span");
    constexpr int halfSpan = (int) M, ringSize = (int) R;
    const auto w = history.writeIndex;
    store<R> (history.even, w, e);

    const Pair* evenNewest = history.even + w + ringSize;   // evenNewest[-k] = e(n - k)
    // Starts one slot back because o has not been stored yet: the filter anchored at e needs no
    // odd sample later than o(n - 1).
    const Pair* oddNewest = history.odd + w + ringSize - 1; // oddNewest[-k] = o(n - 1 - k)
    const Pair* rising = oddNewest - (halfSpan - 1);        // rising[j] = o(n - M + j)
    const Pair* falling = oddNewest - halfSpan;             // falling[-j] = o(n - M - 1 - j)

    const auto sum = symmetricSum (taps, rising, falling);

    // In time this sample sits between the two innermost odd ones: with M = 8 the order is o(n -
    // 9), e(n - 8), o(n - 8).
    const Pair centre = evenNewest[-halfSpan];
    // Must follow the sum. When 2M equals R, the oldest odd sample read, o(n - 2M), sits in slot
    // w, which this store overwrites.
    store<R> (history.odd, w, o);
    history.writeIndex = (w + 1) & (ringSize - 1);
    return { 0.5 * (centre.left + sum.left), 0.5 * (centre.right + sum.right) };
}

// A symmetric FIR of 2M taps anchored at the newest even input; delay (2M - 1) / 2 inputs.
template <size_t M, size_t R>
Pair droopDecimate (ClipOversampler::DecimatorHistory<R>& history, const double (&taps)[M], Pair e, Pair o) noexcept
{
    static_assert (M <= R, "the ring must hold the whole filter span");
    constexpr int length = (int) M, ringSize = (int) R;
    const auto w = history.writeIndex;
    store<R> (history.even, w, e);

    const Pair* evenNewest = history.even + w + ringSize;        // evenNewest[-m] = e(n - m)
    const Pair* oddOldest = history.odd + w + ringSize - length; // oddOldest[m] = o(n - M + m)

    // Taps 2m and 2M - 1 - 2m are equal, so each entry serves one even and one odd sample: entry 0
    // weighs e(n) and o(n - M), the two ends of the span.
    const auto sum = symmetricSum (taps, oddOldest, evenNewest);

    // Stored after the sum for the same reason as in halfbandDecimate: when M equals R, o(n - M)
    // is still in slot w. The new o first counts in the next call.
    store<R> (history.odd, w, o);
    history.writeIndex = (w + 1) & (ringSize - 1);
    return sum;
}
} // namespace

// Index 1, 2 or 3 selects 2x, 4x or 8x. Values outside that range are clamped, so 0 gives 2x.
ClipOversampler::ClipOversampler (int index) noexcept : factorIndex (std::clamp (index, 1, 3))
{
    reset();
}

// Writes 2, 4 or 8 pairs in time order, and output must have room for them. Upsampling delays the
// signal by 27 base samples at 2x, 27 + 8/2 = 31 at 4x and 31 + 4/4 = 32 at 8x.
void ClipOversampler::upsample (Pair input, Pair* output) noexcept
{
    // Has to branch off before the first interpolator runs, since upsample8x feeds the same
    // halfband107 history and the input would otherwise enter it twice.
    if (factorIndex == 3)
    {
        upsample8x (input, output);
        return;
    }

    Pair u1, u2;
    halfbandInterpolate (halfband107, halfband107Taps, input, u1, u2);

    if (factorIndex == 1)
    {
        output[0] = u1;
        output[1] = u2;
        return;
    }

    // Both calls advance one shared history, so the earlier sample u1 has to go in before u2.
    halfbandInterpolate (halfband31, halfband31Taps, u1, output[0], output[1]);
    halfbandInterpolate (halfband31, halfband31Taps, u2, output[2], output[3]);
}

void ClipOversampler::upsample8x (Pair input, Pair* output) noexcept
{
    Pair u1, u2;
    halfbandInterpolate (halfband107, halfband107Taps, input, u1, u2);

    Pair q[4];
    halfbandInterpolate (halfband31, halfband31Taps, u1, q[0], q[1]);
    halfbandInterpolate (halfband31, halfband31Taps, u2, q[2], q[3]);

    for (int i = 0; i < 4; ++i)
        halfbandInterpolate (halfband15, halfband15Taps, q[i], output[2 * i], output[2 * i + 1]);
}

// Takes 2, 4 or 8 pairs in time order and returns one. At 2x the delay is 53.5 / 2 = 26.75 base
// samples, at 4x 15.5 / 4 + 27 = 30.875, and at 8x 7.5 / 8 + 4 + 27 = 31.9375. Up and down
// together make 53.75, 61.875 and 63.9375.
ClipOversampler::Pair ClipOversampler::downsample (Chain chain, const Pair* input) noexcept
{
    auto& stages = chain == Chain::clipped ? clippedChain : deltaChain;

    if (factorIndex == 1)
        return droopDecimate (stages.droop108, droop108Taps, input[0], input[1]);

    if (factorIndex == 2)
    {
        const auto r1 = droopDecimate (stages.droop32, droop32Taps, input[0], input[1]);
        const auto r2 = droopDecimate (stages.droop32, droop32Taps, input[2], input[3]);
        return halfbandDecimate (stages.halfband107, halfband107Taps, r1, r2);
    }

    // Each stage halves the count, 8 to 4 to 2 to 1, and is called in time order because its calls
    // share one history.
    Pair r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = droopDecimate (stages.droop16, droop16Taps, input[2 * i], input[2 * i + 1]);

    const auto t1 = halfbandDecimate (stages.halfband31, halfband31Taps, r[0], r[1]);
    const auto t2 = halfbandDecimate (stages.halfband31, halfband31Taps, r[2], r[3]);
    return halfbandDecimate (stages.halfband107, halfband107Taps, t1, t2);
}

// Clears the stages of every factor, including those the current one does not use; the factor
// itself stays.
void ClipOversampler::reset() noexcept
{
    clearHistory (halfband107);
    clearHistory (halfband31);
    clearHistory (halfband15);
    clearChain (clippedChain);
    clearChain (deltaChain);
}

// Drops old delta samples while the interpolators and the clipped chain keep their history, so the
// clipped output carries on without a break.
void ClipOversampler::resetDelta() noexcept
{
    clearChain (deltaChain);
}
