// The vector operations of the clean-dense kernels for processors with AVX2 and FMA, shared by
// CleanDenseVeskKernelsAvx2.cpp and CleanDenseVeskKernelsAvx512.cpp, each of which includes it in
// its own anonymous namespace after CleanDenseVeskShaping.inl: Pair (one band's two channels),
// Wide (two bands) and Lanes<2>, as the kernel body expects them (see CleanDenseVeskKernelBody.inl).
// The Quad of each build comes from its own file.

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

// The smallest magnitude a state took over a stretch run without flushes (vminpd keeps the first
// operand's smaller value, the running one when the state is not a number), and whether any lane
// fell below the flush level: then the stretch runs again from its start with every flush.
inline Pair smallestMagnitude (Pair smallest, Pair a) noexcept
{
    return { _mm_min_pd (absPair (a).v, smallest.v) };
}

inline bool anyBelowFlush (Pair a) noexcept
{
    return _mm_movemask_pd (_mm_cmp_pd (a.v, _mm_set1_pd (stateFlush), _CMP_LT_OQ)) != 0;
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

inline Wide smallestMagnitude (Wide smallest, Wide a) noexcept
{
    return { _mm256_min_pd (absPair (a).v, smallest.v) };
}

inline bool anyBelowFlush (Wide a) noexcept
{
    return _mm256_movemask_pd (_mm256_cmp_pd (a.v, _mm256_set1_pd (stateFlush), _CMP_LT_OQ)) != 0;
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
