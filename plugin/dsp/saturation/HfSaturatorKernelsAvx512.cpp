#include "HfSaturator.h"

#include "../SampleGuards.h"

#include <cmath>
#include <immintrin.h>

// The AVX-512 build of the high-frequency kernels for four bands side by side, compiled with
// -mavx512f -mavx512dq -mavx512vl beside -mavx2 -mfma. The per-band passes are the AVX2 build's;
// the sample-by-sample passes hold both channels of four bands in one 512-bit register. Everything
// here has internal linkage and calls no inline function of a shared header (only intrinsics and
// the C library), so no AVX-512 instruction can reach another build through the linker.
namespace hfkernelsavx512
{
namespace
{
// The one-band forms of the body's shared pieces are not used by this build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "HfSaturatorKernels.inl"
#pragma GCC diagnostic pop

//==============================================================================
// Both channels of four bands: band b's left and right in lanes 2b, 2b + 1.
struct Eight
{
    __m512d v;
};

Eight operator+ (Eight a, Eight b) noexcept
{
    return { _mm512_add_pd (a.v, b.v) };
}
Eight operator- (Eight a, Eight b) noexcept
{
    return { _mm512_sub_pd (a.v, b.v) };
}
Eight operator* (Eight a, Eight b) noexcept
{
    return { _mm512_mul_pd (a.v, b.v) };
}
Eight absEight (Eight a) noexcept
{
    return { _mm512_andnot_pd (_mm512_set1_pd (-0.0), a.v) };
}
// Lanes below the threshold in magnitude become 0 (NaN stays).
Eight flushEight (Eight a, double threshold) noexcept
{
    const auto small = _mm512_cmp_pd_mask (absEight (a).v, _mm512_set1_pd (threshold), _CMP_LT_OQ);
    return { _mm512_mask_blend_pd (small, a.v, _mm512_setzero_pd()) };
}
Eight selectEightLess (Eight a, Eight b, Eight ifLess, Eight otherwise) noexcept
{
    return { _mm512_mask_blend_pd (_mm512_cmp_pd_mask (a.v, b.v, _CMP_LT_OQ), otherwise.v, ifLess.v) };
}

// The low and the high parts of four bands.
struct EightBoth
{
    Eight low, high;
};

EightBoth operator+ (EightBoth a, EightBoth b) noexcept
{
    return { a.low + b.low, a.high + b.high };
}
EightBoth operator- (EightBoth a, EightBoth b) noexcept
{
    return { a.low - b.low, a.high - b.high };
}
EightBoth operator* (EightBoth a, EightBoth b) noexcept
{
    return { a.low * b.low, a.high * b.high };
}
EightBoth absBoth (EightBoth a) noexcept
{
    return { absEight (a.low), absEight (a.high) };
}
EightBoth sqrtBoth (EightBoth a) noexcept
{
    return { { _mm512_sqrt_pd (a.low.v) }, { _mm512_sqrt_pd (a.high.v) } };
}
EightBoth flushBoth (EightBoth a) noexcept
{
    return { flushEight (a.low, kernelFlush), flushEight (a.high, kernelFlush) };
}
EightBoth selectBothLess (EightBoth a, EightBoth b, EightBoth ifLess, EightBoth otherwise) noexcept
{
    return { selectEightLess (a.low, b.low, ifLess.low, otherwise.low),
             selectEightLess (a.high, b.high, ifLess.high, otherwise.high) };
}

template <>
struct HfLanes<4>
{
    using V = Eight;
    using Parts = EightBoth;

    static V join (const Pair (&p)[4]) noexcept
    {
        auto v = _mm512_castpd128_pd512 (p[0].v);
        v = _mm512_insertf64x2 (v, p[1].v, 1);
        v = _mm512_insertf64x2 (v, p[2].v, 2);
        return { _mm512_insertf64x2 (v, p[3].v, 3) };
    }
    static void split (V v, Pair (&p)[4]) noexcept
    {
        p[0] = { _mm512_castpd512_pd128 (v.v) };
        p[1] = { _mm512_extractf64x2_pd (v.v, 1) };
        p[2] = { _mm512_extractf64x2_pd (v.v, 2) };
        p[3] = { _mm512_extractf64x2_pd (v.v, 3) };
    }
    static V flush (V v, double threshold) noexcept { return flushEight (v, threshold); }
    static V clamp (V v, double lo, double hi) noexcept
    {
        return { _mm512_min_pd (_mm512_max_pd (v.v, _mm512_set1_pd (lo)), _mm512_set1_pd (hi)) };
    }
    // Lanes that are not finite become 0.
    static V finite (V v) noexcept
    {
        return { _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (_mm512_sub_pd (v.v, v.v), _mm512_setzero_pd(), _CMP_EQ_OQ),
                                      v.v) };
    }
    static V max (V a, V b) noexcept { return { _mm512_max_pd (a.v, b.v) }; }
    static V selectLess (V a, V b, V ifLess, V otherwise) noexcept { return selectEightLess (a, b, ifLess, otherwise); }
    static V lefts (V a, V b) noexcept { return { _mm512_unpacklo_pd (a.v, b.v) }; }
    static V rights (V a, V b) noexcept { return { _mm512_unpackhi_pd (a.v, b.v) }; }
    static Parts parts (V low, V high) noexcept { return { low, high }; }
    static Parts splatParts (double x) noexcept { return { { _mm512_set1_pd (x) }, { _mm512_set1_pd (x) } }; }
    static V lowPart (Parts p) noexcept { return p.low; }
    static V highPart (Parts p) noexcept { return p.high; }
};

// Four bands' calls of one character over the same number of samples: the analysis and the output
// passes side by side (the output pass per band where one makes Warm Tube's side signal), the rest
// per band.
template <int characterType>
void runKernelQuad (HfBand (&bands)[4], int count) noexcept
{
    constexpr bool isTube = characterType == 1;
    bool sharedOutput = true;
    for (const auto& band : bands)
        sharedOutput = sharedOutput && !(isTube && band.stereoOn && !band.idle);
    for (int runStart = 0; runStart < count; runStart += hfRunLength)
    {
        const int n = count - runStart < hfRunLength ? count - runStart : hfRunLength;
        runAnalysisPass<4> (bands, runStart, n);
        runControlPass<characterType, 4> (bands, runStart, n);
        if (sharedOutput)
        {
            runOutputPass<characterType, 4> (bands, runStart, n);
        }
        else
        {
            for (const auto& band : bands)
            {
                if (band.idle)
                    continue;
                const HfBand one[1] { band };
                runOutputPass<characterType, 1> (one, runStart, n);
            }
        }
    }
}
} // namespace
} // namespace hfkernelsavx512

template <int characterType>
void HfSaturator::characterKernelQuadAvx512 (HfSaturator* const* stages, const KernelCall* calls, const double* drives,
                                             int count, int numSamples) noexcept
{
    KernelContext contexts[4];
    hfkernelsavx512::HfKernelRun runs[4];
    hfkernelsavx512::HfBand bands[4];
    for (int k = 0; k < count; ++k)
    {
        auto& stage = *stages[k];
        const auto& c = calls[k];
        contexts[k] = stage.makeKernelContext (characterType);
        hfkernelsavx512::beginHfBand<characterType> (bands[k], stage.state, contexts[k], c.inLeft, c.inRight, c.outLeft,
                                                     c.outRight, numSamples, drives[k], c.blend, c.side, runs[k]);
    }

    // The lanes of a smaller group run on a copy of the first stage's state and inputs, so they hold
    // finite values like its lane; they write no output and their state is dropped.
    State idleState;
    if (count < 4)
        idleState = stages[0]->state;
    for (int k = count; k < 4; ++k)
    {
        const auto& c = calls[0];
        hfkernelsavx512::beginHfBand<characterType> (bands[k], idleState, contexts[0], c.inLeft, c.inRight, c.outLeft,
                                                     c.outRight, numSamples, drives[0], false, nullptr, runs[k]);
        bands[k].idle = true;
    }
    hfkernelsavx512::runKernelQuad<characterType> (bands, numSamples);
}

void saturationKernelQuadAvx512 (int characterType, HfSaturator* const* stages, const HfSaturator::KernelCall* calls,
                                 const double* drives, int count, int numSamples) noexcept
{
    switch (characterType)
    {
        case 0:
            HfSaturator::characterKernelQuadAvx512<0> (stages, calls, drives, count, numSamples);
            break;
        case 1:
            HfSaturator::characterKernelQuadAvx512<1> (stages, calls, drives, count, numSamples);
            break;
        case 2:
            HfSaturator::characterKernelQuadAvx512<2> (stages, calls, drives, count, numSamples);
            break;
        default:
            HfSaturator::characterKernelQuadAvx512<3> (stages, calls, drives, count, numSamples);
            break;
    }
}
