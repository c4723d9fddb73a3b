// The 256-bit Quad of the clean-dense kernels for processors with AVX2 and FMA (both channels of
// two consecutive samples), included by CleanDenseVeskKernelsAvx2.cpp after CleanDenseVeskAvx2Ops.inl.

// Both channels of two consecutive samples: lanes { i L, i R, i+1 L, i+1 R }.
struct Quad
{
    static constexpr int samples = 2;
    __m256d v;
};

inline Quad quadLoad (const double* p) noexcept
{
    return { _mm256_loadu_pd (p) };
}

inline void quadStore (double* p, Quad q) noexcept
{
    _mm256_storeu_pd (p, q.v);
}

inline Quad quadPairs (const double* p) noexcept
{
    return { _mm256_permute4x64_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p)), 0x50) };
}

inline Quad quadBroadcast (double x) noexcept
{
    return { _mm256_set1_pd (x) };
}

inline Quad operator+ (Quad a, Quad b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}

inline Quad operator- (Quad a, Quad b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}

inline Quad operator* (Quad a, Quad b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}

inline Quad operator/ (Quad a, Quad b) noexcept
{
    return { _mm256_div_pd (a.v, b.v) };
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
    return { _mm256_fmadd_pd (a.v, b.v, c.v) };
}

inline Quad quadSqrt (Quad a) noexcept
{
    return { _mm256_sqrt_pd (a.v) };
}

inline Quad quadAbs (Quad a) noexcept
{
    return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) };
}

inline Quad quadMin (Quad a, Quad b) noexcept
{
    return { _mm256_min_pd (a.v, b.v) };
}

inline Quad quadMax (Quad a, Quad b) noexcept
{
    return { _mm256_max_pd (a.v, b.v) };
}

// Close arguments evaluate the same quotient at their midpoint, which is exactly the curve there;
// a midpoint of exactly 0 gives exactly 0.
inline Quad quadSoftCurve (Quad bias, Quad offset, Quad scale, Quad present, Quad previous) noexcept
{
    const auto difference = quadAbs (present - previous).v;
    const auto close = _mm256_cmp_pd (difference, _mm256_set1_pd (1.0e-5), _CMP_LT_OQ);
    const auto mid = _mm256_mul_pd (_mm256_set1_pd (0.5), _mm256_add_pd (present.v, previous.v));
    const auto one = _mm256_set1_pd (1.0);
    const auto v1 = _mm256_add_pd (_mm256_blendv_pd (present.v, mid, close), bias.v);
    const auto v0 = _mm256_add_pd (_mm256_blendv_pd (previous.v, mid, close), bias.v);
    const auto root0 = _mm256_sqrt_pd (_mm256_fmadd_pd (v0, v0, one));
    const auto root1 = _mm256_sqrt_pd (_mm256_fmadd_pd (v1, v1, one));
    const auto quotient = _mm256_div_pd (_mm256_add_pd (v1, v0), _mm256_add_pd (root0, root1));
    const auto y = _mm256_mul_pd (scale.v, _mm256_sub_pd (quotient, offset.v));
    const auto zero = _mm256_and_pd (close, _mm256_cmp_pd (mid, _mm256_setzero_pd(), _CMP_EQ_OQ));
    return { _mm256_andnot_pd (zero, y) };
}

// The texture's gate of a level: 0 up to 1e-5, 1 from 1e-4, a smoothstep between.
inline Quad quadGate (Quad level) noexcept
{
    const auto u = _mm256_div_pd (_mm256_sub_pd (level.v, _mm256_set1_pd (1.0e-5)), _mm256_set1_pd (9.0e-5));
    const auto s = _mm256_mul_pd (_mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (3.0), _mm256_add_pd (u, u)), u), u);
    const auto full =
        _mm256_blendv_pd (s, _mm256_set1_pd (1.0), _mm256_cmp_pd (level.v, _mm256_set1_pd (1.0e-4), _CMP_GE_OQ));
    return { _mm256_andnot_pd (_mm256_cmp_pd (level.v, _mm256_set1_pd (1.0e-5), _CMP_LE_OQ), full) };
}

// 1 - exp (-a): 0 for a <= 0 (and NaN), 1 from 37.5 on. With a = n ln 2 + r, |r| <= ln 2 / 2 (ln 2
// split so that n ln 2 is exact), 1 - exp (-a) = (1 - 2^-n) - 2^-n (exp (-r) - 1), the last from
// its Taylor series to the 14th power, whose remainder lies below 1e-19.
inline Quad quadOneMinusExp (Quad a) noexcept
{
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    constexpr double inverseLn2 = 1.4426950408889634;
    constexpr double roundingMagic = 6755399441055744.0; // 2^52 + 2^51
    constexpr double saturation = 37.5;

    const auto zero = _mm256_setzero_pd();
    const auto limit = _mm256_set1_pd (saturation);
    const auto x = _mm256_min_pd (_mm256_max_pd (a.v, zero), limit);

    const auto n =
        _mm256_round_pd (_mm256_mul_pd (x, _mm256_set1_pd (inverseLn2)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const auto r = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (n, _mm256_set1_pd (ln2High))),
                                  _mm256_mul_pd (n, _mm256_set1_pd (ln2Low)));
    const auto z = _mm256_sub_pd (zero, r);

    // exp (z) - 1 = z (1 + z / 2! + z^2 / 3! + ... + z^13 / 14!)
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
    auto p = _mm256_set1_pd (inverseFactorials[0]);
    for (int k = 1; k < 14; ++k)
        p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (inverseFactorials[k]));
    p = _mm256_mul_pd (p, z);

    // 2^-n from its exponent bits; n lies within 0..55.
    const auto magic = _mm256_set1_pd (roundingMagic);
    const auto integer = _mm256_sub_epi64 (_mm256_castpd_si256 (_mm256_add_pd (n, magic)), _mm256_castpd_si256 (magic));
    const auto power =
        _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_sub_epi64 (_mm256_set1_epi64x (1023), integer), 52));

    auto y = _mm256_fnmadd_pd (power, p, _mm256_sub_pd (_mm256_set1_pd (1.0), power));
    y = _mm256_blendv_pd (y, _mm256_set1_pd (1.0), _mm256_cmp_pd (a.v, limit, _CMP_GE_OQ));
    return { _mm256_and_pd (y, _mm256_cmp_pd (a.v, zero, _CMP_GT_OQ)) };
}

// The Warm Tape magnet's step as the share it keeps and the pull towards the direction of its
// driven input's change: m' = keep m + pull, with keep 1 and pull 0 where the change is 0 or not
// finite (the magnet stays), else keep 1 - step and pull +-step.
inline void quadMagnetPull (Quad delta, Quad step, Quad& keep, Quad& pull) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto finite = _mm256_cmp_pd (_mm256_sub_pd (delta.v, delta.v), zero, _CMP_EQ_OQ);
    const auto moves = _mm256_and_pd (finite, _mm256_cmp_pd (delta.v, zero, _CMP_NEQ_OQ));
    const auto direction =
        _mm256_blendv_pd (_mm256_set1_pd (-1.0), _mm256_set1_pd (1.0), _mm256_cmp_pd (delta.v, zero, _CMP_GT_OQ));
    keep = { _mm256_blendv_pd (_mm256_set1_pd (1.0), _mm256_sub_pd (_mm256_set1_pd (1.0), step.v), moves) };
    pull = { _mm256_and_pd (moves, _mm256_mul_pd (direction, step.v)) };
}
