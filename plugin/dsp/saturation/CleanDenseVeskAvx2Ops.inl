// The vector operations of the clean-dense kernels for processors with AVX2 and FMA, shared by
// CleanDenseVeskKernelsAvx2.cpp and CleanDenseVeskKernelsAvx512.cpp, each of which includes it in
// its own anonymous namespace after CleanDenseVeskShaping.inl: Pair (one band's two channels),
// Quad (two samples of both channels), Wide (two bands) and Lanes<2>, as the kernel body expects
// them (see CleanDenseVeskKernelBody.inl).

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

inline Pair loadInterleaved (const double* p) noexcept
{
    return { _mm_loadu_pd (p) };
}

inline void storeInterleaved (double* p, Pair x) noexcept
{
    _mm_storeu_pd (p, x.v);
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

inline Pair absPair (Pair a) noexcept
{
    return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) };
}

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

// The Warm Tape magnet of each channel moves towards the direction of its driven input's change;
// a change that is 0 or not finite leaves it.
inline Pair magnetStep (Pair magnet, Pair delta, Pair step) noexcept
{
    const auto finite = _mm_cmp_pd (_mm_sub_pd (delta.v, delta.v), _mm_setzero_pd(), _CMP_EQ_OQ);
    const auto moves = _mm_and_pd (finite, _mm_cmp_pd (delta.v, _mm_setzero_pd(), _CMP_NEQ_OQ));
    const auto direction =
        _mm_blendv_pd (_mm_set1_pd (-1.0), _mm_set1_pd (1.0), _mm_cmp_pd (delta.v, _mm_setzero_pd(), _CMP_GT_OQ));
    const auto moved = _mm_add_pd (magnet.v, _mm_mul_pd (_mm_sub_pd (direction, magnet.v), step.v));
    const auto limited = _mm_min_pd (_mm_max_pd (moved, _mm_set1_pd (-1.0)), _mm_set1_pd (1.0));
    return { _mm_blendv_pd (magnet.v, limited, moves) };
}

// a > b ? ifTrue : ifFalse without a branch: the level rises and falls with the signal.
inline double pickGreater (double a, double b, double ifTrue, double ifFalse) noexcept
{
    const auto mask = _mm_cmp_pd (_mm_set1_pd (a), _mm_set1_pd (b), _CMP_GT_OQ);
    return _mm_cvtsd_f64 (_mm_blendv_pd (_mm_set1_pd (ifFalse), _mm_set1_pd (ifTrue), mask));
}

// Either channel whose value and level both lie below the limit (its generator meets silence).
inline bool bothBelow (Pair x, Pair level, double limit) noexcept
{
    const auto l = _mm_set1_pd (limit);
    const auto below = _mm_and_pd (_mm_cmp_pd (absPair (x).v, l, _CMP_LT_OQ), _mm_cmp_pd (level.v, l, _CMP_LT_OQ));
    return _mm_movemask_pd (below) != 0;
}

// Both generators' xorshift32 step (shifts 13, 17, 5) on two 32-bit lanes, scaled to -1..1.
inline Pair xorshiftNoise (__m128i& states) noexcept
{
    auto s = states;
    s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 13));
    s = _mm_xor_si128 (s, _mm_srli_epi32 (s, 17));
    s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 5));
    states = s;
    const auto value = _mm_add_pd (_mm_cvtepi32_pd (_mm_xor_si128 (s, _mm_set1_epi32 ((int) 0x80000000u))),
                                   _mm_set1_pd (2147483648.0)); // exactly the unsigned states
    return { _mm_sub_pd (_mm_mul_pd (value, _mm_set1_pd (4.656612874161595e-10)), _mm_set1_pd (1.0)) };
}

//==============================================================================
// Both channels of two consecutive samples: lanes { i L, i R, i+1 L, i+1 R }.
struct Quad
{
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

//==============================================================================
// Both channels of two bands: lanes { band 0 L, band 0 R, band 1 L, band 1 R }, with the pair
// operations the input and output passes use, so that two bands' recursions run in one register.
struct Wide
{
    __m256d v;
};

inline Wide operator+ (Wide a, Wide b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}

inline Wide operator- (Wide a, Wide b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}

inline Wide operator* (Wide a, Wide b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}

inline Wide operator- (double a, Wide b) noexcept
{
    return { _mm256_sub_pd (_mm256_set1_pd (a), b.v) };
}

inline Wide mulAdd (Wide a, Wide b, Wide c) noexcept
{
    return { _mm256_fmadd_pd (a.v, b.v, c.v) };
}

inline Wide absPair (Wide a) noexcept
{
    return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) };
}

inline Wide cleanPair (Wide a) noexcept
{
    const auto finite = _mm256_cmp_pd (_mm256_sub_pd (a.v, a.v), _mm256_setzero_pd(), _CMP_EQ_OQ);
    const auto cleaned = _mm256_and_pd (a.v, finite);
    return { _mm256_min_pd (_mm256_max_pd (cleaned, _mm256_set1_pd (-32.0)), _mm256_set1_pd (32.0)) };
}

inline Wide flushPair (Wide a) noexcept
{
    const auto tiny = _mm256_cmp_pd (absPair (a).v, _mm256_set1_pd (stateFlush), _CMP_LT_OQ);
    return { _mm256_andnot_pd (tiny, a.v) };
}

inline Wide clampPair (Wide a, double lo, double hi) noexcept
{
    return { _mm256_min_pd (_mm256_max_pd (a.v, _mm256_set1_pd (lo)), _mm256_set1_pd (hi)) };
}

inline Wide selectGreater (Wide a, Wide b, Wide ifTrue, Wide ifFalse) noexcept
{
    return { _mm256_blendv_pd (ifFalse.v, ifTrue.v, _mm256_cmp_pd (a.v, b.v, _CMP_GT_OQ)) };
}

inline Wide operator* (Wide a, double b) noexcept
{
    return { _mm256_mul_pd (a.v, _mm256_set1_pd (b)) };
}

inline Wide operator* (double a, Wide b) noexcept
{
    return { _mm256_mul_pd (_mm256_set1_pd (a), b.v) };
}

inline Wide magnetStep (Wide magnet, Wide delta, Wide step) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto finite = _mm256_cmp_pd (_mm256_sub_pd (delta.v, delta.v), zero, _CMP_EQ_OQ);
    const auto moves = _mm256_and_pd (finite, _mm256_cmp_pd (delta.v, zero, _CMP_NEQ_OQ));
    const auto direction =
        _mm256_blendv_pd (_mm256_set1_pd (-1.0), _mm256_set1_pd (1.0), _mm256_cmp_pd (delta.v, zero, _CMP_GT_OQ));
    const auto moved = _mm256_add_pd (magnet.v, _mm256_mul_pd (_mm256_sub_pd (direction, magnet.v), step.v));
    const auto limited = _mm256_min_pd (_mm256_max_pd (moved, _mm256_set1_pd (-1.0)), _mm256_set1_pd (1.0));
    return { _mm256_blendv_pd (magnet.v, limited, moves) };
}

template <size_t W>
struct Lanes;

template <>
struct Lanes<2>
{
    using V = Wide;
    using States = __m128i;
    static States loadStates (const uint32_t* p) noexcept
    {
        return _mm_load_si128 (reinterpret_cast<const __m128i*> (p));
    }
    static void storeStates (uint32_t* p, States s) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), s); }
    // All four generators' xorshift32 steps, as xorshiftNoise takes two.
    static V noise (States& states) noexcept
    {
        auto s = states;
        s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 13));
        s = _mm_xor_si128 (s, _mm_srli_epi32 (s, 17));
        s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 5));
        states = s;
        const auto value = _mm256_add_pd (_mm256_cvtepi32_pd (_mm_xor_si128 (s, _mm_set1_epi32 ((int) 0x80000000u))),
                                          _mm256_set1_pd (2147483648.0));
        return { _mm256_sub_pd (_mm256_mul_pd (value, _mm256_set1_pd (4.656612874161595e-10)), _mm256_set1_pd (1.0)) };
    }
    static V join (const Pair (&p)[2]) noexcept
    {
        return { _mm256_insertf128_pd (_mm256_castpd128_pd256 (p[0].v), p[1].v, 1) };
    }
    static void split (V v, Pair (&p)[2]) noexcept
    {
        p[0] = { _mm256_castpd256_pd128 (v.v) };
        p[1] = { _mm256_extractf128_pd (v.v, 1) };
    }
};
