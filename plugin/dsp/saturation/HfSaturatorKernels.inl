// The body of the high-frequency stage's single-character kernels, compiled once per instruction
// set. HfSaturatorKernels.cpp, HfSaturatorKernelsAvx2.cpp and ...Avx512.cpp include it inside an anonymous
// namespace of their own, after <cmath>, <immintrin.h> and SampleGuards.h, so every function here
// has internal linkage in each build: nothing compiled for AVX2 can stand in for the plain code at
// link time. The two channels run as one two-lane vector; the AVX2 build evaluates both curves of
// both channels in one four-lane vector. Only intrinsics and C library maths (sqrt, pow) are called.

constexpr double kernelFlush = 1.0e-28;
constexpr double kernelDcFlush = 1.0e-26;
constexpr double kernelTwoPi = 6.283185307179586;
constexpr double inputLimit = sampleguards::saturationInputMagnitude;
constexpr double outputLimit = sampleguards::saturationAddedMagnitude;

//==============================================================================
// One value per channel (or per branch of Warm Tube's side signal).
struct Pair
{
    __m128d v;
};

Pair operator+ (Pair a, Pair b) noexcept
{
    return { _mm_add_pd (a.v, b.v) };
}
Pair operator- (Pair a, Pair b) noexcept
{
    return { _mm_sub_pd (a.v, b.v) };
}
Pair operator* (Pair a, Pair b) noexcept
{
    return { _mm_mul_pd (a.v, b.v) };
}
Pair operator/ (Pair a, Pair b) noexcept
{
    return { _mm_div_pd (a.v, b.v) };
}

Pair splat (double x) noexcept
{
    return { _mm_set1_pd (x) };
}
Pair pairOf (double first, double second) noexcept
{
    return { _mm_setr_pd (first, second) };
}
Pair load (const double (&values)[2]) noexcept
{
    return { _mm_loadu_pd (values) };
}
void store (double (&values)[2], Pair p) noexcept
{
    _mm_storeu_pd (values, p.v);
}
double first (Pair p) noexcept
{
    return _mm_cvtsd_f64 (p.v);
}
double second (Pair p) noexcept
{
    return _mm_cvtsd_f64 (_mm_unpackhi_pd (p.v, p.v));
}

Pair absPair (Pair p) noexcept
{
    return { _mm_andnot_pd (_mm_set1_pd (-0.0), p.v) };
}
Pair sqrtPair (Pair p) noexcept
{
    return { _mm_sqrt_pd (p.v) };
}

// The second operand wins when the first is NaN, so a NaN takes the bound.
Pair maxPair (Pair a, Pair b) noexcept
{
    return { _mm_max_pd (a.v, b.v) };
}
Pair minPair (Pair a, Pair b) noexcept
{
    return { _mm_min_pd (a.v, b.v) };
}
Pair clampPair (Pair x, double lo, double hi) noexcept
{
    return minPair (maxPair (x, splat (lo)), splat (hi));
}

Pair select (__m128d mask, Pair whenSet, Pair otherwise) noexcept
{
    return { _mm_or_pd (_mm_and_pd (mask, whenSet.v), _mm_andnot_pd (mask, otherwise.v)) };
}

Pair flushPair (Pair p, double threshold) noexcept
{
    return { _mm_andnot_pd (_mm_cmplt_pd (absPair (p).v, _mm_set1_pd (threshold)), p.v) };
}

// Lanes that are not finite become 0.
Pair finiteOrZero (Pair p) noexcept
{
    return { _mm_and_pd (_mm_cmpeq_pd (_mm_sub_pd (p.v, p.v), _mm_setzero_pd()), p.v) };
}

Pair smoothstepPair (Pair u) noexcept
{
    return (splat (3.0) - splat (2.0) * u) * u * u;
}

//==============================================================================
// The antialiased curve on both channels: the difference quotient of the curve's antiderivative
// between the previous and the present argument, without the cancelling subtraction; arguments
// closer than 1e-5 take the curve at their midpoint (0 at a midpoint of 0).
#if !(defined(__AVX2__) && defined(__FMA__))
inline Pair curvePair (Pair u1, Pair u0, Pair bias, Pair offset, Pair scale) noexcept
{
    const auto one = splat (1.0);
    const auto a0 = u0 + bias, a1 = u1 + bias;
    auto curved = scale * ((a1 + a0) / (sqrtPair (a0 * a0 + one) + sqrtPair (a1 * a1 + one)) - offset);

    const auto nearMask = _mm_cmplt_pd (absPair (u1 - u0).v, _mm_set1_pd (1.0e-5));
    if (_mm_movemask_pd (nearMask) != 0)
    {
        const auto mid = (u1 + u0) * splat (0.5);
        const auto am = mid + bias;
        auto atMid = scale * (am / sqrtPair (am * am + one) - offset);
        atMid.v = _mm_andnot_pd (_mm_cmpeq_pd (mid.v, _mm_setzero_pd()), atMid.v);
        curved = select (nearMask, atMid, curved);
    }
    return curved;
}

#endif

//==============================================================================
// Both channels of two consecutive samples: lanes { i L, i R, i+1 L, i+1 R }, and the curves over
// them, for the kernels' paired pass.
#if defined(__AVX2__) && defined(__FMA__)
struct Quad
{
    __m256d v;
};

Quad operator+ (Quad a, Quad b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}
Quad operator- (Quad a, Quad b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}
Quad operator* (Quad a, Quad b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}
Quad operator/ (Quad a, Quad b) noexcept
{
    return { _mm256_div_pd (a.v, b.v) };
}
Quad splatQuad (double x) noexcept
{
    return { _mm256_set1_pd (x) };
}
Quad loadQuad (const double* p) noexcept
{
    return { _mm256_loadu_pd (p) };
}
void storeQuad (double* p, Quad q) noexcept
{
    _mm256_storeu_pd (p, q.v);
}

inline Quad curveQuad (Quad u1, Quad u0, const BiasCurve& curve) noexcept
{
    const auto one = _mm256_set1_pd (1.0);
    const auto bias = _mm256_set1_pd (curve.bias);
    const auto a0 = _mm256_add_pd (u0.v, bias);
    const auto a1 = _mm256_add_pd (u1.v, bias);
    const auto r0 = _mm256_sqrt_pd (_mm256_fmadd_pd (a0, a0, one));
    const auto r1 = _mm256_sqrt_pd (_mm256_fmadd_pd (a1, a1, one));
    const auto quotient = _mm256_div_pd (_mm256_add_pd (a1, a0), _mm256_add_pd (r0, r1));
    const auto scale = _mm256_set1_pd (curve.scale), offset = _mm256_set1_pd (curve.offset);
    auto curved = _mm256_mul_pd (scale, _mm256_sub_pd (quotient, offset));

    const auto distance = _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_sub_pd (u1.v, u0.v));
    const auto nearMask = _mm256_cmp_pd (distance, _mm256_set1_pd (1.0e-5), _CMP_LT_OQ);
    if (_mm256_movemask_pd (nearMask) != 0)
    {
        const auto mid = _mm256_mul_pd (_mm256_add_pd (u1.v, u0.v), _mm256_set1_pd (0.5));
        const auto am = _mm256_add_pd (mid, bias);
        const auto root = _mm256_sqrt_pd (_mm256_fmadd_pd (am, am, one));
        auto atMid = _mm256_mul_pd (scale, _mm256_sub_pd (_mm256_div_pd (am, root), offset));
        atMid = _mm256_andnot_pd (_mm256_cmp_pd (mid, _mm256_setzero_pd(), _CMP_EQ_OQ), atMid);
        curved = _mm256_blendv_pd (curved, atMid, nearMask);
    }
    return { curved };
}
#else
struct Quad
{
    Pair a, b;
};

Quad operator+ (Quad x, Quad y) noexcept
{
    return { x.a + y.a, x.b + y.b };
}
Quad operator- (Quad x, Quad y) noexcept
{
    return { x.a - y.a, x.b - y.b };
}
Quad operator* (Quad x, Quad y) noexcept
{
    return { x.a * y.a, x.b * y.b };
}
Quad operator/ (Quad x, Quad y) noexcept
{
    return { x.a / y.a, x.b / y.b };
}
Quad splatQuad (double x) noexcept
{
    return { splat (x), splat (x) };
}
Quad loadQuad (const double* p) noexcept
{
    return { { _mm_loadu_pd (p) }, { _mm_loadu_pd (p + 2) } };
}
void storeQuad (double* p, Quad q) noexcept
{
    _mm_storeu_pd (p, q.a.v);
    _mm_storeu_pd (p + 2, q.b.v);
}

inline Quad curveQuad (Quad u1, Quad u0, const BiasCurve& curve) noexcept
{
    const auto bias = splat (curve.bias), offset = splat (curve.offset), scale = splat (curve.scale);
    return { curvePair (u1.a, u0.a, bias, offset, scale), curvePair (u1.b, u0.b, bias, offset, scale) };
}
#endif

#if defined(__AVX512F__) && defined(__AVX512DQ__)
// Both channels of four consecutive samples, lanes { i L, i R, ..., i+3 L, i+3 R }: the AVX-512
// build's curves, each lane what curveQuad gives for it.
struct Oct
{
    __m512d v;
};

Oct operator+ (Oct a, Oct b) noexcept
{
    return { _mm512_add_pd (a.v, b.v) };
}
Oct operator- (Oct a, Oct b) noexcept
{
    return { _mm512_sub_pd (a.v, b.v) };
}
Oct operator* (Oct a, Oct b) noexcept
{
    return { _mm512_mul_pd (a.v, b.v) };
}
Oct operator/ (Oct a, Oct b) noexcept
{
    return { _mm512_div_pd (a.v, b.v) };
}
Oct splatOct (double x) noexcept
{
    return { _mm512_set1_pd (x) };
}
Oct loadOct (const double* p) noexcept
{
    return { _mm512_loadu_pd (p) };
}
void storeOct (double* p, Oct q) noexcept
{
    _mm512_storeu_pd (p, q.v);
}

inline Oct curveOct (Oct u1, Oct u0, const BiasCurve& curve) noexcept
{
    const auto one = _mm512_set1_pd (1.0);
    const auto bias = _mm512_set1_pd (curve.bias);
    const auto a0 = _mm512_add_pd (u0.v, bias);
    const auto a1 = _mm512_add_pd (u1.v, bias);
    const auto r0 = _mm512_sqrt_pd (_mm512_fmadd_pd (a0, a0, one));
    const auto r1 = _mm512_sqrt_pd (_mm512_fmadd_pd (a1, a1, one));
    const auto quotient = _mm512_div_pd (_mm512_add_pd (a1, a0), _mm512_add_pd (r0, r1));
    const auto scale = _mm512_set1_pd (curve.scale), offset = _mm512_set1_pd (curve.offset);
    auto curved = _mm512_mul_pd (scale, _mm512_sub_pd (quotient, offset));

    const auto distance = _mm512_andnot_pd (_mm512_set1_pd (-0.0), _mm512_sub_pd (u1.v, u0.v));
    const auto nearMask = _mm512_cmp_pd_mask (distance, _mm512_set1_pd (1.0e-5), _CMP_LT_OQ);
    if (nearMask != 0)
    {
        const auto mid = _mm512_mul_pd (_mm512_add_pd (u1.v, u0.v), _mm512_set1_pd (0.5));
        const auto am = _mm512_add_pd (mid, bias);
        const auto root = _mm512_sqrt_pd (_mm512_fmadd_pd (am, am, one));
        auto atMid = _mm512_mul_pd (scale, _mm512_sub_pd (_mm512_div_pd (am, root), offset));
        atMid = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (mid, _mm512_setzero_pd(), _CMP_NEQ_UQ), atMid);
        curved = _mm512_mask_blend_pd (nearMask, curved, atMid);
    }
    return { curved };
}
#endif

inline void evaluateCurveQuads (const BiasCurve& lowCurve, const BiasCurve& highCurve, Quad lowPresent,
                                Quad lowPrevious, Quad highPresent, Quad highPrevious, Quad& low, Quad& high) noexcept
{
    low = curveQuad (lowPresent, lowPrevious, lowCurve);
    high = curveQuad (highPresent, highPrevious, highCurve);
}

//==============================================================================
// The low and the high part of both channels: lanes { low L, low R, high L, high R }.
#if defined(__AVX2__) && defined(__FMA__)
struct Both
{
    __m256d v;
};

Both bothOf (Pair low, Pair high) noexcept
{
    return { _mm256_set_m128d (high.v, low.v) };
}
Pair lowOf (Both b) noexcept
{
    return { _mm256_castpd256_pd128 (b.v) };
}
Pair highOf (Both b) noexcept
{
    return { _mm256_extractf128_pd (b.v, 1) };
}
Both splatBoth (double x) noexcept
{
    return { _mm256_set1_pd (x) };
}
Both operator+ (Both a, Both b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}
Both operator- (Both a, Both b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}
Both operator* (Both a, Both b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}
Both absBoth (Both a) noexcept
{
    return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) };
}
Both sqrtBoth (Both a) noexcept
{
    return { _mm256_sqrt_pd (a.v) };
}
Both flushBoth (Both a) noexcept
{
    return { _mm256_andnot_pd (_mm256_cmp_pd (absBoth (a).v, _mm256_set1_pd (kernelFlush), _CMP_LT_OQ), a.v) };
}
// a < b ? ifLess : otherwise, lane by lane.
Both selectBothLess (Both a, Both b, Both ifLess, Both otherwise) noexcept
{
    return { _mm256_blendv_pd (otherwise.v, ifLess.v, _mm256_cmp_pd (a.v, b.v, _CMP_LT_OQ)) };
}
#else
struct Both
{
    Pair low, high;
};

Both bothOf (Pair low, Pair high) noexcept
{
    return { low, high };
}
Pair lowOf (Both b) noexcept
{
    return b.low;
}
Pair highOf (Both b) noexcept
{
    return b.high;
}
Both splatBoth (double x) noexcept
{
    return { splat (x), splat (x) };
}
Both operator+ (Both a, Both b) noexcept
{
    return { a.low + b.low, a.high + b.high };
}
Both operator- (Both a, Both b) noexcept
{
    return { a.low - b.low, a.high - b.high };
}
Both operator* (Both a, Both b) noexcept
{
    return { a.low * b.low, a.high * b.high };
}
Both absBoth (Both a) noexcept
{
    return { absPair (a.low), absPair (a.high) };
}
Both sqrtBoth (Both a) noexcept
{
    return { sqrtPair (a.low), sqrtPair (a.high) };
}
Both flushBoth (Both a) noexcept
{
    return { flushPair (a.low, kernelFlush), flushPair (a.high, kernelFlush) };
}
Both selectBothLess (Both a, Both b, Both ifLess, Both otherwise) noexcept
{
    return { select (_mm_cmplt_pd (a.low.v, b.low.v), ifLess.low, otherwise.low),
             select (_mm_cmplt_pd (a.high.v, b.high.v), ifLess.high, otherwise.high) };
}
#endif

// One pair at index i of an array of interleaved pairs.
Pair loadAt (const double* values, int i) noexcept
{
    return { _mm_loadu_pd (values + 2 * i) };
}
void storeAt (double* values, int i, Pair p) noexcept
{
    _mm_storeu_pd (values + 2 * i, p.v);
}

// What the kernels keep per sample between their passes, with room for one sample of padding.
constexpr int hfRunLength = 64;

struct HfKernelRun
{
    static constexpr int capacity = 2 * (hfRunLength + 2);

    alignas (32) double low[capacity]; // [2 (i + 1)]: the low part; [0]: the one before
    alignas (32) double high[capacity];
    alignas (32) double lowDrive[capacity], highDrive[capacity];
    alignas (32) double lowMakeup[capacity], highMakeup[capacity];
    alignas (32) double diffLow[capacity], diffHigh[capacity];
    alignas (32) double lift[capacity];
    double transientGain[hfRunLength], hfTransient[hfRunLength];
    bool tick[hfRunLength], update[hfRunLength];

    // At the control ticks: the envelopes and the input's mean square, then the targets.
    alignas (32) double tickFast[capacity], tickSlow[capacity], tickInput[capacity], tickLift[capacity];
    double tickTransient[hfRunLength], tickHfTransient[hfRunLength];

    // At the makeup updates: the level estimates of the low and high parts, then the targets.
    alignas (32) double updateLowLevel[capacity], updateHighLevel[capacity];
    int ticks = 0, updates = 0; // of the run
};

bool isFiniteScalar (double x) noexcept
{
    return x - x == 0.0;
}
double minScalar (double a, double b) noexcept
{
    return b < a ? b : a;
}
double maxScalar (double a, double b) noexcept
{
    return a < b ? b : a;
}
double clampScalar (double x, double lo, double hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}
double smoothstepScalar (double u) noexcept
{
    return (3.0 - 2.0 * u) * u * u;
}

//==============================================================================
// The per-character constants of the kernels.
template <int characterType>
struct KernelTraits;

template <>
struct KernelTraits<0> // Warm Tape
{
    static constexpr double gain = 4.1, base = 0.65, ratio = 0.72, inverseRatio = 1.3888888888888888;
    // The drive factor from the transient gain g: driveFactorBase + driveFactorSlope * g.
    static constexpr double driveFactorBase = 0.0, driveFactorSlope = 1.0;
    static double lowMix (double amount, double) noexcept { return 0.55 + 0.25 * amount; }
    static double highMix (double amount, double) noexcept { return 0.45 + 0.25 * amount; }
};

template <>
struct KernelTraits<1> // Warm Tube
{
    static constexpr double gain = 3.8, base = 0.6, ratio = 0.75, inverseRatio = 1.3333333333333333;
    static constexpr double driveFactorBase = 0.0, driveFactorSlope = 1.0;
    static double lowMix (double amount, double over) noexcept { return 0.35 + 0.3 * amount + 0.1 * over; }
    static double highMix (double amount, double over) noexcept { return 0.3 + 0.25 * amount + 0.1 * over; }
};

template <>
struct KernelTraits<2> // Clean Dense: half of the transient reduction reaches the drive
{
    static constexpr double gain = 2.8, base = 0.45, ratio = 0.65, inverseRatio = 1.5384615384615383;
    static constexpr double driveFactorBase = 0.5, driveFactorSlope = 0.5;
    static double lowMix (double amount, double) noexcept { return 0.25 + 0.2 * amount; }
    static double highMix (double amount, double) noexcept { return 0.2 + 0.2 * amount; }
};

template <>
struct KernelTraits<3> // Bulk: 35 % of the transient reduction reaches the drive
{
    static constexpr double gain = 6.8, base = 0.95, ratio = 0.62, inverseRatio = 1.6129032258064517;
    static constexpr double driveFactorBase = 0.65, driveFactorSlope = 0.35;
    static double lowMix (double amount, double) noexcept { return 0.5 + 0.25 * amount; }
    static double highMix (double amount, double) noexcept { return 0.5 + 0.25 * amount; }
};

#if !(defined(__AVX2__) && defined(__FMA__))
// The inverse of a curve's gain at amplitude q, from its table row, limited to 1..6.
double kernelMakeup (double q, const double* table) noexcept
{
    if (!(q > 0.0) || !isFiniteScalar (q))
        return 1.0;
    const double u = 128.0 * q / (q + 1.0);
    int i = (int) u;
    if (i > 127)
        i = 127;
    const double value = std::sqrt (q * q + 1.0) * (table[i] + (table[i + 1] - table[i]) * (u - i));
    if (!isFiniteScalar (value))
        return 1.0;
    return clampScalar (value, 1.0, 6.0);
}

// Drive lift for quiet material, from a channel's level (sqrt of twice its mean square).
double liftFor (double level) noexcept
{
    double boost = 0.0;
    if (level < 0.2)
    {
        double p = std::pow (0.2 / maxScalar (level, 0.02), 0.45);
        if (!isFiniteScalar (p))
            p = 1.0;
        boost = minScalar (maxScalar (p, 1.0), 2.2) - 1.0;
    }
    double fade = (level - 0.004) / 0.016;
    if (!isFiniteScalar (fade))
        fade = 0.0;
    return 1.0 + boost * smoothstepScalar (clampScalar (fade, 0.0, 1.0));
}
#endif

//==============================================================================
// The tick's level controls for both channels: the lift targets from the channels' levels and the
// four makeup targets (low left, low right, high left, high right).
#if defined(__AVX2__) && defined(__FMA__)
// The lift's maths on two lanes (__m128d: both channels of one tick) or four (__m256d: two ticks),
// the same operations lane by lane.
template <int lanes>
struct LiftLanes;

template <>
struct LiftLanes<2>
{
    using R = __m128d;
    using I = __m128i;
    static __m128d set (double x) noexcept { return _mm_set1_pd (x); }
    static __m128d zero() noexcept { return _mm_setzero_pd(); }
    static __m128d add (__m128d a, __m128d b) noexcept { return _mm_add_pd (a, b); }
    static __m128d sub (__m128d a, __m128d b) noexcept { return _mm_sub_pd (a, b); }
    static __m128d mul (__m128d a, __m128d b) noexcept { return _mm_mul_pd (a, b); }
    static __m128d div (__m128d a, __m128d b) noexcept { return _mm_div_pd (a, b); }
    static __m128d fmadd (__m128d a, __m128d b, __m128d c) noexcept { return _mm_fmadd_pd (a, b, c); }
    static __m128d max (__m128d a, __m128d b) noexcept { return _mm_max_pd (a, b); }
    static __m128d min (__m128d a, __m128d b) noexcept { return _mm_min_pd (a, b); }
    static __m128d andOf (__m128d a, __m128d b) noexcept { return _mm_and_pd (a, b); }
    static __m128d less (__m128d a, __m128d b) noexcept { return _mm_cmp_pd (a, b, _CMP_LT_OQ); }
    static __m128d greater (__m128d a, __m128d b) noexcept { return _mm_cmp_pd (a, b, _CMP_GT_OQ); }
    static __m128d equal (__m128d a, __m128d b) noexcept { return _mm_cmp_pd (a, b, _CMP_EQ_OQ); }
    static __m128d blend (__m128d a, __m128d b, __m128d mask) noexcept { return _mm_blendv_pd (a, b, mask); }
    static __m128d round (__m128d a) noexcept { return _mm_round_pd (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static bool none (__m128d mask) noexcept { return _mm_movemask_pd (mask) == 0; }
    static I bits (__m128d a) noexcept { return _mm_castpd_si128 (a); }
    static __m128d real (I a) noexcept { return _mm_castsi128_pd (a); }
    static I set64 (long long x) noexcept { return _mm_set1_epi64x (x); }
    static I and64 (I a, I b) noexcept { return _mm_and_si128 (a, b); }
    static I or64 (I a, I b) noexcept { return _mm_or_si128 (a, b); }
    static I add64 (I a, I b) noexcept { return _mm_add_epi64 (a, b); }
    static I sub64 (I a, I b) noexcept { return _mm_sub_epi64 (a, b); }
    static I exponentBits (I a) noexcept { return _mm_srli_epi64 (a, 52); }
    static I toExponent (I a) noexcept { return _mm_slli_epi64 (a, 52); }
    // The low 32 bits of each 64-bit lane, as doubles; and rounded doubles as 64-bit lanes.
    static __m128d lowWordsToReal (I a) noexcept { return _mm_cvtepi32_pd (_mm_shuffle_epi32 (a, 0x08)); }
    static I toInteger64 (__m128d a) noexcept { return _mm_cvtepi32_epi64 (_mm_cvtpd_epi32 (a)); }
};

template <>
struct LiftLanes<4>
{
    using R = __m256d;
    using I = __m256i;
    static __m256d set (double x) noexcept { return _mm256_set1_pd (x); }
    static __m256d zero() noexcept { return _mm256_setzero_pd(); }
    static __m256d add (__m256d a, __m256d b) noexcept { return _mm256_add_pd (a, b); }
    static __m256d sub (__m256d a, __m256d b) noexcept { return _mm256_sub_pd (a, b); }
    static __m256d mul (__m256d a, __m256d b) noexcept { return _mm256_mul_pd (a, b); }
    static __m256d div (__m256d a, __m256d b) noexcept { return _mm256_div_pd (a, b); }
    static __m256d fmadd (__m256d a, __m256d b, __m256d c) noexcept { return _mm256_fmadd_pd (a, b, c); }
    static __m256d max (__m256d a, __m256d b) noexcept { return _mm256_max_pd (a, b); }
    static __m256d min (__m256d a, __m256d b) noexcept { return _mm256_min_pd (a, b); }
    static __m256d andOf (__m256d a, __m256d b) noexcept { return _mm256_and_pd (a, b); }
    static __m256d less (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    static __m256d greater (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
    static __m256d equal (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_EQ_OQ); }
    static __m256d blend (__m256d a, __m256d b, __m256d mask) noexcept { return _mm256_blendv_pd (a, b, mask); }
    static __m256d round (__m256d a) noexcept
    {
        return _mm256_round_pd (a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    static bool none (__m256d mask) noexcept { return _mm256_movemask_pd (mask) == 0; }
    static I bits (__m256d a) noexcept { return _mm256_castpd_si256 (a); }
    static __m256d real (I a) noexcept { return _mm256_castsi256_pd (a); }
    static I set64 (long long x) noexcept { return _mm256_set1_epi64x (x); }
    static I and64 (I a, I b) noexcept { return _mm256_and_si256 (a, b); }
    static I or64 (I a, I b) noexcept { return _mm256_or_si256 (a, b); }
    static I add64 (I a, I b) noexcept { return _mm256_add_epi64 (a, b); }
    static I sub64 (I a, I b) noexcept { return _mm256_sub_epi64 (a, b); }
    static I exponentBits (I a) noexcept { return _mm256_srli_epi64 (a, 52); }
    static I toExponent (I a) noexcept { return _mm256_slli_epi64 (a, 52); }
    static __m256d lowWordsToReal (I a) noexcept
    {
        const auto words = _mm256_permutevar8x32_epi32 (a, _mm256_setr_epi32 (0, 2, 4, 6, 0, 0, 0, 0));
        return _mm256_cvtepi32_pd (_mm256_castsi256_si128 (words));
    }
    static I toInteger64 (__m256d a) noexcept { return _mm256_cvtepi32_epi64 (_mm256_cvtpd_epi32 (a)); }
};

// ln x for 1 <= x <= 16: x = 2^e m with m within 1/sqrt 2 .. sqrt 2, ln m = 2 atanh s with
// s = (m - 1) / (m + 1), |s| <= 0.172, from its series to s^21 (remainder below 1e-19).
template <int lanes, typename R = typename LiftLanes<lanes>::R>
inline R logarithmLanes (R x) noexcept
{
    using S = LiftLanes<lanes>;
    const auto bits = S::bits (x);
    auto exponent = S::sub64 (S::exponentBits (bits), S::set64 (1023));
    auto m = S::real (S::or64 (S::and64 (bits, S::set64 (0x000fffffffffffffLL)), S::set64 (0x3ff0000000000000LL)));
    const auto large = S::greater (m, S::set (1.4142135623730951));
    m = S::blend (m, S::mul (m, S::set (0.5)), large);
    exponent = S::sub64 (exponent, S::bits (large)); // a true lane is -1
    const auto e = S::lowWordsToReal (exponent);

    const auto s = S::div (S::sub (m, S::set (1.0)), S::add (m, S::set (1.0)));
    const auto s2 = S::mul (s, s);
    auto series = S::set (1.0 / 21.0);
    for (int k = 19; k >= 1; k -= 2)
        series = S::fmadd (series, s2, S::set (1.0 / k));
    const auto lnM = S::mul (S::add (s, s), series);

    constexpr double ln2High = 6.93147180369123816490e-01, ln2Low = 1.90821492927058770002e-10;
    return S::add (S::mul (e, S::set (ln2High)), S::fmadd (e, S::set (ln2Low), lnM));
}

// e^y for 0 <= y <= 2: y = n ln 2 + r, |r| <= ln 2 / 2, e^r from its series to r^13.
template <int lanes, typename R = typename LiftLanes<lanes>::R>
inline R exponentialLanes (R y) noexcept
{
    using S = LiftLanes<lanes>;
    constexpr double ln2High = 6.93147180369123816490e-01, ln2Low = 1.90821492927058770002e-10;
    const auto n = S::round (S::mul (y, S::set (1.4426950408889634)));
    const auto r = S::sub (S::sub (y, S::mul (n, S::set (ln2High))), S::mul (n, S::set (ln2Low)));
    auto series = S::set (1.0 / 6227020800.0); // 1 / 13!
    double factorial = 6227020800.0;
    for (int k = 12; k >= 0; --k)
    {
        factorial /= (k + 1);
        series = S::fmadd (series, r, S::set (1.0 / factorial));
    }
    const auto power = S::real (S::toExponent (S::add64 (S::toInteger64 (n), S::set64 (1023))));
    return S::mul (series, power);
}

// The lift targets: 1 + boost * fade, boost = clamp ((0.2 / max (level, 0.02))^0.45, 1, 2.2) - 1
// for levels below 0.2, fade = smoothstep ((level - 0.004) / 0.016).
template <int lanes, typename R = typename LiftLanes<lanes>::R>
inline R liftTargetLanes (R level) noexcept
{
    using S = LiftLanes<lanes>;
    const auto quiet = S::less (level, S::set (0.2));
    if (S::none (quiet))
        return S::set (1.0); // no boost: 1 + 0 * fade
    const auto x = S::div (S::set (0.2), S::max (level, S::set (0.02)));
    const auto safe = S::blend (S::set (1.0), x, quiet);
    auto p = exponentialLanes<lanes> (S::mul (S::set (0.45), logarithmLanes<lanes> (safe)));
    p = S::andOf (p, S::equal (S::sub (p, p), S::zero()));
    p = S::blend (p, S::set (1.0), S::equal (p, S::zero()));
    const auto boost = S::andOf (S::sub (S::min (S::max (p, S::set (1.0)), S::set (2.2)), S::set (1.0)), quiet);

    auto fade = S::div (S::sub (level, S::set (0.004)), S::set (0.016));
    fade = S::andOf (fade, S::equal (S::sub (fade, fade), S::zero()));
    const auto u = S::min (S::max (fade, S::zero()), S::set (1.0));
    const auto smooth = S::mul (S::mul (S::sub (S::set (3.0), S::add (u, u)), u), u);
    return S::add (S::set (1.0), S::mul (boost, smooth));
}

inline Pair liftTargets (Pair level) noexcept
{
    return { liftTargetLanes<2> (level.v) };
}

// The inverse curve gains at the four amplitudes, from the low and the high table row.
inline void makeupTargets (Pair qLow, Pair qHigh, const double* lowTable, const double* highTable, Pair& low,
                           Pair& high) noexcept
{
    const auto q = _mm256_set_m128d (qHigh.v, qLow.v);
    const auto one = _mm256_set1_pd (1.0);
    const auto finite = _mm256_cmp_pd (_mm256_sub_pd (q, q), _mm256_setzero_pd(), _CMP_EQ_OQ);
    const auto usable = _mm256_and_pd (finite, _mm256_cmp_pd (q, _mm256_setzero_pd(), _CMP_GT_OQ));
    const auto safe = _mm256_blendv_pd (one, q, usable);

    const auto u = _mm256_div_pd (_mm256_mul_pd (_mm256_set1_pd (128.0), safe), _mm256_add_pd (safe, one));
    const auto index =
        _mm256_min_pd (_mm256_round_pd (u, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd (127.0));
    alignas (32) double positions[4];
    _mm256_store_pd (positions, index);
    const double* rows[4] = { lowTable, lowTable, highTable, highTable };
    alignas (32) double below[4], above[4];
    for (int k = 0; k < 4; ++k)
    {
        const auto i = (int) positions[k];
        below[k] = rows[k][i];
        above[k] = rows[k][i + 1];
    }
    const auto a = _mm256_load_pd (below), b = _mm256_load_pd (above);
    const auto value =
        _mm256_mul_pd (_mm256_sqrt_pd (_mm256_fmadd_pd (safe, safe, one)),
                       _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), _mm256_sub_pd (u, index))));
    const auto valueFinite = _mm256_cmp_pd (_mm256_sub_pd (value, value), _mm256_setzero_pd(), _CMP_EQ_OQ);
    auto result = _mm256_min_pd (_mm256_max_pd (value, one), _mm256_set1_pd (6.0));
    result = _mm256_blendv_pd (one, result, _mm256_and_pd (usable, valueFinite));
    low = { _mm256_castpd256_pd128 (result) };
    high = { _mm256_extractf128_pd (result, 1) };
}
#else
inline Pair liftTargets (Pair level) noexcept
{
    return pairOf (liftFor (first (level)), liftFor (second (level)));
}

inline void makeupTargets (Pair qLow, Pair qHigh, const double* lowTable, const double* highTable, Pair& low,
                           Pair& high) noexcept
{
    low = pairOf (kernelMakeup (first (qLow), lowTable), kernelMakeup (second (qLow), lowTable));
    high = pairOf (kernelMakeup (first (qHigh), highTable), kernelMakeup (second (qHigh), highTable));
}
#endif

//==============================================================================
//==============================================================================
// A kernel call runs in runs of at most hfRunLength samples, each in passes: the analysis and split
// (sample by sample), the control ticks, transient, lift, drives and makeups (per band), both
// curves two samples at a time (per band), and the difference filters, DC blocker and output
// (sample by sample). The two sample-by-sample passes are written for W bands side by side:
// HfLanes<W>::V holds both channels of each band (band b's in lanes 2b, 2b + 1), join and split
// turn W pairs into one V and back, Parts holds the low and the high part of them. HfLanes<1> (one
// band, V = Pair) is defined here; a build that runs two or four bands together defines HfLanes<2> or HfLanes<4> with the
// same operations on its wider V. Every lane computes what the one-band form computes for it.
template <size_t W>
struct HfLanes;

template <>
struct HfLanes<1>
{
    using V = Pair;
    using Parts = Both;

    static V join (const Pair (&p)[1]) noexcept { return p[0]; }
    static void split (V v, Pair (&p)[1]) noexcept { p[0] = v; }
    static V flush (V v, double threshold) noexcept { return flushPair (v, threshold); }
    static V clamp (V v, double lo, double hi) noexcept { return clampPair (v, lo, hi); }
    static V finite (V v) noexcept { return finiteOrZero (v); }
    static V max (V a, V b) noexcept { return maxPair (a, b); }
    // a < b ? ifLess : otherwise, lane by lane.
    static V selectLess (V a, V b, V ifLess, V otherwise) noexcept
    {
        return select (_mm_cmplt_pd (a.v, b.v), ifLess, otherwise);
    }
    // Lanes { a's left, b's left } and { a's right, b's right } of each band.
    static V lefts (V a, V b) noexcept { return { _mm_unpacklo_pd (a.v, b.v) }; }
    static V rights (V a, V b) noexcept { return { _mm_unpackhi_pd (a.v, b.v) }; }
    static Parts parts (V low, V high) noexcept { return bothOf (low, high); }
    static Parts splatParts (double x) noexcept { return splatBoth (x); }
    static V lowPart (Parts p) noexcept { return lowOf (p); }
    static V highPart (Parts p) noexcept { return highOf (p); }
};

// One band's share of a kernel call: its stage's state and context, its arrays and the values that
// are fixed for the call.
struct HfBand
{
    HfSaturator::State* s = nullptr;
    const HfSaturator::KernelContext* context = nullptr;
    const double* inLeft = nullptr;
    const double* inRight = nullptr;
    double* outLeft = nullptr;
    double* outRight = nullptr;
    double* sideOut = nullptr;
    HfKernelRun* run = nullptr;

    bool firstCall = false, blend = false, stereoOn = false, stereoFirst = false;
    // A lane that fills a group of fewer bands: it follows another band's state copy and writes no
    // output; the per-band passes skip it and its output pass reads the first band's differences.
    bool idle = false;
    double onset = 0.0, amount = 0.0, driveGain = 0.0, lowMix = 0.0, highMix = 0.0;
    double weight = 0.0, top = 1.0;
    int32_t period = 1;
    // Warm Tube's side signal.
    double sideBase = 0.0, harmonicDriveGain = 0.0, frequencyScale = 0.0, periodCap = 0.0;
};

// One value per band, on both of its channels' lanes.
template <size_t W, typename Get>
inline typename HfLanes<W>::V perHfBand (const HfBand (&bands)[W], Get get) noexcept
{
    Pair p[W];
    for (size_t b = 0; b < W; ++b)
        p[b] = get (bands[b]);
    return HfLanes<W>::join (p);
}

// The entry of a call: the values fixed for it, the side array of a band without one, Warm Tube's
// side state switched on or off.
template <int characterType>
inline void beginHfBand (HfBand& band, HfSaturator::State& s, const HfSaturator::KernelContext& context,
                         const double* inLeft, const double* inRight, double* outLeft, double* outRight, int count,
                         double driveDb, bool blendIntoOutput, double* sideOut, HfKernelRun& run) noexcept
{
    using Traits = KernelTraits<characterType>;
    constexpr bool isTube = characterType == 1;

    band.s = &s;
    band.context = &context;
    band.inLeft = inLeft;
    band.inRight = inRight;
    band.outLeft = outLeft;
    band.outRight = outRight;
    band.sideOut = sideOut;
    band.run = &run;

    s.clean = false;
    band.firstCall = !s.active[characterType];
    s.active[characterType] = true;

    double halfDrive = 0.5 * driveDb;
    if (!isFiniteScalar (halfDrive))
        halfDrive = 0.0;
    const double onset = smoothstepScalar (clampScalar (halfDrive, 0.0, 1.0));

    double over = (driveDb - 24.0) / 12.0;
    if (!isFiniteScalar (over))
        over = 0.0;
    over = clampScalar (over, 0.0, 1.0);
    const double amount = driveDb <= 24.0 ? driveDb / 24.0 : 1.0 + 0.35 * over;
    const double amountToOne = minScalar (amount, 1.0);
    band.onset = onset;
    band.amount = amount;
    band.driveGain = (0.55 * amount + 0.45) * amount * Traits::gain + Traits::base;
    band.lowMix = Traits::lowMix (amountToOne, over);
    band.highMix = Traits::highMix (amountToOne, over);

    const double weight = context.hfWeight;
    band.weight = weight;
    band.blend = blendIntoOutput && weight != 1.0;
    band.top = context.top;
    band.period = context.oversampling;

    if (!isTube && sideOut != nullptr)
        for (int i = 0; i < count; ++i)
            sideOut[i] = 0.0;

    if (isTube)
    {
        band.sideBase = onset * context.stereo * amountToOne * weight * weight * 0.28;
        band.harmonicDriveGain = 2.8 * amount + 0.45;
        band.frequencyScale = context.sampleRate / kernelTwoPi;
        band.periodCap = context.sampleRate / (kernelTwoPi * 800.0);

        if (context.stereo > 0.0)
        {
            band.stereoOn = true;
            band.stereoFirst = !s.stereoActive || band.firstCall;
            s.stereoActive = true;
        }
        else
        {
            if (s.stereoActive)
            {
                s.tube = HfSaturator::TubeStereo {};
                s.stereoActive = false;
            }
            if (sideOut != nullptr)
                for (int i = 0; i < count; ++i)
                    sideOut[i] = 0.0;
        }
    }
}

//==============================================================================
// Analysis and split, sample by sample, for W bands side by side; what the control ticks and the
// makeup updates read is kept at their samples.
template <size_t W>
[[gnu::always_inline]] inline void runAnalysisPass (const HfBand (&bands)[W], int runStart, int n) noexcept
{
    using L = HfLanes<W>;
    const auto lanes = [&] (double HfSaturator::Coefficients::*c)
    { return perHfBand<W> (bands, [&] (const HfBand& b) { return splat (b.context->coefficients->*c); }); };
    const auto lanePairs = [&] (double HfSaturator::Coefficients::*c0, double HfSaturator::Coefficients::*c1)
    {
        return perHfBand<W> (bands, [&] (const HfBand& b)
                             { return pairOf (b.context->coefficients->*c0, b.context->coefficients->*c1); });
    };
    const auto state = [&] (double (HfSaturator::State::*values)[2])
    { return perHfBand<W> (bands, [&] (const HfBand& b) { return load (b.s->*values); }); };

    const auto energy = lanes (&HfSaturator::Coefficients::energy);
    const auto energyIn = perHfBand<W> (bands, [] (const HfBand& b) { return splat (1.0 - b.context->coefficients->energy); });
    const auto airSplitGain = lanes (&HfSaturator::Coefficients::airSplitGain);
    const auto airSmoothing = lanes (&HfSaturator::Coefficients::airSmoothing);
    const auto splitGain = lanes (&HfSaturator::Coefficients::splitGain);
    const auto one = perHfBand<W> (bands, [] (const HfBand&) { return splat (1.0); });
    // The full-band and the detector-band envelopes side by side: lanes { full, detector }.
    const auto envelopeAttack = lanePairs (&HfSaturator::Coefficients::peakAttack, &HfSaturator::Coefficients::airPeakAttack);
    const auto envelopeRelease =
        lanePairs (&HfSaturator::Coefficients::peakRelease, &HfSaturator::Coefficients::airPeakRelease);
    const auto envelopeMean = lanePairs (&HfSaturator::Coefficients::peakMean, &HfSaturator::Coefficients::airMean);
    const auto envelopeMeanIn = perHfBand<W> (bands, [] (const HfBand& b)
                                              {
                                                  const auto& co = *b.context->coefficients;
                                                  return pairOf (1.0 - co.peakMean, 1.0 - co.airMean);
                                              });
    const auto followerAttack = lanes (&HfSaturator::Coefficients::envelopeAttack);
    const auto followerRelease = lanes (&HfSaturator::Coefficients::envelopeRelease);
    const auto energyBoth = L::parts (energy, energy), energyInBoth = L::parts (energyIn, energyIn);
    const auto followerAttackBoth = L::parts (followerAttack, followerAttack);
    const auto followerReleaseBoth = L::parts (followerRelease, followerRelease);
    const auto oneBoth = L::splatParts (1.0);

    auto inputMeanSquare = state (&HfSaturator::State::inputMeanSquare);
    auto detectorSplit = state (&HfSaturator::State::detectorSplit);
    auto detectorBand = state (&HfSaturator::State::detectorBand);
    auto lowSplit = state (&HfSaturator::State::lowSplit);
    auto envelopeFast = state (&HfSaturator::State::envelopeFast);
    auto envelopeSlow = state (&HfSaturator::State::envelopeSlow);
    auto meanSquares = L::parts (state (&HfSaturator::State::lowMeanSquare), state (&HfSaturator::State::highMeanSquare));
    auto peaks = L::parts (state (&HfSaturator::State::lowPeak), state (&HfSaturator::State::highPeak));

    int32_t controlCount[W], period[W];
    bool firstCall[W];
    int ticks[W], updates[W];
    for (size_t b = 0; b < W; ++b)
    {
        controlCount[b] = bands[b].s->controlCount;
        period[b] = bands[b].period;
        firstCall[b] = bands[b].firstCall;
        ticks[b] = updates[b] = 0;
        storeAt (bands[b].run->low, 0, load (bands[b].s->lowPrev));
        storeAt (bands[b].run->high, 0, load (bands[b].s->highPrev));
    }

    for (int j = 0; j < n; ++j)
    {
        const auto i = runStart + j;

        // Shared analysis: input level, detector band, envelopes.
        Pair in[W];
        for (size_t b = 0; b < W; ++b)
            in[b] = pairOf (bands[b].inLeft[i], bands[b].inRight[i]);
        const auto x = L::clamp (L::finite (L::join (in)), -inputLimit, inputLimit);
        const auto xSquared = x * x;
        inputMeanSquare = L::flush (energy * inputMeanSquare + energyIn * xSquared, kernelFlush);
        const auto v = (x - detectorSplit) * airSplitGain;
        const auto yd = detectorSplit + v;
        detectorBand = L::flush (detectorBand + airSmoothing * ((x - yd) - detectorBand), kernelFlush);
        detectorSplit = L::flush (yd + v, kernelFlush);

        // Instantaneous powers: the louder channel of the input and of the detector band.
        const auto bandSquared = detectorBand * detectorBand;
        const auto power = L::max (L::lefts (xSquared, bandSquared), L::rights (xSquared, bandSquared));
        {
            const auto k = L::selectLess (envelopeFast, power, envelopeAttack, envelopeRelease);
            envelopeFast = L::flush (k * envelopeFast + (one - k) * power, kernelFlush);
            envelopeSlow = L::flush (envelopeMean * envelopeSlow + envelopeMeanIn * power, kernelFlush);
        }

        // Low/high split and their levels.
        const auto vl = (x - lowSplit) * splitGain;
        const auto y = lowSplit + vl;
        const auto h = x - y;
        lowSplit = L::flush (y + vl, kernelFlush);
        // The low and high parts' mean squares and peak followers side by side.
        const auto parts = L::parts (y, h);
        meanSquares = flushBoth (energyBoth * meanSquares + energyInBoth * (parts * parts));
        {
            const auto magnitudes = absBoth (parts);
            const auto k = selectBothLess (peaks, magnitudes, followerAttackBoth, followerReleaseBoth);
            peaks = flushBoth (k * peaks + (oneBoth - k) * magnitudes);
        }

        bool anyTick = false, anyUpdate = false;
        bool tick[W], update[W];
        for (size_t b = 0; b < W; ++b)
        {
            tick[b] = controlCount[b] == 0;
            update[b] = tick[b] || (firstCall[b] && i == 0);
            anyTick = anyTick || tick[b];
            anyUpdate = anyUpdate || update[b];
            bands[b].run->tick[j] = tick[b];
            bands[b].run->update[j] = update[b];
        }
        if (anyTick)
        {
            Pair fast[W], slow[W], input[W];
            L::split (envelopeFast, fast);
            L::split (envelopeSlow, slow);
            L::split (inputMeanSquare, input);
            for (size_t b = 0; b < W; ++b)
            {
                if (!tick[b])
                    continue;
                auto& run = *bands[b].run;
                storeAt (run.tickFast, ticks[b], fast[b]);
                storeAt (run.tickSlow, ticks[b], slow[b]);
                storeAt (run.tickInput, ticks[b], input[b]);
                ++ticks[b];
            }
        }
        if (anyUpdate)
        {
            const auto levels = L::splatParts (0.75) * sqrtBoth (L::splatParts (2.0) * meanSquares) +
                                L::splatParts (0.25) * peaks;
            Pair lows[W], highs[W];
            L::split (L::lowPart (levels), lows);
            L::split (L::highPart (levels), highs);
            for (size_t b = 0; b < W; ++b)
            {
                if (!update[b])
                    continue;
                auto& run = *bands[b].run;
                storeAt (run.updateLowLevel, updates[b], lows[b]);
                storeAt (run.updateHighLevel, updates[b], highs[b]);
                ++updates[b];
            }
        }

        Pair ys[W], hs[W];
        L::split (y, ys);
        L::split (h, hs);
        for (size_t b = 0; b < W; ++b)
        {
            storeAt (bands[b].run->low, j + 1, ys[b]);
            storeAt (bands[b].run->high, j + 1, hs[b]);
            controlCount[b] = controlCount[b] + 1 >= period[b] ? 0 : controlCount[b] + 1;
        }
    }

    Pair values[8][W];
    L::split (inputMeanSquare, values[0]);
    L::split (detectorSplit, values[1]);
    L::split (detectorBand, values[2]);
    L::split (lowSplit, values[3]);
    L::split (envelopeFast, values[4]);
    L::split (envelopeSlow, values[5]);
    Pair lowMeans[W], highMeans[W], lowPeaks[W], highPeaks[W];
    L::split (L::lowPart (meanSquares), lowMeans);
    L::split (L::highPart (meanSquares), highMeans);
    L::split (L::lowPart (peaks), lowPeaks);
    L::split (L::highPart (peaks), highPeaks);
    for (size_t b = 0; b < W; ++b)
    {
        auto& s = *bands[b].s;
        store (s.inputMeanSquare, values[0][b]);
        store (s.detectorSplit, values[1][b]);
        store (s.detectorBand, values[2][b]);
        store (s.lowSplit, values[3][b]);
        store (s.envelopeFast, values[4][b]);
        store (s.envelopeSlow, values[5][b]);
        store (s.lowMeanSquare, lowMeans[b]);
        store (s.highMeanSquare, highMeans[b]);
        store (s.lowPeak, lowPeaks[b]);
        store (s.highPeak, highPeaks[b]);
        s.controlCount = controlCount[b];
        bands[b].run->ticks = ticks[b];
        bands[b].run->updates = updates[b];
    }
}

//==============================================================================
// The transient targets of control tick k from its crest factors (full band, detector band).
inline void transientTargets (HfKernelRun& run, int k, double crest0, double crest1) noexcept
{
    if (!isFiniteScalar (crest0))
        crest0 = 0.0;
    if (!isFiniteScalar (crest1))
        crest1 = 0.0;
    const double t0 = clampScalar (crest0, 0.0, 1.0), t1 = clampScalar (crest1, 0.0, 1.0);
    double m = 1.0 - 0.42 * t0 - 0.35 * t1;
    if (!isFiniteScalar (m))
        m = 0.35;
    run.tickTransient[k] = clampScalar (m, 0.35, 1.0);
    run.tickHfTransient[k] = t1;
}

// Control ticks: crest factors and lift targets, independent of each other.
inline void runTickPass (HfKernelRun& run, int ticks) noexcept
{
    int k = 0;
#if defined(__AVX2__) && defined(__FMA__)
    // Two ticks at a time, both in one register.
    for (; k + 1 < ticks; k += 2)
    {
        const auto fast = _mm256_loadu_pd (run.tickFast + 2 * k), slow = _mm256_loadu_pd (run.tickSlow + 2 * k);
        const auto crest = _mm256_div_pd (
            _mm256_sub_pd (_mm256_sqrt_pd (_mm256_div_pd (fast, _mm256_add_pd (slow, _mm256_set1_pd (1.0e-12)))),
                           _mm256_setr_pd (1.35, 1.3, 1.35, 1.3)),
            _mm256_setr_pd (2.2, 1.8, 2.2, 1.8));
        alignas (32) double crests[4];
        _mm256_store_pd (crests, crest);
        transientTargets (run, k, crests[0], crests[1]);
        transientTargets (run, k + 1, crests[2], crests[3]);
        const auto level = _mm256_sqrt_pd (_mm256_mul_pd (_mm256_set1_pd (2.0), _mm256_loadu_pd (run.tickInput + 2 * k)));
        _mm256_storeu_pd (run.tickLift + 2 * k, liftTargetLanes<4> (level));
    }
#endif
    for (; k < ticks; ++k)
    {
        const auto crest = (sqrtPair (loadAt (run.tickFast, k) / (loadAt (run.tickSlow, k) + splat (1.0e-12))) -
                            pairOf (1.35, 1.3)) /
                           pairOf (2.2, 1.8);
        transientTargets (run, k, first (crest), second (crest));
        storeAt (run.tickLift, k, liftTargets (sqrtPair (splat (2.0) * loadAt (run.tickInput, k))));
    }
}

//==============================================================================
// The control passes of W bands side by side: their control ticks and makeup targets per band,
// the transient, lift, drive and makeup recursions sample by sample with the bands' chains in one
// register (a band's scalars on both of its lanes), then each band's curves. An idle band follows
// the first band's ticks and updates and computes no curves.
template <size_t W>
inline const HfKernelRun& controlSource (const HfBand (&bands)[W], size_t b) noexcept
{
    return *(bands[b].idle ? bands[0] : bands[b]).run;
}

template <int characterType, size_t W>
[[gnu::always_inline]] inline void runDrivePass (const HfBand (&bands)[W], int n) noexcept
{
    using L = HfLanes<W>;
    using Traits = KernelTraits<characterType>;
    constexpr bool isTube = characterType == 1;
    const auto lanes = [&] (auto get) { return perHfBand<W> (bands, [&] (const HfBand& b) { return splat (get (b)); }); };
    const auto liftStep = lanes ([] (const HfBand& b) { return 1.0 - b.context->coefficients->lift; });
    const auto crestFast = lanes ([] (const HfBand& b) { return b.context->coefficients->crestFast; });
    const auto crestSlow = lanes ([] (const HfBand& b) { return b.context->coefficients->crestSlow; });
    const auto driveGain = lanes ([] (const HfBand& b) { return b.driveGain; });
    const auto top = lanes ([] (const HfBand& b) { return b.top; });
    const auto one = lanes ([] (const HfBand&) { return 1.0; });
    const auto ratio = lanes ([] (const HfBand&) { return Traits::ratio; });
    const auto minDrive = lanes ([] (const HfBand&) { return 1.0e-6; });
    const auto factorBase = lanes ([] (const HfBand&) { return Traits::driveFactorBase; });
    const auto factorSlope = lanes ([] (const HfBand&) { return Traits::driveFactorSlope; });

    auto liftTarget = perHfBand<W> (bands, [] (const HfBand& b) { return load (b.s->liftTarget); });
    auto lift = perHfBand<W> (bands, [] (const HfBand& b) { return load (b.s->lift); });
    auto transientTarget = lanes ([] (const HfBand& b) { return b.s->transientGainTarget; });
    auto transient = lanes ([] (const HfBand& b) { return b.s->transientGain; });
    auto hfTransientTarget = lanes ([] (const HfBand& b) { return b.s->hfTransientTarget; });
    auto hfTransient = lanes ([] (const HfBand& b) { return b.s->hfTransient; });

    bool keepsControls[W];
    int k[W];
    for (size_t b = 0; b < W; ++b)
    {
        keepsControls[b] = isTube && bands[b].stereoOn;
        k[b] = 0;
    }

    for (int j = 0; j < n; ++j)
    {
        bool anyTick = false;
        for (size_t b = 0; b < W; ++b)
            anyTick = anyTick || controlSource (bands, b).tick[j];
        if (anyTick)
        {
            Pair transientTargets[W], hfTransientTargets[W], liftTargets[W];
            L::split (transientTarget, transientTargets);
            L::split (hfTransientTarget, hfTransientTargets);
            L::split (liftTarget, liftTargets);
            for (size_t b = 0; b < W; ++b)
            {
                const auto& source = controlSource (bands, b);
                if (!source.tick[j])
                    continue;
                transientTargets[b] = splat (source.tickTransient[k[b]]);
                hfTransientTargets[b] = splat (source.tickHfTransient[k[b]]);
                liftTargets[b] = loadAt (source.tickLift, k[b]);
                ++k[b];
            }
            transientTarget = L::join (transientTargets);
            hfTransientTarget = L::join (hfTransientTargets);
            liftTarget = L::join (liftTargets);
        }

        // Fast down, slow up for the transient gain; fast up, slow down for the HF transient.
        const auto kg = L::selectLess (transientTarget, transient, crestFast, crestSlow);
        transient = transient + (one - kg) * (transientTarget - transient);
        const auto kt = L::selectLess (hfTransient, hfTransientTarget, crestFast, crestSlow);
        hfTransient = hfTransient + (one - kt) * (hfTransientTarget - hfTransient);
        lift = lift + liftStep * (liftTarget - lift);

        const auto lowDrive = L::max (driveGain * (factorBase + factorSlope * transient) * top * lift, minDrive);
        const auto highDrive = L::max (ratio * lowDrive, minDrive);
        Pair lows[W], highs[W];
        L::split (lowDrive, lows);
        L::split (highDrive, highs);
        for (size_t b = 0; b < W; ++b)
        {
            storeAt (bands[b].run->lowDrive, j, lows[b]);
            storeAt (bands[b].run->highDrive, j, highs[b]);
        }
        if (isTube)
        {
            Pair transients[W], hfTransients[W], lifts[W];
            L::split (transient, transients);
            L::split (hfTransient, hfTransients);
            L::split (lift, lifts);
            for (size_t b = 0; b < W; ++b)
            {
                if (!keepsControls[b])
                    continue;
                auto& run = *bands[b].run;
                run.transientGain[j] = first (transients[b]);
                run.hfTransient[j] = first (hfTransients[b]);
                storeAt (run.lift, j, lifts[b]);
            }
        }
    }

    Pair values[6][W];
    L::split (liftTarget, values[0]);
    L::split (lift, values[1]);
    L::split (transientTarget, values[2]);
    L::split (transient, values[3]);
    L::split (hfTransientTarget, values[4]);
    L::split (hfTransient, values[5]);
    for (size_t b = 0; b < W; ++b)
    {
        auto& s = *bands[b].s;
        store (s.liftTarget, values[0][b]);
        store (s.lift, values[1][b]);
        s.transientGainTarget = first (values[2][b]);
        s.transientGain = first (values[3][b]);
        s.hfTransientTarget = first (values[4][b]);
        s.hfTransient = first (values[5][b]);
    }
}

// One band's makeup targets at its control ticks (and on a first call's first sample), in place of
// the level estimates kept there.
template <int characterType>
inline void runMakeupTargetPass (const HfBand& band, int n) noexcept
{
    auto& run = *band.run;
    const auto& context = *band.context;
    for (int j = 0, u = 0; j < n; ++j)
    {
        if (!run.update[j])
            continue;
        Pair lowTarget, highTarget;
        makeupTargets (loadAt (run.updateLowLevel, u) * loadAt (run.lowDrive, j),
                       loadAt (run.updateHighLevel, u) * loadAt (run.highDrive, j), context.lowTable,
                       context.highTable, lowTarget, highTarget);
        storeAt (run.updateLowLevel, u, lowTarget);
        storeAt (run.updateHighLevel, u, highTarget);
        ++u;
    }
}

// The makeups glide to their targets, sample by sample, W bands side by side.
template <int characterType, size_t W>
[[gnu::always_inline]] inline void runMakeupGlidePass (const HfBand (&bands)[W], int runStart, int n) noexcept
{
    using L = HfLanes<W>;
    const auto makeupStep =
        perHfBand<W> (bands, [] (const HfBand& b) { return splat (1.0 - b.context->coefficients->makeup); });
    const auto bankState = [&] (double (HfSaturator::Bank::*values)[2])
    { return perHfBand<W> (bands, [&] (const HfBand& b) { return load (b.s->banks[characterType].*values); }); };
    auto lowTarget = bankState (&HfSaturator::Bank::lowMakeupTarget);
    auto highTarget = bankState (&HfSaturator::Bank::highMakeupTarget);
    auto low = bankState (&HfSaturator::Bank::lowMakeup), high = bankState (&HfSaturator::Bank::highMakeup);

    int u[W];
    for (size_t b = 0; b < W; ++b)
        u[b] = 0;
    for (int j = 0; j < n; ++j)
    {
        bool anyUpdate = false;
        for (size_t b = 0; b < W; ++b)
            anyUpdate = anyUpdate || controlSource (bands, b).update[j];
        if (anyUpdate)
        {
            Pair lowTargets[W], highTargets[W], lows[W], highs[W];
            L::split (lowTarget, lowTargets);
            L::split (highTarget, highTargets);
            L::split (low, lows);
            L::split (high, highs);
            for (size_t b = 0; b < W; ++b)
            {
                const auto& source = controlSource (bands, b);
                if (!source.update[j])
                    continue;
                lowTargets[b] = loadAt (source.updateLowLevel, u[b]);
                highTargets[b] = loadAt (source.updateHighLevel, u[b]);
                ++u[b];
                if (bands[b].firstCall && runStart + j == 0)
                {
                    lows[b] = lowTargets[b];
                    highs[b] = highTargets[b];
                }
            }
            lowTarget = L::join (lowTargets);
            highTarget = L::join (highTargets);
            low = L::join (lows);
            high = L::join (highs);
        }
        low = low + makeupStep * (lowTarget - low);
        high = high + makeupStep * (highTarget - high);
        Pair lows[W], highs[W];
        L::split (low, lows);
        L::split (high, highs);
        for (size_t b = 0; b < W; ++b)
        {
            storeAt (bands[b].run->lowMakeup, j, lows[b]);
            storeAt (bands[b].run->highMakeup, j, highs[b]);
        }
    }

    Pair values[4][W];
    L::split (lowTarget, values[0]);
    L::split (highTarget, values[1]);
    L::split (low, values[2]);
    L::split (high, values[3]);
    for (size_t b = 0; b < W; ++b)
    {
        auto& bank = bands[b].s->banks[characterType];
        store (bank.lowMakeupTarget, values[0][b]);
        store (bank.highMakeupTarget, values[1][b]);
        store (bank.lowMakeup, values[2][b]);
        store (bank.highMakeup, values[3][b]);
    }
}

template <int characterType>
[[gnu::always_inline]] inline void runCurvePass (const HfBand& band, int n) noexcept;

template <int characterType, size_t W>
[[gnu::always_inline]] inline void runControlPass (const HfBand (&bands)[W], int runStart, int n) noexcept
{
    for (size_t b = 0; b < W; ++b)
        if (!bands[b].idle)
            runTickPass (*bands[b].run, bands[b].run->ticks);
    runDrivePass<characterType, W> (bands, n);
    for (size_t b = 0; b < W; ++b)
        if (!bands[b].idle)
            runMakeupTargetPass<characterType> (bands[b], n);
    runMakeupGlidePass<characterType, W> (bands, runStart, n);
    for (size_t b = 0; b < W; ++b)
        if (!bands[b].idle)
            runCurvePass<characterType> (bands[b], n);
}

// One band's curves and the differences to the dry parts, two samples at a time (four in the
// AVX-512 build, the same operations on each lane).
template <int characterType>
[[gnu::always_inline]] inline void runCurvePass (const HfBand& band, int n) noexcept
{
    using Traits = KernelTraits<characterType>;
    auto& s = *band.s;
    auto& run = *band.run;
    const auto& context = *band.context;
    const double onset = band.onset;
    const int padded = (n + 1) & ~1;

    store (s.lowPrev, loadAt (run.low, n));
    store (s.highPrev, loadAt (run.high, n));

    // An odd run repeats its last sample, so the paired pass reads only finite values.
    if (padded != n)
    {
        storeAt (run.low, n + 1, loadAt (run.low, n));
        storeAt (run.high, n + 1, loadAt (run.high, n));
        storeAt (run.lowDrive, n, loadAt (run.lowDrive, n - 1));
        storeAt (run.highDrive, n, loadAt (run.highDrive, n - 1));
        storeAt (run.lowMakeup, n, loadAt (run.lowMakeup, n - 1));
        storeAt (run.highMakeup, n, loadAt (run.highMakeup, n - 1));
    }

    //==============================================================================
    // Both curves and the differences to the dry parts, two samples at a time (four in the
    // AVX-512 build, the same operations on each lane).
    int j = 0;
#if defined(__AVX512F__) && defined(__AVX512DQ__)
    for (; j + 4 <= padded; j += 4)
    {
        const auto k = 2 * j;
        const auto lowDrive = loadOct (run.lowDrive + k), highDrive = loadOct (run.highDrive + k);
        const auto y = loadOct (run.low + k + 2), lowPrevious = loadOct (run.low + k);
        const auto h = loadOct (run.high + k + 2), highPrevious = loadOct (run.high + k);

        const auto curvedLow = curveOct (lowDrive * y, lowDrive * lowPrevious, *context.lowCurve);
        const auto curvedHigh = curveOct (highDrive * h, highDrive * highPrevious, *context.highCurve);

        const auto halfOct = splatOct (0.5), onsetOct = splatOct (onset);
        const auto inverseDrive = splatOct (1.0) / lowDrive;
        const auto diffLow =
            (curvedLow * loadOct (run.lowMakeup + k) * inverseDrive - (lowPrevious + y) * halfOct) * onsetOct;
        const auto diffHigh =
            (curvedHigh * loadOct (run.highMakeup + k) * (splatOct (Traits::inverseRatio) * inverseDrive) -
             (highPrevious + h) * halfOct) *
            onsetOct;
        storeOct (run.diffLow + k, diffLow);
        storeOct (run.diffHigh + k, diffHigh);
    }
#endif
    for (; j < padded; j += 2)
    {
        const auto k = 2 * j;
        const auto lowDrive = loadQuad (run.lowDrive + k), highDrive = loadQuad (run.highDrive + k);
        const auto y = loadQuad (run.low + k + 2), lowPrevious = loadQuad (run.low + k);
        const auto h = loadQuad (run.high + k + 2), highPrevious = loadQuad (run.high + k);

        Quad curvedLow, curvedHigh;
        evaluateCurveQuads (*context.lowCurve, *context.highCurve, lowDrive * y, lowDrive * lowPrevious,
                            highDrive * h, highDrive * highPrevious, curvedLow, curvedHigh);

        const auto halfQuad = splatQuad (0.5), onsetQuad = splatQuad (onset);
        // One division for both parts: the high drive is the low one times the ratio.
        const auto inverseDrive = splatQuad (1.0) / lowDrive;
        const auto diffLow =
            (curvedLow * loadQuad (run.lowMakeup + k) * inverseDrive - (lowPrevious + y) * halfQuad) * onsetQuad;
        const auto diffHigh =
            (curvedHigh * loadQuad (run.highMakeup + k) * (splatQuad (Traits::inverseRatio) * inverseDrive) -
             (highPrevious + h) * halfQuad) *
            onsetQuad;
        storeQuad (run.diffLow + k, diffLow);
        storeQuad (run.diffHigh + k, diffHigh);
    }
}

//==============================================================================
// Warm Tube's side signal of one band over the run, from its parts and its output's power: what
// the output pass adds to it sample by sample when the band is stereo.
struct TubeSideLanes
{
    Pair midPower, slopePower, periodTarget, periodNow, pitchWeightTarget, pitchWeight, sideSplit, sideSmooth;
    double harmonicDriveTarget, harmonicDrive, harmonicScaleTarget, harmonicScale, sideAmountTarget, sideAmount;
    Pair previousMid;
};

// The coefficients of Warm Tube's side signal for one band.
struct TubeSideConstants
{
    Pair stereoEnergy, stereoEnergyIn, stereoStepLanes, sideHighPassGain, sideSmoothing, sideMix;
    double stereoStep, harmonicDriveGain, top, onset, sideBase, frequencyScale, periodCap, weight;
};

inline TubeSideConstants tubeSideConstants (const HfBand& band) noexcept
{
    const auto& co = *band.context->coefficients;
    const auto stereoStep = 1.0 - co.stereoSmoothing;
    return { splat (co.stereoEnergy),
             splat (1.0 - co.stereoEnergy),
             splat (stereoStep),
             splat (co.stereoHighPassGain),
             pairOf (co.lowPass[1], co.highPass[1]),
             pairOf (band.lowMix, band.highMix),
             stereoStep,
             band.harmonicDriveGain,
             band.top,
             band.onset,
             band.sideBase,
             band.frequencyScale,
             band.periodCap,
             band.weight };
}

// One sample of Warm Tube's side signal of a stereo band, from its parts and its output's power.
[[gnu::always_inline]] inline void runTubeSideStep (const HfBand& band, const TubeSideConstants& c,
                                                    TubeSideLanes& t, Pair tubePower, int i, int j,
                                                    bool stereoFirst) noexcept
{
    const auto& run = *band.run;
    const auto half = splat (0.5), one = splat (1.0), minDrive = splat (1.0e-6);
    const bool tick = run.tick[j];
    const auto y = loadAt (run.low, j + 1), h = loadAt (run.high, j + 1);

    // Lanes { low branch, high branch } of the mid signal.
    const auto mid = Pair { _mm_add_pd (_mm_unpacklo_pd (y.v, h.v), _mm_unpackhi_pd (y.v, h.v)) } * half;
    const auto average = (t.previousMid + mid) * half;
    const auto slope = mid - t.previousMid;
    t.midPower = flushPair (c.stereoEnergy * t.midPower + c.stereoEnergyIn * (average * average), kernelFlush);
    t.slopePower = flushPair (c.stereoEnergy * t.slopePower + c.stereoEnergyIn * (slope * slope), kernelFlush);

    const bool stereoStart = stereoFirst && i == 0;
    if (tick || stereoStart)
    {
        const auto liftNow = loadAt (run.lift, j);
        const double powerL = first (tubePower), powerR = second (tubePower);
        const double louder = maxScalar (powerL, powerR);
        const double balance = louder > 1.0e-24 ? minScalar (powerL, powerR) / louder : 0.0;
        t.harmonicDriveTarget =
            c.harmonicDriveGain * run.transientGain[j] * c.top * (first (liftNow) + second (liftNow)) / 2.0;
        t.harmonicScaleTarget = c.onset / maxScalar (0.7 * t.harmonicDriveTarget, 1.0);
        t.sideAmountTarget = (1.0 - 0.55 * run.hfTransient[j]) * balance * c.sideBase * c.top;

        const auto ratioOfSlope = sqrtPair (t.slopePower / (t.midPower + splat (1.0e-24)));
        const auto pitch = finiteOrZero ((splat (c.frequencyScale) * ratioOfSlope - splat (550.0)) / splat (550.0));
        t.pitchWeightTarget = smoothstepPair (clampPair (pitch, 0.0, 1.0));
        t.periodTarget = minPair (splat (c.periodCap), one / maxPair (ratioOfSlope, minDrive));

        if (stereoStart)
        {
            t.periodNow = t.periodTarget;
            t.pitchWeight = t.pitchWeightTarget;
            t.harmonicDrive = t.harmonicDriveTarget;
            t.harmonicScale = t.harmonicScaleTarget;
            t.sideAmount = t.sideAmountTarget;
        }
    }

    t.periodNow = t.periodNow + c.stereoStepLanes * (t.periodTarget - t.periodNow);
    t.pitchWeight = t.pitchWeight + c.stereoStepLanes * (t.pitchWeightTarget - t.pitchWeight);
    t.harmonicDrive += c.stereoStep * (t.harmonicDriveTarget - t.harmonicDrive);
    t.harmonicScale += c.stereoStep * (t.harmonicScaleTarget - t.harmonicScale);
    t.sideAmount += c.stereoStep * (t.sideAmountTarget - t.sideAmount);

    auto product = splat (0.0);
    if (t.sideAmount > 0.0 || t.sideAmountTarget > 0.0)
    {
        const auto dv = pairOf (t.harmonicDrive, 0.75 * t.harmonicDrive);
        const auto inPhase = average * dv;
        const auto quadrature = slope * dv * t.periodNow;
        product = splat (t.harmonicScale) * t.pitchWeight * splat (2.0) * inPhase * quadrature /
                  (splat (1.5) * (inPhase * inPhase + quadrature * quadrature) + one);
    }
    const auto sv = (product - t.sideSplit) * c.sideHighPassGain;
    const auto lo = t.sideSplit + sv;
    const auto highPassed = product - lo;
    t.sideSplit = flushPair (lo + sv, kernelFlush);
    t.sideSmooth = flushPair (t.sideSmooth + c.sideSmoothing * (highPassed - t.sideSmooth), kernelFlush);
    const auto d = highPassed + c.sideMix * (t.sideSmooth - highPassed);

    double sideValue = (first (d) - second (d)) * t.sideAmount * c.weight;
    if (!isFiniteScalar (sideValue))
        sideValue = -outputLimit;
    if (band.sideOut != nullptr)
        band.sideOut[i] = clampScalar (sideValue, -outputLimit, outputLimit);

    t.previousMid = mid;
}

//==============================================================================
// Difference filters, DC blocker, output and (for one band) Warm Tube's side signal, sample by
// sample, for W bands side by side. Bands share this pass only when none makes a side signal.
template <int characterType, size_t W>
[[gnu::always_inline]] inline void runOutputPass (const HfBand (&bands)[W], int runStart, int n) noexcept
{
    using L = HfLanes<W>;
    constexpr bool isTube = characterType == 1;
    static_assert (W == 1 || W == 2 || W == 4);

    const auto perCoefficient = [&] (auto get)
    { return perHfBand<W> (bands, [&] (const HfBand& b) { return splat (get (*b.context->coefficients)); }); };
    const auto lowPassStep =
        perCoefficient ([] (const HfSaturator::Coefficients& co) { return co.lowPass[characterType]; });
    const auto highPassStep =
        perCoefficient ([] (const HfSaturator::Coefficients& co) { return co.highPass[characterType]; });
    const auto dcPole = perCoefficient ([] (const HfSaturator::Coefficients& co) { return co.dcPole; });
    const auto tubeEnergy = perCoefficient ([] (const HfSaturator::Coefficients& co) { return co.tubeOutputEnergy; });
    const auto tubeEnergyIn =
        perCoefficient ([] (const HfSaturator::Coefficients& co) { return 1.0 - co.tubeOutputEnergy; });
    const auto lowMixLanes = perHfBand<W> (bands, [] (const HfBand& b) { return splat (b.lowMix); });
    const auto highMixLanes = perHfBand<W> (bands, [] (const HfBand& b) { return splat (b.highMix); });
    const auto bankState = [&] (double (HfSaturator::Bank::*values)[2])
    { return perHfBand<W> (bands, [&] (const HfBand& b) { return load (b.s->banks[characterType].*values); }); };

    auto lowDiff = bankState (&HfSaturator::Bank::lowDiff), highDiff = bankState (&HfSaturator::Bank::highDiff);
    auto sumPrev = bankState (&HfSaturator::Bank::sumPrev), dcOut = bankState (&HfSaturator::Bank::dcOut);
    auto tubePower = perHfBand<W> (bands, [] (const HfBand& b) { return load (b.s->tubeOutputPower); });

    bool blend[W];
    Pair blendWeight[W], blendKeep[W];
    double* outLeft[W];
    double* outRight[W];
    const double* diffLows[W];
    const double* diffHighs[W];
    for (size_t b = 0; b < W; ++b)
    {
        blend[b] = bands[b].blend;
        blendWeight[b] = splat (bands[b].weight);
        blendKeep[b] = splat (1.0 - bands[b].weight);
        outLeft[b] = bands[b].outLeft + runStart;
        outRight[b] = bands[b].outRight + runStart;
        const auto& source = bands[b].idle ? bands[0] : bands[b];
        diffLows[b] = source.run->diffLow;
        diffHighs[b] = source.run->diffHigh;
    }

    [[maybe_unused]] const bool stereoOn = isTube && W == 1 && bands[0].stereoOn;
    [[maybe_unused]] TubeSideLanes side {};
    [[maybe_unused]] TubeSideConstants sideConstants {};
    [[maybe_unused]] const bool stereoFirst = bands[0].stereoFirst;
    if constexpr (isTube && W == 1)
    {
        if (stereoOn)
        {
            sideConstants = tubeSideConstants (bands[0]);
            const auto& t = bands[0].s->tube;
            side.midPower = load (t.midPower);
            side.slopePower = load (t.slopePower);
            side.periodTarget = load (t.periodTarget);
            side.periodNow = load (t.period);
            side.pitchWeightTarget = load (t.pitchWeightTarget);
            side.pitchWeight = load (t.pitchWeight);
            side.sideSplit = load (t.sideSplit);
            side.sideSmooth = load (t.sideSmooth);
            side.harmonicDriveTarget = t.harmonicDriveTarget;
            side.harmonicDrive = t.harmonicDrive;
            side.harmonicScaleTarget = t.harmonicScaleTarget;
            side.harmonicScale = t.harmonicScale;
            side.sideAmountTarget = t.sideAmountTarget;
            side.sideAmount = t.sideAmount;
            // Mid of the previous sample's low and high parts: lanes { low, high }.
            const auto lowPrev = loadAt (bands[0].run->low, 0), highPrev = loadAt (bands[0].run->high, 0);
            side.previousMid = Pair { _mm_add_pd (_mm_unpacklo_pd (lowPrev.v, highPrev.v),
                                                  _mm_unpackhi_pd (lowPrev.v, highPrev.v)) } *
                               splat (0.5);
        }
    }

    for (int j = 0; j < n; ++j)
    {
        Pair lows[W], highs[W];
        for (size_t b = 0; b < W; ++b)
        {
            lows[b] = loadAt (diffLows[b], j);
            highs[b] = loadAt (diffHighs[b], j);
        }
        const auto diffLow = L::join (lows), diffHigh = L::join (highs);

        lowDiff = L::flush (lowDiff + lowPassStep * (diffLow - lowDiff), kernelFlush);
        highDiff = L::flush (highDiff + highPassStep * (diffHigh - highDiff), kernelFlush);
        const auto sum = diffLow + lowMixLanes * (lowDiff - diffLow) + diffHigh + highMixLanes * (highDiff - diffHigh);
        dcOut = L::flush (sum - sumPrev + dcPole * dcOut, kernelDcFlush);
        sumPrev = sum;

        if (isTube)
            tubePower = L::flush (tubeEnergy * tubePower + tubeEnergyIn * (dcOut * dcOut), kernelFlush);

        Pair o[W];
        L::split (L::clamp (dcOut, -outputLimit, outputLimit), o);
        for (size_t b = 0; b < W; ++b)
        {
            if (W > 1 && bands[b].idle)
                continue;
            if (blend[b])
                o[b] = o[b] * blendWeight[b] + pairOf (outLeft[b][j], outRight[b][j]) * blendKeep[b];
            outLeft[b][j] = first (o[b]);
            outRight[b][j] = second (o[b]);
        }

        if constexpr (isTube && W == 1)
        {
            if (stereoOn)
                runTubeSideStep (bands[0], sideConstants, side, tubePower, runStart + j, j, stereoFirst);
        }
    }

    Pair values[5][W];
    L::split (lowDiff, values[0]);
    L::split (highDiff, values[1]);
    L::split (sumPrev, values[2]);
    L::split (dcOut, values[3]);
    L::split (tubePower, values[4]);
    for (size_t b = 0; b < W; ++b)
    {
        auto& s = *bands[b].s;
        auto& bank = s.banks[characterType];
        store (bank.lowDiff, values[0][b]);
        store (bank.highDiff, values[1][b]);
        store (bank.sumPrev, values[2][b]);
        store (bank.dcOut, values[3][b]);
        if (isTube)
            store (s.tubeOutputPower, values[4][b]);
    }

    if constexpr (isTube && W == 1)
    {
        if (stereoOn)
        {
            auto& t = bands[0].s->tube;
            store (t.midPower, side.midPower);
            store (t.slopePower, side.slopePower);
            store (t.periodTarget, side.periodTarget);
            store (t.period, side.periodNow);
            store (t.pitchWeightTarget, side.pitchWeightTarget);
            store (t.pitchWeight, side.pitchWeight);
            store (t.sideSplit, side.sideSplit);
            store (t.sideSmooth, side.sideSmooth);
            t.harmonicDriveTarget = side.harmonicDriveTarget;
            t.harmonicDrive = side.harmonicDrive;
            t.harmonicScaleTarget = side.harmonicScaleTarget;
            t.harmonicScale = side.harmonicScale;
            t.sideAmountTarget = side.sideAmountTarget;
            t.sideAmount = side.sideAmount;
        }
    }
}

//==============================================================================
template <int characterType>
void runKernel (HfSaturator::State& s, const HfSaturator::KernelContext& context, const double* inLeft,
                const double* inRight, double* outLeft, double* outRight, int count, double driveDb,
                bool blendIntoOutput, double* sideOut) noexcept
{
    HfKernelRun run;
    HfBand bands[1];
    beginHfBand<characterType> (bands[0], s, context, inLeft, inRight, outLeft, outRight, count, driveDb,
                                blendIntoOutput, sideOut, run);
    for (int runStart = 0; runStart < count; runStart += hfRunLength)
    {
        const int n = count - runStart < hfRunLength ? count - runStart : hfRunLength;
        runAnalysisPass<1> (bands, runStart, n);
        runControlPass<characterType, 1> (bands, runStart, n);
        runOutputPass<characterType, 1> (bands, runStart, n);
    }
}
