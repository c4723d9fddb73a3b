// The clean-dense kernel of four bands side by side for processors with AVX-512 (F, DQ, VL): the
// kernel body with both channels of each of four bands in one 512-bit register. This file is
// compiled with -mavx2 -mfma -mavx512f -mavx512dq -mavx512vl; everything it defines besides the
// AVX-512 kernels has internal linkage, so none of its code can replace a plain or AVX2 function
// at link time.

#include "CleanDenseVesk.h"

#include <immintrin.h>
#include <math.h>
#include <type_traits>

// GCC 12's AVX-512 intrinsics fill their unused pass-through operands from a self-initialised
// "undefined" value, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace
{
#include "CleanDenseVeskShaping.inl"

#include "CleanDenseVeskAvx2Ops.inl"

//==============================================================================
// Both channels of four bands: lanes { band 0 L, band 0 R, ..., band 3 L, band 3 R }, with the
// pair operations the sample-by-sample passes use.
struct Wide4
{
    __m512d v;
};

inline __m512d all (double x) noexcept
{
    return _mm512_set1_pd (x);
}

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
};

#include "CleanDenseVeskKernelBody.inl"
} // namespace

namespace kestrum
{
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
                     io.inLeft, io.inRight,   io.outLeft,      io.outRight,  nullptr };
    }
    runKernelGroup<characterType, 4> (bands, numSamples);
}

template void CleanDenseVesk::characterKernelQuadAvx512<0> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
template void CleanDenseVesk::characterKernelQuadAvx512<1> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
template void CleanDenseVesk::characterKernelQuadAvx512<2> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
template void CleanDenseVesk::characterKernelQuadAvx512<3> (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
} // namespace kestrum
