// The clean-dense kernels for processors with AVX-512 (F, DQ, VL): the kernel body with its
// pointwise passes four samples at a time, and the recursions of one band (both channels in one
// SSE register), of two bands (one 256-bit register) or of four (one 512-bit register). This file is
// compiled with -mavx2 -mfma -mavx512f -mavx512dq -mavx512vl; everything it defines besides the
// AVX-512 kernels has internal linkage, so none of its code can replace a plain or AVX2 function
// at link time.

#include "CleanDenseVesk.h"

#include <immintrin.h>
#include <algorithm>
#include <math.h>
#include <tuple>
#include <type_traits>

// GCC 12's AVX-512 intrinsics fill their unused pass-through operands from a self-initialised
// "undefined" value, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace
{
#include "CleanDenseVeskShaping.inl"

#include "CleanDenseVeskAvx2Ops.inl"

inline __m512d all (double x) noexcept
{
    return _mm512_set1_pd (x);
}

//==============================================================================
// Both channels of four consecutive samples: lanes { i L, i R, ..., i+3 L, i+3 R }.
struct Quad
{
    static constexpr int samples = 4;
    __m512d v;
};

inline Quad quadLoad (const double* p) noexcept
{
    return { _mm512_loadu_pd (p) };
}

inline void quadStore (double* p, Quad q) noexcept
{
    _mm512_storeu_pd (p, q.v);
}

inline Quad quadPairs (const double* p) noexcept
{
    const auto twice = _mm512_set_epi64 (3, 3, 2, 2, 1, 1, 0, 0);
    return { _mm512_permutexvar_pd (twice, _mm512_castpd256_pd512 (_mm256_loadu_pd (p))) };
}

inline Quad quadBroadcast (double x) noexcept
{
    return { all (x) };
}

inline Quad operator+ (Quad a, Quad b) noexcept
{
    return { _mm512_add_pd (a.v, b.v) };
}

inline Quad operator- (Quad a, Quad b) noexcept
{
    return { _mm512_sub_pd (a.v, b.v) };
}

inline Quad operator* (Quad a, Quad b) noexcept
{
    return { _mm512_mul_pd (a.v, b.v) };
}

inline Quad operator/ (Quad a, Quad b) noexcept
{
    return { _mm512_div_pd (a.v, b.v) };
}

inline Quad operator+ (Quad a, double b) noexcept
{
    return a + quadBroadcast (b);
}

inline Quad operator- (Quad a, double b) noexcept
{
    return a - quadBroadcast (b);
}

inline Quad operator* (Quad a, double b) noexcept
{
    return a * quadBroadcast (b);
}

inline Quad operator* (double a, Quad b) noexcept
{
    return quadBroadcast (a) * b;
}

inline Quad quadMulAdd (Quad a, Quad b, Quad c) noexcept
{
    return { _mm512_fmadd_pd (a.v, b.v, c.v) };
}

inline Quad quadSqrt (Quad a) noexcept
{
    return { _mm512_sqrt_pd (a.v) };
}

inline Quad quadAbs (Quad a) noexcept
{
    return { _mm512_andnot_pd (all (-0.0), a.v) };
}

inline Quad quadMin (Quad a, Quad b) noexcept
{
    return { _mm512_min_pd (a.v, b.v) };
}

inline Quad quadMax (Quad a, Quad b) noexcept
{
    return { _mm512_max_pd (a.v, b.v) };
}

// Close arguments evaluate the same quotient at their midpoint, which is exactly the curve there;
// a midpoint of exactly 0 gives exactly 0.
inline Quad quadSoftCurve (Quad bias, Quad offset, Quad scale, Quad present, Quad previous) noexcept
{
    const auto difference = quadAbs (present - previous).v;
    const auto close = _mm512_cmp_pd_mask (difference, all (1.0e-5), _CMP_LT_OQ);
    const auto mid = _mm512_mul_pd (all (0.5), _mm512_add_pd (present.v, previous.v));
    const auto one = all (1.0);
    const auto v1 = _mm512_add_pd (_mm512_mask_blend_pd (close, present.v, mid), bias.v);
    const auto v0 = _mm512_add_pd (_mm512_mask_blend_pd (close, previous.v, mid), bias.v);
    const auto root0 = _mm512_sqrt_pd (_mm512_fmadd_pd (v0, v0, one));
    const auto root1 = _mm512_sqrt_pd (_mm512_fmadd_pd (v1, v1, one));
    const auto quotient = _mm512_div_pd (_mm512_add_pd (v1, v0), _mm512_add_pd (root0, root1));
    const auto y = _mm512_mul_pd (scale.v, _mm512_sub_pd (quotient, offset.v));
    const auto zero = (__mmask8) (close & _mm512_cmp_pd_mask (mid, _mm512_setzero_pd(), _CMP_EQ_OQ));
    return { _mm512_maskz_mov_pd ((__mmask8) ~zero, y) };
}

// The texture's gate of a level: 0 up to 1e-5, 1 from 1e-4, a smoothstep between.
inline Quad quadGate (Quad level) noexcept
{
    const auto u = _mm512_div_pd (_mm512_sub_pd (level.v, all (1.0e-5)), all (9.0e-5));
    const auto s = _mm512_mul_pd (_mm512_mul_pd (_mm512_sub_pd (all (3.0), _mm512_add_pd (u, u)), u), u);
    const auto full = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (level.v, all (1.0e-4), _CMP_GE_OQ), s, all (1.0));
    return { _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (level.v, all (1.0e-5), _CMP_NLE_UQ), full) };
}

// 1 - exp (-a), as in the AVX2 build: 0 for a <= 0 (and NaN), 1 from 37.5 on; a = n ln 2 + r and
// the Taylor series of exp (-r) - 1 to the 14th power.
inline Quad quadOneMinusExp (Quad a) noexcept
{
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    constexpr double inverseLn2 = 1.4426950408889634;
    constexpr double roundingMagic = 6755399441055744.0; // 2^52 + 2^51
    constexpr double saturation = 37.5;

    const auto zero = _mm512_setzero_pd();
    const auto limit = all (saturation);
    const auto x = _mm512_min_pd (_mm512_max_pd (a.v, zero), limit);

    const auto n = _mm512_roundscale_pd (_mm512_mul_pd (x, all (inverseLn2)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const auto r = _mm512_sub_pd (_mm512_sub_pd (x, _mm512_mul_pd (n, all (ln2High))), _mm512_mul_pd (n, all (ln2Low)));
    const auto z = _mm512_sub_pd (zero, r);

    constexpr double inverseFactorials[] = {
        1.0 / 14.0 / 13.0 / 12.0 / 11.0 / 10.0 / 9.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 13.0 / 12.0 / 11.0 / 10.0 / 9.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 12.0 / 11.0 / 10.0 / 9.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 11.0 / 10.0 / 9.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 10.0 / 9.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 9.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 8.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 7.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 6.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 5.0 / 4.0 / 3.0 / 2.0,
        1.0 / 4.0 / 3.0 / 2.0,
        1.0 / 3.0 / 2.0,
        1.0 / 2.0,
        1.0
    };
    auto p = all (inverseFactorials[0]);
    for (int k = 1; k < 14; ++k)
        p = _mm512_fmadd_pd (p, z, all (inverseFactorials[k]));
    p = _mm512_mul_pd (p, z);

    // 2^-n from its exponent bits; n lies within 0..55.
    const auto magic = all (roundingMagic);
    const auto integer = _mm512_sub_epi64 (_mm512_castpd_si512 (_mm512_add_pd (n, magic)), _mm512_castpd_si512 (magic));
    const auto power =
        _mm512_castsi512_pd (_mm512_slli_epi64 (_mm512_sub_epi64 (_mm512_set1_epi64 (1023), integer), 52));

    auto y = _mm512_fnmadd_pd (power, p, _mm512_sub_pd (all (1.0), power));
    y = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (a.v, limit, _CMP_GE_OQ), y, all (1.0));
    return { _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (a.v, zero, _CMP_GT_OQ), y) };
}

// The Warm Tape magnet's step as the share it keeps and the pull towards the direction of its
// driven input's change: m' = keep m + pull, with keep 1 and pull 0 where the change is 0 or not
// finite (the magnet stays), else keep 1 - step and pull +-step.
inline void quadMagnetPull (Quad delta, Quad step, Quad& keep, Quad& pull) noexcept
{
    const auto zero = _mm512_setzero_pd();
    const auto finite = _mm512_cmp_pd_mask (_mm512_sub_pd (delta.v, delta.v), zero, _CMP_EQ_OQ);
    const auto moves = (__mmask8) (finite & _mm512_cmp_pd_mask (delta.v, zero, _CMP_NEQ_OQ));
    const auto direction = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (delta.v, zero, _CMP_GT_OQ), all (-1.0), all (1.0));
    keep = { _mm512_mask_blend_pd (moves, all (1.0), _mm512_sub_pd (all (1.0), step.v)) };
    pull = { _mm512_maskz_mul_pd (moves, direction, step.v) };
}

//==============================================================================
// Both channels of four bands: lanes { band 0 L, band 0 R, ..., band 3 L, band 3 R }, with the
// pair operations the sample-by-sample passes use.
struct Wide4
{
    __m512d v;
};

inline Wide4 operator+ (Wide4 a, Wide4 b) noexcept
{
    return { _mm512_add_pd (a.v, b.v) };
}

inline Wide4 operator- (Wide4 a, Wide4 b) noexcept
{
    return { _mm512_sub_pd (a.v, b.v) };
}

inline Wide4 operator* (Wide4 a, Wide4 b) noexcept
{
    return { _mm512_mul_pd (a.v, b.v) };
}

inline Wide4 operator- (double a, Wide4 b) noexcept
{
    return { _mm512_sub_pd (all (a), b.v) };
}

inline Wide4 operator* (Wide4 a, double b) noexcept
{
    return { _mm512_mul_pd (a.v, all (b)) };
}

inline Wide4 operator* (double a, Wide4 b) noexcept
{
    return { _mm512_mul_pd (all (a), b.v) };
}

inline Wide4 mulAdd (Wide4 a, Wide4 b, Wide4 c) noexcept
{
    return { _mm512_fmadd_pd (a.v, b.v, c.v) };
}

inline Wide4 absPair (Wide4 a) noexcept
{
    return { _mm512_andnot_pd (all (-0.0), a.v) };
}

inline Wide4 cleanPair (Wide4 a) noexcept
{
    const auto finite = _mm512_cmp_pd_mask (_mm512_sub_pd (a.v, a.v), _mm512_setzero_pd(), _CMP_EQ_OQ);
    const auto cleaned = _mm512_maskz_mov_pd (finite, a.v);
    return { _mm512_min_pd (_mm512_max_pd (cleaned, all (-32.0)), all (32.0)) };
}

inline Wide4 flushPair (Wide4 a) noexcept
{
    // Keeps what is not below the flush level, NaN included, as the narrower forms do.
    const auto keep = _mm512_cmp_pd_mask (absPair (a).v, all (stateFlush), _CMP_NLT_UQ);
    return { _mm512_maskz_mov_pd (keep, a.v) };
}

inline Wide4 smallestMagnitude (Wide4 smallest, Wide4 a) noexcept
{
    return { _mm512_min_pd (absPair (a).v, smallest.v) };
}

inline bool anyBelowFlush (Wide4 a) noexcept
{
    return _mm512_cmp_pd_mask (a.v, all (stateFlush), _CMP_LT_OQ) != 0;
}

inline Wide4 clampPair (Wide4 a, double lo, double hi) noexcept
{
    return { _mm512_min_pd (_mm512_max_pd (a.v, all (lo)), all (hi)) };
}

inline Wide4 selectGreater (Wide4 a, Wide4 b, Wide4 ifTrue, Wide4 ifFalse) noexcept
{
    return { _mm512_mask_blend_pd (_mm512_cmp_pd_mask (a.v, b.v, _CMP_GT_OQ), ifFalse.v, ifTrue.v) };
}

inline Wide4 magnetStep (Wide4 magnet, Wide4 delta, Wide4 step) noexcept
{
    const auto zero = _mm512_setzero_pd();
    const auto finite = _mm512_cmp_pd_mask (_mm512_sub_pd (delta.v, delta.v), zero, _CMP_EQ_OQ);
    const auto moves = (__mmask8) (finite & _mm512_cmp_pd_mask (delta.v, zero, _CMP_NEQ_OQ));
    const auto direction = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (delta.v, zero, _CMP_GT_OQ), all (-1.0), all (1.0));
    const auto moved = _mm512_add_pd (magnet.v, _mm512_mul_pd (_mm512_sub_pd (direction, magnet.v), step.v));
    const auto limited = _mm512_min_pd (_mm512_max_pd (moved, all (-1.0)), all (1.0));
    return { _mm512_mask_blend_pd (moves, magnet.v, limited) };
}

template <>
struct Lanes<4>
{
    using V = Wide4;
    using States = __m256i;
    static States loadStates (const uint32_t* p) noexcept
    {
        return _mm256_load_si256 (reinterpret_cast<const __m256i*> (p));
    }
    static void storeStates (uint32_t* p, States s) noexcept
    {
        _mm256_store_si256 (reinterpret_cast<__m256i*> (p), s);
    }
    // All eight generators' xorshift32 steps, as xorshiftNoise takes two.
    static V noise (States& states) noexcept
    {
        auto s = states;
        s = _mm256_xor_si256 (s, _mm256_slli_epi32 (s, 13));
        s = _mm256_xor_si256 (s, _mm256_srli_epi32 (s, 17));
        s = _mm256_xor_si256 (s, _mm256_slli_epi32 (s, 5));
        states = s;
        const auto value = _mm512_add_pd (
            _mm512_cvtepi32_pd (_mm256_xor_si256 (s, _mm256_set1_epi32 ((int) 0x80000000u))), all (2147483648.0));
        return { _mm512_sub_pd (_mm512_mul_pd (value, all (4.656612874161595e-10)), all (1.0)) };
    }
    static V join (const Pair (&p)[4]) noexcept
    {
        auto v = _mm512_zextpd128_pd512 (p[0].v);
        v = _mm512_insertf64x2 (v, p[1].v, 1);
        v = _mm512_insertf64x2 (v, p[2].v, 2);
        return { _mm512_insertf64x2 (v, p[3].v, 3) };
    }
    static void split (V v, Pair (&p)[4]) noexcept
    {
        p[0] = { _mm512_castpd512_pd128 (v.v) };
        p[1] = { _mm512_castpd512_pd128 (_mm512_shuffle_f64x2 (v.v, v.v, 1)) };
        p[2] = { _mm512_castpd512_pd128 (_mm512_shuffle_f64x2 (v.v, v.v, 2)) };
        p[3] = { _mm512_castpd512_pd128 (_mm512_shuffle_f64x2 (v.v, v.v, 3)) };
    }
    // Each band's louder channel on both of its lanes (maxOf's choice where they are equal gives the
    // same value).
    static V louderOfEachBand (V magnitude) noexcept
    {
        return { _mm512_max_pd (magnitude.v, _mm512_permute_pd (magnitude.v, 0x55)) };
    }
};

// The recursions run a stretch without their flushes and again with them only when a state came
// near the flush level (see the kernel body).
constexpr bool deferredFlushes = true;
// Their state steps are also rearranged so that each waits on one fused multiply-add (same
// formulas, rounded differently).
constexpr bool shortChains = true;
// One band's recursions use the 256-bit registers too (CleanDenseVeskOneBandPasses.inl).
#define KESTRUM_CLEAN_DENSE_ONE_BAND_WIDE_PASSES 1

#include "CleanDenseVeskKernelBody.inl"
} // namespace

namespace kestrum
{
template <int characterType>
void CleanDenseVesk::characterKernelAvx512 (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                            double* outLeft, double* outRight, int numSamples) noexcept
{
    runKernel<characterType> (stage.state, stage.drive, stage.coefficients, stage.config, stage.textureActive, inLeft,
                              inRight, outLeft, outRight, numSamples, stage.scratch);
}

template <int characterType>
void CleanDenseVesk::characterKernelPairAvx512 (CleanDenseVesk& a, const KernelBuffers& ba, CleanDenseVesk& b,
                                                const KernelBuffers& bb, int numSamples) noexcept
{
    const KernelBand bands[2] { { &a.state, &a.drive, &a.coefficients, &a.config, a.textureActive, ba.inLeft,
                                  ba.inRight, ba.outLeft, ba.outRight, &a.scratch },
                                { &b.state, &b.drive, &b.coefficients, &b.config, b.textureActive, bb.inLeft,
                                  bb.inRight, bb.outLeft, bb.outRight, &b.scratch } };
    runKernelGroup<characterType, 2> (bands, numSamples);
}

template <int characterType>
void CleanDenseVesk::characterKernelQuadAvx512 (CleanDenseVesk* const* stages, const KernelBuffers* buffers,
                                                int numSamples) noexcept
{
    KernelBand bands[4];
    for (int b = 0; b < 4; ++b)
    {
        auto& s = *stages[b];
        const auto& io = buffers[b];
        bands[b] = { &s.state,  &s.drive,     &s.coefficients, &s.config,    s.textureActive,
                     io.inLeft, io.inRight,   io.outLeft,      io.outRight,  &s.scratch };
    }
    runKernelGroup<characterType, 4> (bands, numSamples);
}

template void CleanDenseVesk::characterKernelQuadAvx512<0> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
template void CleanDenseVesk::characterKernelQuadAvx512<1> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
template void CleanDenseVesk::characterKernelQuadAvx512<2> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
template void CleanDenseVesk::characterKernelQuadAvx512<3> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;

#define KESTRUM_CLEAN_DENSE_AVX512_KERNELS(c)                                                                          \
    template void CleanDenseVesk::characterKernelAvx512<c> (CleanDenseVesk&, const double*, const double*, double*,   \
                                                            double*, int) noexcept;                                   \
    template void CleanDenseVesk::characterKernelPairAvx512<c> (CleanDenseVesk&, const KernelBuffers&,                \
                                                                CleanDenseVesk&, const KernelBuffers&, int) noexcept;
KESTRUM_CLEAN_DENSE_AVX512_KERNELS (0)
KESTRUM_CLEAN_DENSE_AVX512_KERNELS (1)
KESTRUM_CLEAN_DENSE_AVX512_KERNELS (2)
KESTRUM_CLEAN_DENSE_AVX512_KERNELS (3)
#undef KESTRUM_CLEAN_DENSE_AVX512_KERNELS
} // namespace kestrum
