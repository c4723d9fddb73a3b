/*
 * Runs the high-frequency saturation with AVX2 and FMA, for one band or for two bands at once. The
 * single form wraps the included body's runKernel as the plain build does. The paired form sets up
 * one HfBand per stage, then runKernelPair takes both through analysis, control and output in
 * short runs. Wide, WideBoth and HfLanes<2> supply the register type and lane operations with
 * which the body's two-band passes work. Both bands of a pair share one character and one sample
 * count, while state, context, buffers and drive are separate.
 */
#include "HfSaturator.h"

#include "../SampleGuards.h"

#include <cmath>
#include <immintrin.h>

// The AVX2/FMA build of the high-frequency kernels, compiled with -mavx2 -mfma. Everything here
// has internal linkage and calls no inline function of a shared header (only intrinsics and the
// C library), so no AVX2 instruction can reach the plain build through the linker.
namespace hfkernelsavx2
{
namespace
{
#include "HfSaturatorKernels.inl"

//==============================================================================
// Both channels of two bands: lanes { band 0 L, band 0 R, band 1 L, band 1 R }, so that the
// sample-by-sample passes of two bands run in one register.
struct Wide
{
    __m256d v;
};

Wide operator+ (Wide a, Wide b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}
Wide operator- (Wide a, Wide b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}
Wide operator* (Wide a, Wide b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}
// -0.0 has only the sign bit set, so the and-not clears the sign and leaves the magnitude.
Wide absWide (Wide a) noexcept
{
    return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) };
}
// Lanes with a magnitude strictly below the threshold become 0: at 0.5, a lane of -0.25 is cleared
// and one of 0.5 stays. The ordered compare is false for NaN, so NaN passes through.
Wide flushWide (Wide a, double threshold) noexcept
{
    return { _mm256_andnot_pd (_mm256_cmp_pd (absWide (a).v, _mm256_set1_pd (threshold), _CMP_LT_OQ), a.v) };
}
// The blend takes its second operand where the mask is set, hence ifLess comes second. Equal lanes
// and lanes with a NaN in a or b get otherwise.
Wide selectWideLess (Wide a, Wide b, Wide ifLess, Wide otherwise) noexcept
{
    return { _mm256_blendv_pd (otherwise.v, ifLess.v, _mm256_cmp_pd (a.v, b.v, _CMP_LT_OQ)) };
}

// The low and the high parts of two bands.
struct WideBoth
{
    Wide low, high;
};

WideBoth operator+ (WideBoth a, WideBoth b) noexcept
{
    return { a.low + b.low, a.high + b.high };
}
WideBoth operator- (WideBoth a, WideBoth b) noexcept
{
    return { a.low - b.low, a.high - b.high };
}
WideBoth operator* (WideBoth a, WideBoth b) noexcept
{
    return { a.low * b.low, a.high * b.high };
}
WideBoth absBoth (WideBoth a) noexcept
{
    return { absWide (a.low), absWide (a.high) };
}
WideBoth sqrtBoth (WideBoth a) noexcept
{
    return { { _mm256_sqrt_pd (a.low.v) }, { _mm256_sqrt_pd (a.high.v) } };
}
// kernelFlush comes from the included body, so the include has to stand above this.
WideBoth flushBoth (WideBoth a) noexcept
{
    return { flushWide (a.low, kernelFlush), flushWide (a.high, kernelFlush) };
}
WideBoth selectBothLess (WideBoth a, WideBoth b, WideBoth ifLess, WideBoth otherwise) noexcept
{
    return { selectWideLess (a.low, b.low, ifLess.low, otherwise.low),
             selectWideLess (a.high, b.high, ifLess.high, otherwise.high) };
}

// Specialises the body's lane template for two bands. It has to follow the include that declares
// the template and precede runKernelPair, whose passes are instantiated for two bands.
template <>
struct HfLanes<2>
{
    using V = Wide;
    using Parts = WideBoth;

    // The cast leaves the upper half undefined; the insert then fills it with band 1, so all four
    // lanes are set.
    static V join (const Pair (&p)[2]) noexcept
    {
        return { _mm256_insertf128_pd (_mm256_castpd128_pd256 (p[0].v), p[1].v, 1) };
    }
    // The inverse of join: the lower half goes back to band 0 and the upper half to band 1.
    static void split (V v, Pair (&p)[2]) noexcept
    {
        p[0] = { _mm256_castpd256_pd128 (v.v) };
        p[1] = { _mm256_extractf128_pd (v.v, 1) };
    }
    static V flush (V v, double threshold) noexcept { return flushWide (v, threshold); }
    // The maximum returns its second operand when a lane is NaN, so a NaN becomes lo. With lo -1
    // and hi 1, a lane of 3 gives 1 and a NaN gives -1. Swapping the operands would let the NaN
    // through.
    static V clamp (V v, double lo, double hi) noexcept
    {
        return { _mm256_min_pd (_mm256_max_pd (v.v, _mm256_set1_pd (lo)), _mm256_set1_pd (hi)) };
    }
    // x - x is 0 for a finite lane but NaN for an infinity or a NaN. The ordered compare with 0 is
    // then false, and the mask turns that lane into 0.
    static V finite (V v) noexcept
    {
        return { _mm256_and_pd (_mm256_cmp_pd (_mm256_sub_pd (v.v, v.v), _mm256_setzero_pd(), _CMP_EQ_OQ), v.v) };
    }
    // If either lane is NaN the result is b's lane, so the order of the arguments matters.
    static V max (V a, V b) noexcept { return { _mm256_max_pd (a.v, b.v) }; }
    static V selectLess (V a, V b, V ifLess, V otherwise) noexcept { return selectWideLess (a, b, ifLess, otherwise); }
    // Unpacking works within each 128-bit half, so the result is { band 0 L of a, band 0 L of b,
    // band 1 L of a, band 1 L of b }; rights gives the same layout for the right channels.
    static V lefts (V a, V b) noexcept { return { _mm256_unpacklo_pd (a.v, b.v) }; }
    static V rights (V a, V b) noexcept { return { _mm256_unpackhi_pd (a.v, b.v) }; }
    static Parts parts (V low, V high) noexcept { return { low, high }; }
    static Parts splatParts (double x) noexcept { return { { _mm256_set1_pd (x) }, { _mm256_set1_pd (x) } }; }
    static V lowPart (Parts p) noexcept { return p.low; }
    static V highPart (Parts p) noexcept { return p.high; }
};

// Two bands' calls of one character over the same number of samples: the analysis and the output
// passes side by side (the output pass per band where one makes Warm Tube's side signal), the rest
// per band.
template <int characterType>
void runKernelPair (HfBand (&bands)[2], int count) noexcept
{
    constexpr bool isTube = characterType == 1;
    // One band with stereoOn is enough to send both bands through the one-band output pass. For
    // the other characters isTube is false, and the output is shared whatever the flags say.
    const bool sharedOutput = !(isTube && (bands[0].stereoOn || bands[1].stereoOn));
    for (int runStart = 0; runStart < count; runStart += hfRunLength)
    {
        // The last run takes what is left: with a run length of 64, a count of 150 would give runs
        // of 64, 64 and 22. A count of 0 makes no run at all.
        const int n = count - runStart < hfRunLength ? count - runStart : hfRunLength;
        // The three passes of a run finish for both bands before the next run starts, and each
        // gets the same runStart and n, so they cover the same samples.
        runAnalysisPass<2> (bands, runStart, n);
        runControlPass<characterType, 2> (bands, runStart, n);
        if (sharedOutput)
        {
            runOutputPass<characterType, 2> (bands, runStart, n);
        }
        else
        {
            for (const auto& band : bands)
            {
                // The pass takes an array whose length is its band count, so the band is copied
                // into an array of one. The copy is const and local: nothing comes back to bands
                // through it.
                const HfBand one[1] { band };
                runOutputPass<characterType, 1> (one, runStart, n);
            }
        }
    }
}
} // namespace
} // namespace hfkernelsavx2

// Both contexts and both run records are locals of this function, so they outlive the paired run
// that works on the bands set up from them. Each band starts from its own stage's state and its
// own drive; only numSamples is common, so calls of different lengths cannot be paired.
template <int characterType>
void HfSaturator::characterKernelPairAvx2 (HfSaturator& a, const KernelCall& ca, double driveA, HfSaturator& b,
                                           const KernelCall& cb, double driveB, int numSamples) noexcept
{
    const auto contextA = a.makeKernelContext (characterType);
    const auto contextB = b.makeKernelContext (characterType);
    hfkernelsavx2::HfKernelRun runs[2];
    hfkernelsavx2::HfBand bands[2];
    hfkernelsavx2::beginHfBand<characterType> (bands[0], a.state, contextA, ca.inLeft, ca.inRight, ca.outLeft,
                                               ca.outRight, numSamples, driveA, ca.blend, ca.side, runs[0]);
    hfkernelsavx2::beginHfBand<characterType> (bands[1], b.state, contextB, cb.inLeft, cb.inRight, cb.outLeft,
                                               cb.outRight, numSamples, driveB, cb.blend, cb.side, runs[1]);
    hfkernelsavx2::runKernelPair<characterType> (bands, numSamples);
}

// Picks the instance for the character both stages share; two stages with different characters
// cannot go through one call. Numbers other than 0, 1 and 2 run as character 3.
void saturationKernelPairAvx2 (int characterType, HfSaturator& a, const HfSaturator::KernelCall& ca, double driveA,
                               HfSaturator& b, const HfSaturator::KernelCall& cb, double driveB,
                               int numSamples) noexcept
{
    switch (characterType)
    {
        case 0:
            HfSaturator::characterKernelPairAvx2<0> (a, ca, driveA, b, cb, driveB, numSamples);
            break;
        case 1:
            HfSaturator::characterKernelPairAvx2<1> (a, ca, driveA, b, cb, driveB, numSamples);
            break;
        case 2:
            HfSaturator::characterKernelPairAvx2<2> (a, ca, driveA, b, cb, driveB, numSamples);
            break;
        default:
            HfSaturator::characterKernelPairAvx2<3> (a, ca, driveA, b, cb, driveB, numSamples);
            break;
    }
}

// The qualified name picks the runKernel compiled in this file's namespace, which is a separate
// function from the plain build's although both come from the same body.
template <int characterType>
void HfSaturator::characterKernelAvx2 (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                       double* outRight, int numSamples, double driveDb, bool blend,
                                       double* side) noexcept
{
    const auto context = stage.makeKernelContext (characterType);
    hfkernelsavx2::runKernel<characterType> (stage.state, context, inLeft, inRight, outLeft, outRight, numSamples,
                                             driveDb, blend, side);
}

// Emits the one-band instances for other sources to link to. The paired template gets its four
// instances from the switch in saturationKernelPairAvx2.
template void HfSaturator::characterKernelAvx2<0> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<1> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<2> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<3> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;

// Takes the same arguments as saturationKernel, so a caller can choose between the two by
// processor. It must run only where AVX2 and FMA are present, since the whole file is compiled for
// them.
void saturationKernelAvx2 (HfSaturator& stage, int characterType, const double* inLeft, const double* inRight,
                           double* outLeft, double* outRight, int numSamples, double driveDb, bool blend,
                           double* side) noexcept
{
    switch (characterType)
    {
        case 0:
            HfSaturator::characterKernelAvx2<0> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
        case 1:
            HfSaturator::characterKernelAvx2<1> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
        case 2:
            HfSaturator::characterKernelAvx2<2> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
        // As in the paired switch, an unexpected number falls to character 3 instead of leaving
        // the output unwritten by any kernel.
        default:
            HfSaturator::characterKernelAvx2<3> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
    }
}
