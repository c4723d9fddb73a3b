#include "HfSaturator.h"

#include "../SampleGuards.h"

#include <cmath>
#include <immintrin.h>

// The AVX2/FMA build of the high-frequency kernels, compiled with -mavx2 -mfma. Everything here
// has internal linkage and calls no inline function of a shared header (only builtins, intrinsics
// and the C library), so no AVX2 instruction can reach the plain build through the linker.
namespace hfkernelsavx2
{
namespace
{
double absOf (double x) noexcept
{
    return __builtin_fabs (x);
}
double minOf (double a, double b) noexcept
{
    return b < a ? b : a;
}
double maxOf (double a, double b) noexcept
{
    return a < b ? b : a;
}
bool isFiniteValue (double x) noexcept
{
    return __builtin_isfinite (x);
}

// A NaN takes the lower bound.
double clampOf (double x, double lo, double hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}

double flushBelow (double x, double threshold) noexcept
{
    return __builtin_fabs (x) < threshold ? 0.0 : x;
}

double cleanInput (double x) noexcept
{
    constexpr double limit = sampleguards::saturationInputMagnitude;
    if (!__builtin_isfinite (x))
        return 0.0;
    return x > limit ? limit : (x < -limit ? -limit : x);
}

// Both curves on both channels in one four-lane vector: { low L, low R, high L, high R }.
void evaluateCurves (const BiasCurve& low, const BiasCurve& high, const double (&present)[4],
                     const double (&previous)[4], double (&result)[4]) noexcept
{
    const auto bias = _mm256_setr_pd (low.bias, low.bias, high.bias, high.bias);
    const auto offset = _mm256_setr_pd (low.offset, low.offset, high.offset, high.offset);
    const auto scale = _mm256_setr_pd (low.scale, low.scale, high.scale, high.scale);
    const auto one = _mm256_set1_pd (1.0);

    const auto u1 = _mm256_loadu_pd (present);
    const auto u0 = _mm256_loadu_pd (previous);
    const auto a0 = _mm256_add_pd (u0, bias);
    const auto a1 = _mm256_add_pd (u1, bias);
    const auto r0 = _mm256_sqrt_pd (_mm256_fmadd_pd (a0, a0, one));
    const auto r1 = _mm256_sqrt_pd (_mm256_fmadd_pd (a1, a1, one));
    const auto quotient = _mm256_div_pd (_mm256_add_pd (a0, a1), _mm256_add_pd (r0, r1));
    auto curved = _mm256_mul_pd (scale, _mm256_sub_pd (quotient, offset));

    // Arguments closer than 1e-5 take the curve at their midpoint (exactly 0 at a midpoint of 0).
    const auto signMask = _mm256_set1_pd (-0.0);
    const auto distance = _mm256_andnot_pd (signMask, _mm256_sub_pd (u1, u0));
    const auto nearMask = _mm256_cmp_pd (distance, _mm256_set1_pd (1.0e-5), _CMP_LT_OQ);

    if (_mm256_movemask_pd (nearMask) != 0)
    {
        const auto mid = _mm256_mul_pd (_mm256_add_pd (u1, u0), _mm256_set1_pd (0.5));
        const auto am = _mm256_add_pd (mid, bias);
        const auto root = _mm256_sqrt_pd (_mm256_fmadd_pd (am, am, one));
        auto atMid = _mm256_mul_pd (scale, _mm256_sub_pd (_mm256_div_pd (am, root), offset));
        const auto zeroMask = _mm256_cmp_pd (mid, _mm256_setzero_pd(), _CMP_EQ_OQ);
        atMid = _mm256_andnot_pd (zeroMask, atMid);
        curved = _mm256_blendv_pd (curved, atMid, nearMask);
    }

    _mm256_storeu_pd (result, curved);
}

#include "HfSaturatorKernels.inl"
} // namespace
} // namespace hfkernelsavx2

template <int characterType>
void HfSaturator::characterKernelAvx2 (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                       double* outRight, int numSamples, double driveDb, bool blend,
                                       double* side) noexcept
{
    const auto context = stage.makeKernelContext (characterType);
    hfkernelsavx2::runKernel<characterType> (stage.state, context, inLeft, inRight, outLeft, outRight, numSamples,
                                             driveDb, blend, side);
}

template void HfSaturator::characterKernelAvx2<0> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<1> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<2> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<3> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;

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
        default:
            HfSaturator::characterKernelAvx2<3> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
    }
}
