#include "DetectorFilter.h"

#include "dsp/SampleGuards.h"
#include "dsp/saturation/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

// The bank below repeats the per-frame detector's arithmetic operation for operation, so its
// states must not be fused into multiply-adds the plain build does not make.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Four levels per vector: x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh (s) with
// s = (m - 1) / (m + 1), |s| < 0.1716, as 2 s (1 + z q (z)), z = s^2, where q is a degree-6
// Chebyshev fit of (atanh (s) / s - 1) / z on the range (within 2e-18 in ln m), and e ln 2 added
// in two parts so the exponent's share is exact. Built with AVX2 and FMA; used only where
// hasAvx2Fma() holds. The eight-lane build repeats it operation for operation.
namespace
{
constexpr double minimumPower = 1.0e-18;
constexpr double ln2High = 6.93147180369123816490e-01; // trailing bits zero: e x ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double tenOverLn10 = 4.3429448190325182765; // 10 / ln 10
constexpr double sqrtHalf = 0.70710678118654752440;
constexpr double halfRoot2 = 0.7071067811865476;
constexpr double ln10 = 2.302585092994046;
constexpr double silentGainDb = 1.0e-12;

inline __m256d levelsOfFour (__m256d x) noexcept
{
    x = _mm256_max_pd (x, _mm256_set1_pd (minimumPower));

    // Split into a mantissa in [1, 2) and the exponent; the mantissa's top half moves down an
    // octave so that it lies around 1.
    const auto bits = _mm256_castpd_si256 (x);
    const auto mantissaBits = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi64x (0x000fffffffffffffLL)),
                                               _mm256_set1_epi64x (0x3ff0000000000000LL));
    auto m = _mm256_castsi256_pd (mantissaBits);
    const auto high = _mm256_cmp_pd (m, _mm256_set1_pd (2.0 * sqrtHalf), _CMP_GT_OQ);
    m = _mm256_blendv_pd (m, _mm256_mul_pd (m, _mm256_set1_pd (0.5)), high);

    // The biased exponent as a double through the 2^52 trick (the sign bit is 0 here).
    const auto exponentBits = _mm256_srli_epi64 (bits, 52);
    const auto magic = _mm256_set1_pd (4503599627370496.0); // 2^52
    auto e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (exponentBits, _mm256_castpd_si256 (magic))),
                            _mm256_add_pd (magic, _mm256_set1_pd (1023.0)));
    e = _mm256_add_pd (e, _mm256_and_pd (high, _mm256_set1_pd (1.0)));

    const auto one = _mm256_set1_pd (1.0);
    const auto s = _mm256_div_pd (_mm256_sub_pd (m, one), _mm256_add_pd (m, one));
    const auto z = _mm256_mul_pd (s, s);

    // z q (z), the series beyond its first term
    auto p = _mm256_set1_pd (detectorLogSeries[0]);
    for (int i = 1; i < detectorLogSeriesLength; ++i)
        p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (detectorLogSeries[i]));
    p = _mm256_mul_pd (p, z);

    // ln m = 2 s + 2 s p; ln x = e ln2High + (ln m + e ln2Low)
    const auto twoS = _mm256_add_pd (s, s);
    const auto lnM = _mm256_fmadd_pd (twoS, p, twoS);
    const auto lnX =
        _mm256_add_pd (_mm256_mul_pd (e, _mm256_set1_pd (ln2High)), _mm256_fmadd_pd (e, _mm256_set1_pd (ln2Low), lnM));
    return _mm256_mul_pd (lnX, _mm256_set1_pd (tenOverLn10));
}
} // namespace

void detectorLevelsDbAvx2 (const double* power, double* levelDb, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_pd (levelDb + k, levelsOfFour (_mm256_loadu_pd (power + k)));

    if (k < count)
    {
        double in[4] = { 1.0, 1.0, 1.0, 1.0 }, out[4];
        std::memcpy (in, power + k, sizeof (double) * (size_t) (count - k));
        _mm256_storeu_pd (out, levelsOfFour (_mm256_loadu_pd (in)));
        std::memcpy (levelDb + k, out, sizeof (double) * (size_t) (count - k));
    }
}

// Lane j of group g holds band 4 g + j in every vector. The placement becomes weights of 0, 1 and
// -1 (exact) and a scale of 1 or sqrt (1/2), so every lane computes what its own switch would:
// channel 0 hears (l wl + r wr) s, channel 1 hears r w1. The two sources are cleaned once for all
// lanes. A bank in which every lane has the stereo placement, the band-pass section of a Bell,
// hears only the detector input or has a soft knee runs a form without the parts it does not need.
namespace
{
using Group = DetectorBankGroup;

using Sources = DetectorBankSources;

constexpr int maxGroups = maxDetectorBankLanes / 4;
using Levels = double[maxDetectorChunkFrames][maxGroups][4];

inline __m256d loadAligned (const double* p) noexcept
{
    return _mm256_load_pd (p);
}

inline __m256d loadMask (const int64_t* p) noexcept
{
    return _mm256_castsi256_pd (_mm256_load_si256 ((const __m256i*) p));
}

// Pass 1 for G groups side by side, their memory in registers over the chunk: the section, as
// stepFilterSection takes it (the flush of tiny states included), on both detector channels, and
// the power envelope, whose values go to levels.
template <int G, bool stereo, bool bandPass, bool external>
void sectionPass (Group* groups, const Sources& sources, Levels& levels, int firstGroup) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto two = _mm256_set1_pd (2.0);
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto flushBound = _mm256_set1_pd (sampleguards::eqFlushThreshold);

    __m256d ic1First[maxGroups], ic2First[maxGroups], ic1Second[maxGroups], ic2Second[maxGroups], power[maxGroups],
        largest[maxGroups], y0[maxGroups], y1[maxGroups];
    for (int g = 0; g < G; ++g)
    {
        const auto& group = groups[g];
        ic1First[g] = loadAligned (group.ic1First);
        ic2First[g] = loadAligned (group.ic2First);
        ic1Second[g] = loadAligned (group.ic1Second);
        ic2Second[g] = loadAligned (group.ic2Second);
        power[g] = loadAligned (group.power);
        largest[g] = y0[g] = y1[g] = zero;
    }

    for (int k = 0; k < sources.count; ++k)
    {
        const auto inL = _mm256_broadcast_sd (sources.input + 2 * k);
        const auto inR = _mm256_broadcast_sd (sources.input + 2 * k + 1);
        for (int g = 0; g < G; ++g)
        {
            const auto& group = groups[g];
            auto l = inL, r = inR;
            if constexpr (external)
            {
                const auto fromSidechain = loadMask (group.external);
                l = _mm256_blendv_pd (l, _mm256_broadcast_sd (sources.side + 2 * k), fromSidechain);
                r = _mm256_blendv_pd (r, _mm256_broadcast_sd (sources.side + 2 * k + 1), fromSidechain);
            }

            __m256d x0, x1;
            if constexpr (stereo)
            {
                x0 = l;
                x1 = r;
            }
            else
            {
                x0 = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (l, loadAligned (group.weightLeft)),
                                                   _mm256_mul_pd (r, loadAligned (group.weightRight))),
                                    loadAligned (group.scale));
                x1 = _mm256_mul_pd (r, loadAligned (group.weightSecond));
            }

            const auto a1 = loadAligned (group.a1), a2 = loadAligned (group.a2), a3 = loadAligned (group.a3);
            const auto sectionStep = [&] (__m256d x, __m256d& ic1, __m256d& ic2, __m256d& magnitudes)
            {
                const auto d = _mm256_sub_pd (x, ic2);
                const auto bp = _mm256_add_pd (_mm256_mul_pd (a1, ic1), _mm256_mul_pd (a2, d));
                const auto lp = _mm256_add_pd (_mm256_add_pd (ic2, _mm256_mul_pd (a2, ic1)), _mm256_mul_pd (a3, d));
                const auto next1 = _mm256_sub_pd (_mm256_mul_pd (two, bp), ic1);
                const auto next2 = _mm256_sub_pd (_mm256_mul_pd (two, lp), ic2);
                const auto magnitude1 = _mm256_and_pd (next1, absMask);
                const auto magnitude2 = _mm256_and_pd (next2, absMask);
                magnitudes = _mm256_max_pd (magnitude1, magnitude2);
                ic1 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude1, flushBound, _CMP_LT_OQ), next1);
                ic2 = _mm256_andnot_pd (_mm256_cmp_pd (magnitude2, flushBound, _CMP_LT_OQ), next2);
                // m0 x + m1 bp + m2 lp with m0 = m2 = 0 is m1 bp (to the sign of a zero).
                if constexpr (bandPass)
                    return _mm256_mul_pd (loadAligned (group.m1), bp);
                else
                    return _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (loadAligned (group.m0), x),
                                                         _mm256_mul_pd (loadAligned (group.m1), bp)),
                                          _mm256_mul_pd (loadAligned (group.m2), lp));
            };

            __m256d magnitudes0, magnitudes1;
            y0[g] = sectionStep (x0, ic1First[g], ic2First[g], magnitudes0);
            y1[g] = sectionStep (x1, ic1Second[g], ic2Second[g], magnitudes1);
            // The largest state seen. A state that stops being a number stays one to the chunk's
            // end, where the states' own test finds it, wherever a maximum here drops it.
            largest[g] = _mm256_max_pd (largest[g], _mm256_max_pd (magnitudes0, magnitudes1));

            power[g] = _mm256_add_pd (
                _mm256_mul_pd (loadAligned (group.powerKeep), power[g]),
                _mm256_mul_pd (loadAligned (group.powerTake),
                               _mm256_max_pd (_mm256_mul_pd (y0[g], y0[g]), _mm256_mul_pd (y1[g], y1[g]))));
            _mm256_store_pd (levels[k][firstGroup + g], power[g]);
        }
    }

    for (int g = 0; g < G; ++g)
    {
        auto& group = groups[g];
        _mm256_store_pd (group.ic1First, ic1First[g]);
        _mm256_store_pd (group.ic2First, ic2First[g]);
        _mm256_store_pd (group.ic1Second, ic1Second[g]);
        _mm256_store_pd (group.ic2Second, ic2Second[g]);
        _mm256_store_pd (group.power, power[g]);
        _mm256_store_pd (group.largest, largest[g]);
        _mm256_store_pd (group.last0, y0[g]);
        _mm256_store_pd (group.last1, y1[g]);
    }
}

// Pass 2: the levels. A lane below its quiet power gets no gain and one above its loud power the
// whole range, whatever its level exactly is: where all four lanes are so, a level far beyond
// either end stands in for the logarithm and gives the gain computer the same target.
void levelPass (const Group* groups, int groupCount, int count, Levels& levels) noexcept
{
    const auto farBelow = _mm256_set1_pd (-1.0e300), farAbove = _mm256_set1_pd (1.0e300);
    for (int k = 0; k < count; ++k)
        for (int g = 0; g < groupCount; ++g)
        {
            const auto power = loadAligned (levels[k][g]);
            const auto loud = _mm256_cmp_pd (power, loadAligned (groups[g].loudPower), _CMP_GT_OQ);
            const auto quiet = _mm256_cmp_pd (power, loadAligned (groups[g].quietPower), _CMP_LT_OQ);
            if (_mm256_movemask_pd (_mm256_or_pd (loud, quiet)) == 15)
                _mm256_store_pd (levels[k][g], _mm256_blendv_pd (farBelow, farAbove, loud));
            else
                _mm256_store_pd (levels[k][g], levelsOfFour (power));
        }
}

// Pass 3 for G groups side by side, their gains in registers: the gain computer (knee, ratio,
// range) and the ballistics (the coefficient pair chosen, one step, the snap to silence).
template <int G, bool external, bool hardKnee>
void gainPass (Group* groups, const Sources& sources, const Levels& levels) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto silent = _mm256_set1_pd (silentGainDb);

    __m256d gain[maxGroups];
    for (int g = 0; g < G; ++g)
        gain[g] = loadAligned (groups[g].gain);

    for (int k = 0; k < sources.count; ++k)
    {
        for (int g = 0; g < G; ++g)
        {
            const auto& group = groups[g];
            const auto over = _mm256_sub_pd (loadAligned (levels[k][g]), loadAligned (group.threshold));
            const auto halfKnee = loadAligned (group.halfKnee);
            const auto kneeX = _mm256_add_pd (over, halfKnee);
            const auto soft = _mm256_mul_pd (_mm256_mul_pd (kneeX, kneeX), loadAligned (group.inverseTwoKnee));
            auto overshoot = _mm256_and_pd (soft, _mm256_cmp_pd (over, loadAligned (group.lowKnee), _CMP_GT_OQ));
            overshoot = _mm256_blendv_pd (overshoot, over, _mm256_cmp_pd (over, halfKnee, _CMP_GE_OQ));
            if constexpr (hardKnee)
                overshoot = _mm256_blendv_pd (overshoot, _mm256_max_pd (over, zero),
                                              _mm256_cmp_pd (loadAligned (group.knee), zero, _CMP_LE_OQ));
            auto target = _mm256_xor_pd (
                _mm256_min_pd (_mm256_mul_pd (loadAligned (group.slope), overshoot), loadAligned (group.rangeDb)),
                loadAligned (group.rangeSign));
            if constexpr (external)
                target =
                    _mm256_and_pd (target, _mm256_or_pd (loadMask (group.internal),
                                                         _mm256_castsi256_pd (_mm256_set1_epi64x (sources.heard[k]))));

            const auto attacking =
                _mm256_cmp_pd (_mm256_and_pd (target, absMask), _mm256_and_pd (gain[g], absMask), _CMP_GT_OQ);
            const auto keep = _mm256_blendv_pd (loadAligned (group.release), loadAligned (group.attack), attacking);
            const auto take =
                _mm256_blendv_pd (loadAligned (group.keepRelease), loadAligned (group.keepAttack), attacking);
            const auto next = _mm256_add_pd (_mm256_mul_pd (keep, gain[g]), _mm256_mul_pd (take, target));
            gain[g] = _mm256_andnot_pd (_mm256_cmp_pd (_mm256_and_pd (next, absMask), silent, _CMP_LT_OQ), next);
        }
    }

    for (int g = 0; g < G; ++g)
        _mm256_store_pd (groups[g].gain, gain[g]);
}

template <bool stereo, bool bandPass, bool external>
void sectionPasses (Group* groups, int groupCount, const Sources& sources, Levels& levels) noexcept
{
    // Two groups at a time keep their memory in registers and fill the processor's pipelines.
    int g = 0;
    for (; g + 2 <= groupCount; g += 2)
        sectionPass<2, stereo, bandPass, external> (groups + g, sources, levels, g);
    if (g < groupCount)
        sectionPass<1, stereo, bandPass, external> (groups + g, sources, levels, g);
}

template <bool external, bool hardKnee>
void gainPasses (Group* groups, int groupCount, const Sources& sources, const Levels& levels) noexcept
{
    switch (groupCount)
    {
        case 1:
            gainPass<1, external, hardKnee> (groups, sources, levels);
            break;
        case 2:
            gainPass<2, external, hardKnee> (groups, sources, levels);
            break;
        case 3:
            gainPass<3, external, hardKnee> (groups, sources, levels);
            break;
        default:
            gainPass<4, external, hardKnee> (groups, sources, levels);
            break;
    }
}

// The three passes over the chunk for every group, in the form the bank's lanes allow: the
// section and the power envelope, the levels (long, but independent of one another, so they
// never hold up a recursion), then the gain computer and the ballistics.
void runGroups (Group* groups, int groupCount, DetectorBankForm form, const Sources& sources) noexcept
{
    const auto [allStereo, allBandPass, anyExternal, anyHardKnee] = form;
    alignas (32) Levels levels;
    if (allStereo && allBandPass)
        anyExternal ? sectionPasses<true, true, true> (groups, groupCount, sources, levels)
                    : sectionPasses<true, true, false> (groups, groupCount, sources, levels);
    else if (allStereo)
        anyExternal ? sectionPasses<true, false, true> (groups, groupCount, sources, levels)
                    : sectionPasses<true, false, false> (groups, groupCount, sources, levels);
    else if (allBandPass)
        anyExternal ? sectionPasses<false, true, true> (groups, groupCount, sources, levels)
                    : sectionPasses<false, true, false> (groups, groupCount, sources, levels);
    else
        anyExternal ? sectionPasses<false, false, true> (groups, groupCount, sources, levels)
                    : sectionPasses<false, false, false> (groups, groupCount, sources, levels);

    levelPass (groups, groupCount, sources.count, levels);

    if (anyExternal)
        anyHardKnee ? gainPasses<true, true> (groups, groupCount, sources, levels)
                    : gainPasses<true, false> (groups, groupCount, sources, levels);
    else
        anyHardKnee ? gainPasses<false, true> (groups, groupCount, sources, levels)
                    : gainPasses<false, false> (groups, groupCount, sources, levels);
}
} // namespace

namespace
{
// A lane's share of its group's tables, from its detector's design and its settings.
void buildLane (Group& group, int j, const DetectorFilter& d, const BandSettings& s) noexcept
{
    group.a1[j] = d.section.a1;
    group.a2[j] = d.section.a2;
    group.a3[j] = d.section.a3;
    group.m0[j] = d.section.m0;
    group.m1[j] = d.section.m1;
    group.m2[j] = d.section.m2;

    group.weightLeft[j] = 1.0;
    group.weightRight[j] = 0.0;
    group.scale[j] = 1.0;
    group.weightSecond[j] = 0.0;
    switch (s.channel)
    {
        case midPlacement:
            group.weightRight[j] = 1.0;
            group.scale[j] = halfRoot2;
            break;
        case sidePlacement:
            group.weightRight[j] = -1.0;
            group.scale[j] = halfRoot2;
            break;
        case leftPlacement:
            break;
        case rightPlacement:
            group.weightLeft[j] = 0.0;
            group.weightRight[j] = 1.0;
            break;
        default:
            group.weightSecond[j] = 1.0;
            break;
    }

    group.powerKeep[j] = d.powerCoefficient;
    group.powerTake[j] = 1.0 - d.powerCoefficient;
    group.threshold[j] = s.threshold;
    group.knee[j] = s.knee;
    const auto halfKnee = s.knee > 0.0 ? s.knee / 2.0 : 0.0;
    group.halfKnee[j] = s.knee / 2.0;
    group.lowKnee[j] = -(s.knee / 2.0);
    // A knee of 0 takes the hard knee's form; its soft share is masked off.
    group.inverseTwoKnee[j] = s.knee > 0.0 ? 1.0 / (2.0 * s.knee) : 0.0;
    const auto slope = 1.0 - 1.0 / s.ratio;
    group.slope[j] = slope;
    group.rangeDb[j] = std::abs (s.range);
    group.rangeSign[j] = s.range < 0.0 ? -0.0 : 0.0;
    group.attack[j] = d.attackCoefficient;
    group.keepAttack[j] = 1.0 - d.attackCoefficient;
    group.release[j] = d.releaseCoefficient;
    group.keepRelease[j] = 1.0 - d.releaseCoefficient;

    // Below the knee's lower end the gain computer gives nothing; above both its upper end and the
    // level where the ratio reaches the range it gives the range. Each bound is moved a billionth
    // outwards, far beyond the logarithm's rounding, and left out (0, infinity) where the level's
    // floor or a flat ratio would make it wrong.
    constexpr double floorLevelDb = -180.0; // 10 log10 of the smallest power the levels take
    const auto quietDb = s.threshold - halfKnee;
    group.quietPower[j] = quietDb > floorLevelDb + 1.0 ? std::exp (quietDb * (ln10 / 10.0)) * (1.0 - 1.0e-9) : 0.0;
    const auto loudDb = s.threshold + std::max (halfKnee, slope > 0.0 ? std::abs (s.range) / slope : 0.0);
    group.loudPower[j] = slope > 0.0 && loudDb < 3000.0 ? std::exp (loudDb * (ln10 / 10.0)) * (1.0 + 1.0e-9)
                                                        : std::numeric_limits<double>::infinity();

    const bool external = s.external;
    group.external[j] = external ? -1 : 0;
    group.internal[j] = external ? 0 : -1;
}

void updateGroupFlags (Group& group, const DetectorBankKey* keys, const DetectorChunkLane* lanes, int laneCount,
                       int first) noexcept
{
    group.anyExternal = false;
    group.allStereo = true;
    group.allBandPass = true;
    group.anyHardKnee = false;
    for (int j = 0; j < 4; ++j)
    {
        const auto i = first + j < laneCount ? first + j : 0;
        const auto& key = keys[i];
        const auto& section = lanes[i].detector->section;
        group.anyExternal = group.anyExternal || key.external;
        group.allStereo = group.allStereo && group.weightSecond[j] == 1.0;
        group.allBandPass = group.allBandPass && section.m0 == 0.0 && section.m2 == 0.0;
        group.anyHardKnee = group.anyHardKnee || !(key.knee > 0.0);
    }
}
} // namespace

void detectorBankAvx2 (DetectorBank& bank, const DetectorChunkLane* lanes, int laneCount,
                       const DetectorChunkSources& sources, bool* taken) noexcept
{
    const auto count = sources.count;
    if (laneCount <= 0 || laneCount > maxDetectorBankLanes || count <= 0 || count > maxDetectorChunkFrames)
    {
        for (int i = 0; i < std::clamp (laneCount, 0, maxDetectorBankLanes); ++i)
            taken[i] = false;
        return;
    }

    const auto groupCount = (laneCount + 3) / 4;
    auto* groups = bank.groups;

    // The tables, made again only for the lanes whose detector, design or settings changed.
    // Lanes past the last band repeat the first; their results are dropped.
    const bool newLayout = laneCount != bank.laneCount;
    unsigned changedGroups = newLayout ? (1u << groupCount) - 1 : 0;
    for (int i = 0; i < laneCount; ++i)
    {
        const auto& d = *lanes[i].detector;
        const auto& s = *lanes[i].settings;
        auto& key = bank.keys[i];
        if (!newLayout && key.detector == &d && key.revision == d.revision && key.channel == s.channel &&
            key.threshold == s.threshold && key.ratio == s.ratio && key.knee == s.knee && key.range == s.range &&
            key.external == s.external)
            continue;

        buildLane (groups[i / 4], i % 4, d, s);
        key = { &d, d.revision, s.channel, s.threshold, s.ratio, s.knee, s.range, s.external };
        changedGroups |= 1u << (i / 4);
        if (i == 0)
            changedGroups |= 1u << (groupCount - 1);
    }
    if ((changedGroups & (1u << (groupCount - 1))) != 0)
        for (int i = laneCount; i < 4 * groupCount; ++i)
            buildLane (groups[i / 4], i % 4, *lanes[0].detector, *lanes[0].settings);
    for (int g = 0; g < groupCount; ++g)
        if ((changedGroups & (1u << g)) != 0)
            updateGroupFlags (groups[g], bank.keys, lanes, laneCount, 4 * g);
    bank.laneCount = laneCount;

    DetectorBankForm form { true, true, false, false };
    for (int g = 0; g < groupCount; ++g)
    {
        form.anyExternal = form.anyExternal || groups[g].anyExternal;
        form.allStereo = form.allStereo && groups[g].allStereo;
        form.allBandPass = form.allBandPass && groups[g].allBandPass;
        form.anyHardKnee = form.anyHardKnee || groups[g].anyHardKnee;
    }
    const auto anyExternal = form.anyExternal;

    // Each lane's memory for the chunk.
    for (int i = 0; i < 4 * groupCount; ++i)
    {
        const auto& d = *lanes[i < laneCount ? i : 0].detector;
        auto& group = groups[i / 4];
        const auto j = i % 4;
        group.ic1First[j] = d.state[0][0];
        group.ic2First[j] = d.state[0][1];
        group.ic1Second[j] = d.state[1][0];
        group.ic2Second[j] = d.state[1][1];
        group.power[j] = d.power;
        group.gain[j] = d.gainDb;
    }

    // The sources, cleaned once; heard[k] is all ones where the sidechain is heard.
    alignas (32) double input[2 * maxDetectorChunkFrames], side[2 * maxDetectorChunkFrames];
    alignas (32) int64_t heard[maxDetectorChunkFrames];
    sampleguards::cleanBlock (&sources.input[0].left, input, 2 * count);
    if (anyExternal)
    {
        sampleguards::cleanBlock (&sources.sidechain[0].left, side, 2 * count);
        for (int k = 0; k < count; ++k)
        {
            const bool hears = sources.sidechainHeard == nullptr || sources.sidechainHeard[k];
            if (!hears)
                side[2 * k] = side[2 * k + 1] = 0.0;
            heard[k] = hears ? -1 : 0;
        }
    }

    const Sources cleaned { input, side, heard, count };
    if (hasAvx512())
        runDetectorBankAvx512 (groups, groupCount, form, cleaned);
    else
        runGroups (groups, groupCount, form, cleaned);

    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    const auto finite = [&] (const double* v)
    { return _mm256_cmp_pd (_mm256_and_pd (_mm256_load_pd (v), absMask), largest, _CMP_LE_OQ); };
    const auto bound = _mm256_set1_pd (sampleguards::stateOverflowMagnitude);
    for (int g = 0; g < groupCount; ++g)
    {
        const auto& group = groups[g];
        // Every state within the overflow bound at every frame, as the per-frame steps need for no
        // reset (a state that stopped being a number stays one to the end, where its own test
        // finds it), and the envelope and gain finite.
        const auto statesFinite = _mm256_and_pd (_mm256_and_pd (finite (group.ic1First), finite (group.ic2First)),
                                                 _mm256_and_pd (finite (group.ic1Second), finite (group.ic2Second)));
        const auto takenMask = _mm256_movemask_pd (_mm256_and_pd (
            _mm256_and_pd (_mm256_cmp_pd (_mm256_load_pd (group.largest), bound, _CMP_LE_OQ), statesFinite),
            _mm256_and_pd (finite (group.power), finite (group.gain))));

        for (int j = 0; j < 4 && 4 * g + j < laneCount; ++j)
        {
            const auto i = 4 * g + j;
            taken[i] = (takenMask & (1 << j)) != 0;
            if (!taken[i])
                continue;

            auto& d = *lanes[i].detector;
            d.state[0][0] = group.ic1First[j];
            d.state[0][1] = group.ic2First[j];
            d.state[1][0] = group.ic1Second[j];
            d.state[1][1] = group.ic2Second[j];
            d.power = group.power[j];
            d.gainDb = group.gain[j];
            d.routedOutput = routedDetectorOutput (bank.keys[i].channel, group.last0[j], group.last1[j], false);
        }
    }
}
