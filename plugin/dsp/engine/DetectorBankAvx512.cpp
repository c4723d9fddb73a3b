/*
 * Filters stereo input through a bank of detector lanes and turns the smoothed power of each lane
 * into a smoothed gain in decibels. A chunk goes through three passes that share one table of
 * frames by lanes: the first fills it with power, the second rewrites it in place as levels, and
 * the third reads the levels and moves the gains. The passes therefore have to run in that order.
 * Filter memory, power and gain carry over between chunks in the groups, loaded before a pass's
 * frame loop and stored after it. The same logarithm code also serves a plain array of powers.
 */
#include "DetectorFilter.h"

#include "dsp/SampleGuards.h"

#include <cstdint>

// GCC 12's own AVX-512 headers fill the unused half of an insert or extract with a value it then
// calls uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

// The detector bank's passes eight lanes to a vector: groups 2p and 2p + 1 side by side (a last
// group without a partner fills both halves; its copy is dropped). Every lane takes exactly the
// four-lane build's operations, so the results are the same bit for bit; the tables stay in the
// four-lane layout and each pair's coefficients are put together once per chunk. Built with
// AVX-512 F/DQ; used only where hasAvx512() holds. Everything here stays in this file (an
// anonymous namespace, no library templates) so no copy of a shared function carries its
// instructions.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace
{
using Group = DetectorBankGroup;
using Sources = DetectorBankSources;

constexpr int maxGroups = maxDetectorBankLanes / 4;
// A pair writes eight doubles across two neighbouring group rows of Levels, so the rows must be
// even in number even when the last group has no partner.
constexpr int maxPairs = maxGroups / 2;
using Levels = double[maxDetectorChunkFrames][maxGroups][4];

// The floor under the logarithm: 10 log10 of 1e-18 is -180 dB, the lowest level levelsOfEight
// returns.
constexpr double minimumPower = 1.0e-18;
constexpr double ln2High = 6.93147180369123816490e-01; // trailing bits zero: e x ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double tenOverLn10 = 4.3429448190325182765; // 10 / ln 10
constexpr double sqrtHalf = 0.70710678118654752440;
// Smoothed gains smaller than this become exactly zero, so a release comes to an end instead of
// shrinking for ever.
constexpr double silentGainDb = 1.0e-12;

// The two groups of a pair; a last group alone stands in for its own partner.
struct Pair
{
    // Both point into the caller's array and own nothing.
    const Group* first;
    const Group* second;
};

// With three groups, p = 1 gives g = 2; there is no groups[3], so both pointers go to groups[2].
inline Pair pairAt (const Group* groups, int groupCount, int p) noexcept
{
    const auto g = 2 * p;
    return { groups + g, groups + (g + 1 < groupCount ? g + 1 : g) };
}

// first lands in lanes 0 to 3 and second in lanes 4 to 7. Both loads are aligned, so each array
// must start on a 32-byte boundary.
inline __m512d joined (const double* first, const double* second) noexcept
{
    return _mm512_insertf64x4 (_mm512_zextpd256_pd512 (_mm256_load_pd (first)), _mm256_load_pd (second), 1);
}

#define VESK_PAIR(pair, field) joined ((pair).first->field, (pair).second->field)

// Packs eight 64-bit flags into one bit each. Only the sign bit is looked at, so a set flag must
// be negative, such as -1; a 1 would read as clear. Halves 0101 and 0011 give 00110101.
inline __mmask8 joinedMask (const int64_t* first, const int64_t* second) noexcept
{
    const auto low = (unsigned) _mm256_movemask_pd (_mm256_castsi256_pd (_mm256_load_si256 ((const __m256i*) first)));
    const auto high = (unsigned) _mm256_movemask_pd (_mm256_castsi256_pd (_mm256_load_si256 ((const __m256i*) second)));
    return (__mmask8) (low | (high << 4));
}

// Stores v's halves into field of the pair's groups (the copy of a partnerless group dropped).
template <typename Field>
inline void storeSplit (Group* groups, int groupCount, int p, Field field, __m512d v) noexcept
{
    const auto g = 2 * p;
    _mm256_store_pd (field (groups[g]), _mm512_castpd512_pd256 (v));
    // Without this test the upper half would be written past the end of the groups.
    if (g + 1 < groupCount)
        _mm256_store_pd (field (groups[g + 1]), _mm512_extractf64x4_pd (v, 1));
}

inline __m512d abs8 (__m512d v) noexcept
{
    return _mm512_and_pd (v, _mm512_castsi512_pd (_mm512_set1_epi64 (0x7fffffffffffffffLL)));
}

// levelsOfFour for eight: the same mantissa, exponent and series.
inline __m512d levelsOfEight (__m512d x) noexcept
{
    // The operand order matters: when either operand is NaN, the instruction returns the second,
    // so a NaN power ends at the floor just as zero and negative powers do.
    x = _mm512_max_pd (x, _mm512_set1_pd (minimumPower));

    // The mantissa in [1, 2) and the exponent (x is normal here); the mantissa's top half moves
    // down an octave so that it lies around 1.
    auto m = _mm512_getmant_pd (x, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
    auto e = _mm512_getexp_pd (x);
    // Example: x = 12 splits into m = 1.5 and e = 3; 1.5 is above the square root of 2, so it
    // becomes m = 0.75 and e = 4, still 12. This keeps m between about 0.707 and 1.414, and s
    // below 0.172 in size, where the series converges fast.
    const auto high = _mm512_cmp_pd_mask (m, _mm512_set1_pd (2.0 * sqrtHalf), _CMP_GT_OQ);
    m = _mm512_mask_mul_pd (m, high, m, _mm512_set1_pd (0.5));
    e = _mm512_mask_add_pd (e, high, e, _mm512_set1_pd (1.0));

    const auto one = _mm512_set1_pd (1.0);
    // Uses ln m = 2 atanh(s) with s = (m - 1) / (m + 1), a series in odd powers of s. A power of
    // exactly 1 gives s = 0 and e = 0, hence 0 dB.
    const auto s = _mm512_div_pd (_mm512_sub_pd (m, one), _mm512_add_pd (m, one));
    const auto z = _mm512_mul_pd (s, s);

    // Horner's scheme: entry 0 belongs to the highest power of z, so the order of the table
    // matters.
    auto p = _mm512_set1_pd (detectorLogSeries[0]);
    for (int i = 1; i < detectorLogSeriesLength; ++i)
        p = _mm512_fmadd_pd (p, z, _mm512_set1_pd (detectorLogSeries[i]));
    p = _mm512_mul_pd (p, z);

    const auto twoS = _mm512_add_pd (s, s);
    const auto lnM = _mm512_fmadd_pd (twoS, p, twoS);
    // The small terms are summed first and the large exact product is added last, which keeps the
    // low part of ln 2 from being rounded away early.
    const auto lnX =
        _mm512_add_pd (_mm512_mul_pd (e, _mm512_set1_pd (ln2High)), _mm512_fmadd_pd (e, _mm512_set1_pd (ln2Low), lnM));
    return _mm512_mul_pd (lnX, _mm512_set1_pd (tenOverLn10));
}

// Pass 1 for P pairs side by side, coefficients and memory in registers over the chunk: the
// section on both detector channels (the flush of tiny states included) and the power envelope.
template <int P, bool stereo, bool bandPass, bool external>
void sectionPass (Group* groups, int groupCount, const Sources& sources, Levels& levels) noexcept
{
    const auto two = _mm512_set1_pd (2.0);
    const auto flushBound = _mm512_set1_pd (sampleguards::eqFlushThreshold);

    // The band-pass form leaves m0 and m2 unset, and the stereo form leaves the weights and scale
    // unset; the frame loop must not read them there.
    __m512d a1[maxPairs], a2[maxPairs], a3[maxPairs], m0[maxPairs], m1[maxPairs], m2[maxPairs], weightLeft[maxPairs],
        weightRight[maxPairs], scale[maxPairs], weightSecond[maxPairs], powerKeep[maxPairs], powerTake[maxPairs];
    __mmask8 fromSidechain[maxPairs];
    __m512d ic1First[maxPairs], ic2First[maxPairs], ic1Second[maxPairs], ic2Second[maxPairs], power[maxPairs],
        largest[maxPairs], y0[maxPairs], y1[maxPairs];
    for (int p = 0; p < P; ++p)
    {
        const auto pair = pairAt (groups, groupCount, p);
        a1[p] = VESK_PAIR (pair, a1);
        a2[p] = VESK_PAIR (pair, a2);
        a3[p] = VESK_PAIR (pair, a3);
        m1[p] = VESK_PAIR (pair, m1);
        if constexpr (!bandPass)
        {
            m0[p] = VESK_PAIR (pair, m0);
            m2[p] = VESK_PAIR (pair, m2);
        }
        if constexpr (!stereo)
        {
            weightLeft[p] = VESK_PAIR (pair, weightLeft);
            weightRight[p] = VESK_PAIR (pair, weightRight);
            scale[p] = VESK_PAIR (pair, scale);
            weightSecond[p] = VESK_PAIR (pair, weightSecond);
        }
        powerKeep[p] = VESK_PAIR (pair, powerKeep);
        powerTake[p] = VESK_PAIR (pair, powerTake);
        fromSidechain[p] = external ? joinedMask (pair.first->external, pair.second->external) : (__mmask8) 0;

        ic1First[p] = VESK_PAIR (pair, ic1First);
        ic2First[p] = VESK_PAIR (pair, ic2First);
        ic1Second[p] = VESK_PAIR (pair, ic1Second);
        ic2Second[p] = VESK_PAIR (pair, ic2Second);
        power[p] = VESK_PAIR (pair, power);
        // largest starts anew in each chunk, unlike the memories and power. The zeroed outputs
        // give last0 and last1 a defined value if the chunk has no frames.
        largest[p] = y0[p] = y1[p] = _mm512_setzero_pd();
    }

    for (int k = 0; k < sources.count; ++k)
    {
        const auto inL = _mm512_set1_pd (sources.input[2 * k]);
        const auto inR = _mm512_set1_pd (sources.input[2 * k + 1]);
        for (int p = 0; p < P; ++p)
        {
            auto l = inL, r = inR;
            if constexpr (external)
            {
                // side is interleaved like input and is read only in the external form, where it
                // must hold count frames too. Lanes whose bit is clear keep the main input.
                l = _mm512_mask_blend_pd (fromSidechain[p], l, _mm512_set1_pd (sources.side[2 * k]));
                r = _mm512_mask_blend_pd (fromSidechain[p], r, _mm512_set1_pd (sources.side[2 * k + 1]));
            }

            __m512d x0, x1;
            if constexpr (stereo)
            {
                x0 = l;
                x1 = r;
            }
            else
            {
                // Weights 1 and 1 with scale 0.5 and weightSecond 0 give the mean of the channels
                // in x0 and silence in x1; weights 1 and 0 with scale 1 and weightSecond 1 give
                // back the plain left and right.
                x0 = _mm512_mul_pd (_mm512_add_pd (_mm512_mul_pd (l, weightLeft[p]), _mm512_mul_pd (r, weightRight[p])),
                                    scale[p]);
                x1 = _mm512_mul_pd (r, weightSecond[p]);
            }

            // One step of a trapezoidal state-variable filter. The band-pass and low-pass outputs
            // come from the old memories, which then move to twice the output less their old
            // value; the result mixes input, bp and lp.
            const auto sectionStep = [&] (__m512d x, __m512d& ic1, __m512d& ic2, __m512d& magnitudes)
            {
                const auto d = _mm512_sub_pd (x, ic2);
                const auto bp = _mm512_add_pd (_mm512_mul_pd (a1[p], ic1), _mm512_mul_pd (a2[p], d));
                const auto lp =
                    _mm512_add_pd (_mm512_add_pd (ic2, _mm512_mul_pd (a2[p], ic1)), _mm512_mul_pd (a3[p], d));
                const auto next1 = _mm512_sub_pd (_mm512_mul_pd (two, bp), ic1);
                const auto next2 = _mm512_sub_pd (_mm512_mul_pd (two, lp), ic2);
                const auto magnitude1 = abs8 (next1);
                const auto magnitude2 = abs8 (next2);
                // Taken before the flush, so largest also counts values that are then set to zero.
                magnitudes = _mm512_max_pd (magnitude1, magnitude2);
                // The "not less than" comparison is true for NaN, so a NaN stays in the memory and
                // is not hidden as a zero.
                ic1 = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude1, flushBound, _CMP_NLT_UQ), next1);
                ic2 = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude2, flushBound, _CMP_NLT_UQ), next2);
                if constexpr (bandPass)
                    return _mm512_mul_pd (m1[p], bp);
                else
                    return _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (m0[p], x), _mm512_mul_pd (m1[p], bp)),
                                          _mm512_mul_pd (m2[p], lp));
            };

            __m512d magnitudes0, magnitudes1;
            y0[p] = sectionStep (x0, ic1First[p], ic2First[p], magnitudes0);
            y1[p] = sectionStep (x1, ic1Second[p], ic2Second[p], magnitudes1);
            // The new magnitudes stand second because a NaN in either operand yields the second
            // one; a NaN magnitude thus gets through to largest.
            largest[p] = _mm512_max_pd (largest[p], _mm512_max_pd (magnitudes0, magnitudes1));

            // The louder of the two channels drives the envelope. With powerKeep 0.9, powerTake
            // 0.1, power 0 and outputs 0.5 and -1, the new power is 0.1 x 1 = 0.1.
            power[p] = _mm512_add_pd (_mm512_mul_pd (powerKeep[p], power[p]),
                                      _mm512_mul_pd (powerTake[p], _mm512_max_pd (_mm512_mul_pd (y0[p], y0[p]),
                                                                                  _mm512_mul_pd (y1[p], y1[p]))));
            _mm512_store_pd (levels[k][2 * p], power[p]);
        }
    }

    for (int p = 0; p < P; ++p)
    {
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.ic1First; }, ic1First[p]);
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.ic2First; }, ic2First[p]);
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.ic1Second; }, ic1Second[p]);
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.ic2Second; }, ic2Second[p]);
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.power; }, power[p]);
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.largest; }, largest[p]);
        // The section outputs of the chunk's last frame.
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.last0; }, y0[p]);
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.last1; }, y1[p]);
    }
}

// Pass 2: the levels, with the four-lane build's stand-ins where all eight lanes are below their
// quiet power or above their loud power.
template <int P>
void levelPass (const Group* groups, int groupCount, int count, Levels& levels) noexcept
{
    // Finite values so far from a threshold that the gain computer ends at no overshoot or at the
    // full one, whatever the exact level would have been.
    const auto farBelow = _mm512_set1_pd (-1.0e300), farAbove = _mm512_set1_pd (1.0e300);
    __m512d quietPower[maxPairs], loudPower[maxPairs];
    for (int p = 0; p < P; ++p)
    {
        const auto pair = pairAt (groups, groupCount, p);
        quietPower[p] = VESK_PAIR (pair, quietPower);
        loudPower[p] = VESK_PAIR (pair, loudPower);
    }

    for (int k = 0; k < count; ++k)
        for (int p = 0; p < P; ++p)
        {
            const auto power = _mm512_load_pd (levels[k][2 * p]);
            const auto loud = _mm512_cmp_pd_mask (power, loudPower[p], _CMP_GT_OQ);
            const auto quiet = _mm512_cmp_pd_mask (power, quietPower[p], _CMP_LT_OQ);
            // One lane between its bounds, or holding NaN, sends all eight through the logarithm.
            // A loud mask of 0x0f with a quiet mask of 0xf0 fills all bits and skips it.
            if ((__mmask8) (loud | quiet) == (__mmask8) 0xff)
                _mm512_store_pd (levels[k][2 * p], _mm512_mask_blend_pd (loud, farBelow, farAbove));
            else
                _mm512_store_pd (levels[k][2 * p], levelsOfEight (power));
        }
}

// Pass 3 for P pairs, gains in registers: the gain computer and the ballistics.
template <int P, bool external, bool hardKnee>
void gainPass (Group* groups, int groupCount, const Sources& sources, const Levels& levels) noexcept
{
    const auto zero = _mm512_setzero_pd();
    const auto silent = _mm512_set1_pd (silentGainDb);

    __m512d threshold[maxPairs], halfKnee[maxPairs], lowKnee[maxPairs], inverseTwoKnee[maxPairs], knee[maxPairs],
        slope[maxPairs], rangeDb[maxPairs], rangeSign[maxPairs], attack[maxPairs], keepAttack[maxPairs],
        release[maxPairs], keepRelease[maxPairs], gain[maxPairs];
    __mmask8 internal[maxPairs];
    for (int p = 0; p < P; ++p)
    {
        const auto pair = pairAt (groups, groupCount, p);
        threshold[p] = VESK_PAIR (pair, threshold);
        halfKnee[p] = VESK_PAIR (pair, halfKnee);
        lowKnee[p] = VESK_PAIR (pair, lowKnee);
        inverseTwoKnee[p] = VESK_PAIR (pair, inverseTwoKnee);
        knee[p] = hardKnee ? VESK_PAIR (pair, knee) : zero;
        slope[p] = VESK_PAIR (pair, slope);
        rangeDb[p] = VESK_PAIR (pair, rangeDb);
        rangeSign[p] = VESK_PAIR (pair, rangeSign);
        attack[p] = VESK_PAIR (pair, attack);
        keepAttack[p] = VESK_PAIR (pair, keepAttack);
        release[p] = VESK_PAIR (pair, release);
        keepRelease[p] = VESK_PAIR (pair, keepRelease);
        internal[p] = external ? joinedMask (pair.first->internal, pair.second->internal) : (__mmask8) 0xff;
        gain[p] = VESK_PAIR (pair, gain);
    }

    for (int k = 0; k < sources.count; ++k)
    {
        // One flag per frame, shared by all lanes of the bank.
        const auto heard = external && sources.heard[k] != 0 ? (__mmask8) 0xff : (__mmask8) 0;
        for (int p = 0; p < P; ++p)
        {
            const auto over = _mm512_sub_pd (_mm512_load_pd (levels[k][2 * p]), threshold[p]);
            const auto kneeX = _mm512_add_pd (over, halfKnee[p]);
            const auto soft = _mm512_mul_pd (_mm512_mul_pd (kneeX, kneeX), inverseTwoKnee[p]);
            // Zero up to lowKnee, the curve up to halfKnee, then the straight line. With lowKnee
            // -3, halfKnee 3 and inverseTwoKnee 1/12, over = 0 gives 9/12 = 0.75, and over = 3
            // gives 36/12 = 3, where the curve meets the line.
            auto overshoot = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (over, lowKnee[p], _CMP_GT_OQ), soft);
            overshoot = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (over, halfKnee[p], _CMP_GE_OQ), overshoot, over);
            // Lanes without a knee width take the plain corner instead; this must come last to
            // override both choices above.
            if constexpr (hardKnee)
                overshoot = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (knee[p], zero, _CMP_LE_OQ), overshoot,
                                                  _mm512_max_pd (over, zero));
            // rangeSign serves as a bit pattern, 0.0 or -0.0, that flips the sign after the limit.
            // A product of 5 with rangeDb 4 and rangeSign -0.0 gives -4.
            auto target = _mm512_xor_pd (_mm512_min_pd (_mm512_mul_pd (slope[p], overshoot), rangeDb[p]), rangeSign[p]);
            // A lane that is not internal gets a target of zero in frames where nothing is heard,
            // so its gain releases smoothly instead of jumping.
            if constexpr (external)
                target = _mm512_maskz_mov_pd ((__mmask8) (internal[p] | heard), target);

            // Sizes are compared without sign, so moving away from 0 dB is an attack for cuts and
            // boosts alike; equal sizes count as release.
            const auto attacking = _mm512_cmp_pd_mask (abs8 (target), abs8 (gain[p]), _CMP_GT_OQ);
            // attack and release weigh the old gain, while keepAttack and keepRelease weigh the
            // target. With attack 0.75 and keepAttack 0.25, a gain of 0 and a target of -8 give
            // -2, then -3.5.
            const auto keep = _mm512_mask_blend_pd (attacking, release[p], attack[p]);
            const auto take = _mm512_mask_blend_pd (attacking, keepRelease[p], keepAttack[p]);
            const auto next = _mm512_add_pd (_mm512_mul_pd (keep, gain[p]), _mm512_mul_pd (take, target));
            gain[p] = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (abs8 (next), silent, _CMP_NLT_UQ), next);
        }
    }

    for (int p = 0; p < P; ++p)
        storeSplit (
            groups, groupCount, p, [] (Group& g) { return g.gain; }, gain[p]);
}

// Turns the run-time flag into a template argument, so the frame loop carries no test for it.
template <int P, bool stereo, bool bandPass>
void sectionPasses (Group* groups, int groupCount, bool anyExternal, const Sources& sources, Levels& levels) noexcept
{
    if (anyExternal)
        sectionPass<P, stereo, bandPass, true> (groups, groupCount, sources, levels);
    else
        sectionPass<P, stereo, bandPass, false> (groups, groupCount, sources, levels);
}

// Picks the specialised passes for P pairs and runs them in order. sources.count must not exceed
// maxDetectorChunkFrames, the number of frames the table holds.
template <int P>
void runPairs (Group* groups, int groupCount, DetectorBankForm form, const Sources& sources) noexcept
{
    // Eight-lane aligned loads and stores need 64-byte boundaries. The table is left unset, as the
    // first pass writes each entry the later ones read.
    alignas (64) Levels levels;
    // The shortcuts drop terms for the whole bank, so a single lane that does not qualify must
    // clear the flag.
    if (form.allStereo && form.allBandPass)
        sectionPasses<P, true, true> (groups, groupCount, form.anyExternal, sources, levels);
    else if (form.allStereo)
        sectionPasses<P, true, false> (groups, groupCount, form.anyExternal, sources, levels);
    else if (form.allBandPass)
        sectionPasses<P, false, true> (groups, groupCount, form.anyExternal, sources, levels);
    else
        sectionPasses<P, false, false> (groups, groupCount, form.anyExternal, sources, levels);

    levelPass<P> (groups, groupCount, sources.count, levels);

    // These flags work the other way round: one lane that needs the extra steps is enough to
    // choose the fuller form for all.
    if (form.anyExternal)
        form.anyHardKnee ? gainPass<P, true, true> (groups, groupCount, sources, levels)
                         : gainPass<P, true, false> (groups, groupCount, sources, levels);
    else
        form.anyHardKnee ? gainPass<P, false, true> (groups, groupCount, sources, levels)
                         : gainPass<P, false, false> (groups, groupCount, sources, levels);
}

#undef VESK_PAIR
// The entry point below chooses between one and two pairs only; a larger bank would need more
// cases there.
static_assert (maxPairs == 2, "the bank's passes take one or two pairs");
} // namespace

// Neither array needs alignment, and a count of zero touches neither. Each block is loaded before
// it is stored, so levelDb may be the same array as power.
void detectorLevelsDbAvx512 (const double* power, double* levelDb, int count) noexcept
{
    int k = 0;
    for (; k + 8 <= count; k += 8)
        _mm512_storeu_pd (levelDb + k, levelsOfEight (_mm512_loadu_pd (power + k)));

    if (k < count)
    {
        // Between one and seven values remain here; three give (1 << 3) - 1 = 7, the lowest three
        // lanes.
        const auto rest = (__mmask8) ((1u << (count - k)) - 1u);
        // The masked load and store leave memory past the end untouched. The spare lanes are
        // filled with 1.0, an ordinary input whose result is dropped.
        _mm512_mask_storeu_pd (levelDb + k, rest,
                               levelsOfEight (_mm512_mask_loadu_pd (_mm512_set1_pd (1.0), rest, power + k)));
    }
}

// Updates the groups in place and needs at least one, since the first pair is always loaded. Three
// groups run as two pairs, the second holding the last group twice.
void runDetectorBankAvx512 (DetectorBankGroup* groups, int groupCount, DetectorBankForm form,
                            const DetectorBankSources& sources) noexcept
{
    if (groupCount <= 2)
        runPairs<1> (groups, groupCount, form, sources);
    else
        runPairs<2> (groups, groupCount, form, sources);
}
