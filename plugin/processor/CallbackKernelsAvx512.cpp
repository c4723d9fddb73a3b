// Built with AVX-512: the callback's conversions and output stage eight frames at a time. Only
// this file's own code is used here (nothing inline from the shared headers), so no copy built
// for AVX-512 can stand in for a plain one at link time.

#include "CallbackKernels.h"

#include <immintrin.h>

#include <limits>

// The output stage must round as the plain expression does: no fused multiply-adds.
#pragma GCC optimize("fp-contract=off")

namespace
{
// Used by both the vector clamp and cleanOneAvx512; if it differed from the shared limit, loud
// samples would depend on the processor.
constexpr double sampleLimitAvx512 = 1.0e6; // sampleguards::maxSampleMagnitude

// Gives single frames the vector loop's treatment: -3.0e6 becomes -1.0e6, and a value that is not
// finite becomes 0.
double cleanOneAvx512 (double x) noexcept
{
    const auto magnitude = x < 0 ? -x : x;
    // The negation matters: a NaN makes the comparison false and so returns 0 instead of reaching
    // the clamp.
    if (!(magnitude <= std::numeric_limits<double>::max()))
        return 0.0;
    return x > sampleLimitAvx512 ? sampleLimitAvx512 : (x < -sampleLimitAvx512 ? -sampleLimitAvx512 : x);
}

template <bool raisePeak>
void mixAtRestLanesAvx512 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                           double* peak) noexcept
{
    // Begins at the caller's peak, so the result written back can only stay or rise.
    auto largestMagnitude = raisePeak ? *peak : 0.0;
    const auto low = _mm512_set1_pd (-sampleLimitAvx512), high = _mm512_set1_pd (sampleLimitAvx512);
    const auto absMask = _mm512_castsi512_pd (_mm512_set1_epi64 (0x7fffffffffffffffLL));
    const auto largest = _mm512_set1_pd (std::numeric_limits<double>::max());
    const auto mix = _mm512_set1_pd (m);
    auto peaks = _mm512_set1_pd (largestMagnitude);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto p = _mm512_mul_pd (_mm512_cvtps_pd (_mm256_loadu_ps (wet + i)), _mm512_loadu_pd (gain + i));
        // Here the comparison yields one bit per lane instead of a full-width mask; NaN and
        // infinite products get a 0 bit.
        const auto finite = _mm512_cmp_pd_mask (_mm512_and_pd (p, absMask), largest, _CMP_LE_OQ);
        // Lanes with a 0 bit are zeroed whatever the clamp made of them, and the others keep the
        // limited product.
        const auto cleaned = _mm512_maskz_mov_pd (finite, _mm512_min_pd (_mm512_max_pd (p, low), high));
        const auto d = _mm512_cvtps_pd (_mm256_loadu_ps (dry + i));
        // Kept as a separate subtract, multiply and add so each step rounds as in the scalar loop.
        const auto r = _mm512_add_pd (d, _mm512_mul_pd (mix, _mm512_sub_pd (cleaned, d)));
        if constexpr (raisePeak)
            peaks = _mm512_max_pd (peaks, _mm512_and_pd (r, absMask));
        _mm256_storeu_ps (y + i, _mm512_cvtpd_ps (r));
    }
    if constexpr (raisePeak)
    {
        double lanes[8];
        // The eight lane maxima are folded one by one, leaving a single value for the loop below
        // to continue.
        _mm512_storeu_pd (lanes, peaks);
        for (const auto lane : lanes)
            largestMagnitude = lane > largestMagnitude ? lane : largestMagnitude;
    }
    // As many as seven frames go through singly: n = 15 makes one vector pass and seven steps.
    for (; i < n; ++i)
    {
        const auto d = (double) dry[i];
        const auto r = d + m * (cleanOneAvx512 ((double) wet[i] * gain[i]) - d);
        const auto magnitude = r < 0 ? -r : r;
        largestMagnitude = magnitude > largestMagnitude ? magnitude : largestMagnitude;
        y[i] = (float) r;
    }
    if constexpr (raisePeak)
        *peak = largestMagnitude;
}
} // namespace

namespace callbackkernels
{
void toPairsAvx512 (const float* left, const float* right, StereoPair* pairs, int n) noexcept
{
    // Lane k of the first result is left k / 2 or right k / 2 of the eight frames, then the next four.
    const auto firstFour = _mm512_set_epi64 (11, 3, 10, 2, 9, 1, 8, 0);
    // Indices 0 to 7 select from l and 8 to 15 from r. Arguments run from the highest lane down,
    // so reading from the right gives l4 r4 l5 r5 and so on.
    const auto lastFour = _mm512_set_epi64 (15, 7, 14, 6, 13, 5, 12, 4);
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const auto l = _mm512_cvtps_pd (_mm256_loadu_ps (left + k));
        const auto r = _mm512_cvtps_pd (_mm256_loadu_ps (right + k));
        auto* const out = &pairs[k].left;
        // One two-source permute per register interleaves across the full width, so no later step
        // has to restore frame order.
        _mm512_storeu_pd (out, _mm512_permutex2var_pd (l, firstFour, r));
        _mm512_storeu_pd (out + 8, _mm512_permutex2var_pd (l, lastFour, r));
    }
    for (; k < n; ++k)
    {
        pairs[k].left = (double) left[k];
        pairs[k].right = (double) right[k];
    }
}

void fromPairsAvx512 (const StereoPair* pairs, float* left, float* right, int n) noexcept
{
    // Over the sixteen doubles of a and b, lefts sit at even positions and rights at odd ones.
    // Index 8 is the first double of b, the left of frame 4.
    const auto lefts = _mm512_set_epi64 (14, 12, 10, 8, 6, 4, 2, 0);
    const auto rights = _mm512_set_epi64 (15, 13, 11, 9, 7, 5, 3, 1);
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const auto* const in = &pairs[k].left;
        // Sixteen consecutive doubles make eight frames, so StereoPair has to be just its two
        // doubles.
        const auto a = _mm512_loadu_pd (in), b = _mm512_loadu_pd (in + 8);
        // Gathers the eight lefts in double precision and then narrows them, giving the same
        // rounding as the single-frame casts.
        _mm256_storeu_ps (left + k, _mm512_cvtpd_ps (_mm512_permutex2var_pd (a, lefts, b)));
        _mm256_storeu_ps (right + k, _mm512_cvtpd_ps (_mm512_permutex2var_pd (a, rights, b)));
    }
    for (; k < n; ++k)
    {
        left[k] = (float) pairs[k].left;
        right[k] = (float) pairs[k].right;
    }
}

void mixAtRestAvx512 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                      double* peak) noexcept
{
    // A null peak picks the variant that never reads or writes the pointer.
    if (peak != nullptr)
        mixAtRestLanesAvx512<true> (wet, dry, gain, m, y, n, peak);
    else
        mixAtRestLanesAvx512<false> (wet, dry, gain, m, y, n, nullptr);
}
} // namespace callbackkernels
