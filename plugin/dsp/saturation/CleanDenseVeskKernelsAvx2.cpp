// The clean-dense kernels for processors with AVX2 and FMA: the body of CleanDenseVeskKernels.cpp
// with both channels in one SSE register (VEX-encoded) and fused multiply-adds. This file is
// compiled with -mavx2 -mfma; everything it defines besides the four kernels has internal linkage,
// so none of its code can replace a plain function at link time.

#include "CleanDenseVesk.h"

#include <immintrin.h>
#include <math.h>

namespace
{
#include "CleanDenseVeskShaping.inl"

// Both channels of one sample: lane 0 left, lane 1 right.
struct Pair
{
    __m128d v;
};

inline Pair pairOf (double l, double r) noexcept
{
    return { _mm_set_pd (r, l) };
}

inline Pair broadcast (double x) noexcept
{
    return { _mm_set1_pd (x) };
}

inline double lane (Pair p, int channel) noexcept
{
    return channel == 0 ? _mm_cvtsd_f64 (p.v) : _mm_cvtsd_f64 (_mm_unpackhi_pd (p.v, p.v));
}

inline Pair loadPair (const double* left, const double* right, int i) noexcept
{
    return { _mm_unpacklo_pd (_mm_load_sd (left + i), _mm_load_sd (right + i)) };
}

inline void storePair (Pair p, double* left, double* right, int i) noexcept
{
    _mm_store_sd (left + i, p.v);
    _mm_storeh_pd (right + i, p.v);
}

inline Pair operator+ (Pair a, Pair b) noexcept
{
    return { _mm_add_pd (a.v, b.v) };
}

inline Pair operator- (Pair a, Pair b) noexcept
{
    return { _mm_sub_pd (a.v, b.v) };
}

inline Pair operator* (Pair a, Pair b) noexcept
{
    return { _mm_mul_pd (a.v, b.v) };
}

inline Pair operator/ (Pair a, Pair b) noexcept
{
    return { _mm_div_pd (a.v, b.v) };
}

inline Pair operator+ (Pair a, double b) noexcept
{
    return a + broadcast (b);
}

inline Pair operator- (Pair a, double b) noexcept
{
    return a - broadcast (b);
}

inline Pair operator- (double a, Pair b) noexcept
{
    return broadcast (a) - b;
}

inline Pair operator* (Pair a, double b) noexcept
{
    return a * broadcast (b);
}

inline Pair operator* (double a, Pair b) noexcept
{
    return broadcast (a) * b;
}

inline Pair mulAdd (Pair a, Pair b, Pair c) noexcept
{
    return { _mm_fmadd_pd (a.v, b.v, c.v) };
}

inline Pair sqrtPair (Pair a) noexcept
{
    return { _mm_sqrt_pd (a.v) };
}

inline Pair absPair (Pair a) noexcept
{
    return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) };
}

inline Pair minPair (Pair a, Pair b) noexcept
{
    return { _mm_min_pd (a.v, b.v) };
}

inline Pair maxPair (Pair a, Pair b) noexcept
{
    return { _mm_max_pd (a.v, b.v) };
}

// x - x is 0 exactly for finite x and NaN for NaN and the infinities.
inline Pair cleanPair (Pair a) noexcept
{
    const auto finite = _mm_cmp_pd (_mm_sub_pd (a.v, a.v), _mm_setzero_pd(), _CMP_EQ_OQ);
    const auto cleaned = _mm_and_pd (a.v, finite);
    return { _mm_min_pd (_mm_max_pd (cleaned, _mm_set1_pd (-32.0)), _mm_set1_pd (32.0)) };
}

inline Pair flushPair (Pair a) noexcept
{
    const auto tiny = _mm_cmp_pd (absPair (a).v, _mm_set1_pd (stateFlush), _CMP_LT_OQ);
    return { _mm_andnot_pd (tiny, a.v) };
}

inline Pair clampPair (Pair a, double lo, double hi) noexcept
{
    return { _mm_min_pd (_mm_max_pd (a.v, _mm_set1_pd (lo)), _mm_set1_pd (hi)) };
}

inline Pair selectGreater (Pair a, Pair b, Pair ifTrue, Pair ifFalse) noexcept
{
    return { _mm_blendv_pd (ifFalse.v, ifTrue.v, _mm_cmp_pd (a.v, b.v, _CMP_GT_OQ)) };
}

// Close arguments evaluate the same quotient at their midpoint, which is exactly the curve there;
// a midpoint of exactly 0 gives exactly 0.
inline Pair softCurvePair (const BiasCurve& curve, Pair present, Pair previous) noexcept
{
    const auto difference = absPair (present - previous).v;
    const auto close = _mm_cmp_pd (difference, _mm_set1_pd (1.0e-5), _CMP_LT_OQ);
    const auto mid = _mm_mul_pd (_mm_set1_pd (0.5), _mm_add_pd (present.v, previous.v));
    const auto bias = _mm_set1_pd (curve.bias);
    const auto one = _mm_set1_pd (1.0);
    const auto v1 = _mm_add_pd (_mm_blendv_pd (present.v, mid, close), bias);
    const auto v0 = _mm_add_pd (_mm_blendv_pd (previous.v, mid, close), bias);
    const auto root0 = _mm_sqrt_pd (_mm_fmadd_pd (v0, v0, one));
    const auto root1 = _mm_sqrt_pd (_mm_fmadd_pd (v1, v1, one));
    const auto quotient = _mm_div_pd (_mm_add_pd (v1, v0), _mm_add_pd (root0, root1));
    const auto y = _mm_mul_pd (_mm_set1_pd (curve.scale), _mm_sub_pd (quotient, _mm_set1_pd (curve.offset)));
    const auto zero = _mm_and_pd (close, _mm_cmp_pd (mid, _mm_setzero_pd(), _CMP_EQ_OQ));
    return { _mm_andnot_pd (zero, y) };
}

#include "CleanDenseVeskKernelBody.inl"
} // namespace

namespace kestrum
{
template <int characterType>
void CleanDenseVesk::characterKernelAvx2 (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                          double* outLeft, double* outRight, int numSamples) noexcept
{
    runKernel<characterType> (stage.state, stage.drive, stage.coefficients, stage.config, stage.textureActive, inLeft,
                              inRight, outLeft, outRight, numSamples);
}

template void CleanDenseVesk::characterKernelAvx2<0> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
template void CleanDenseVesk::characterKernelAvx2<1> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
template void CleanDenseVesk::characterKernelAvx2<2> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
template void CleanDenseVesk::characterKernelAvx2<3> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
} // namespace kestrum
