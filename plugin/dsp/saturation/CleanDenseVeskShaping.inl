// The clean-dense stage's scalar building blocks: the tube curve with its antialiased mean, the
// magnet step, and the texture channels' noise and tone filters. CleanDenseVesk.cpp and both kernel
// files include this inside an anonymous namespace, so each build compiles its own copy with
// internal linkage and nothing built for AVX2 can stand in for the plain code at link time. Only C
// library maths and compiler builtins are called.

constexpr double stateFlush = 1.0e-30;

inline double absOf (double x) noexcept
{
    return __builtin_fabs (x);
}

inline double minOf (double a, double b) noexcept
{
    return b < a ? b : a;
}

inline double maxOf (double a, double b) noexcept
{
    return a < b ? b : a;
}

inline double clampOf (double x, double lo, double hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

inline bool isFiniteValue (double x) noexcept
{
    return __builtin_isfinite (x);
}

inline double flushBelow (double x) noexcept
{
    return absOf (x) < stateFlush ? 0.0 : x;
}

// Not finite becomes 0, then limited to the stage's input range.
inline double cleanSample (double x) noexcept
{
    constexpr double limit = 32.0;
    if (!isFiniteValue (x))
        return 0.0;
    return clampOf (x, -limit, limit);
}

inline double smoothstep (double u) noexcept
{
    return (3.0 - 2.0 * u) * u * u;
}

inline double smootherstep (double u) noexcept
{
    return ((6.0 * u - 15.0) * u + 10.0) * u * u * u;
}

//==============================================================================
// The tube curve T(u) = 0.8 P(u) + 0.2 R(u): P an asymmetric clipper, linear near 0, with a
// polynomial knee K(e) = e - e^3/6 - 0.75 e^4 + 0.5 e^5 (K(1) = 7/12, K'(1) = 0) into a plateau;
// R a symmetric soft clipper.
struct KneeSide
{
    double start, width, end, plateau, inverseWidth;
};

constexpr KneeSide positiveKnee { 0.594, 0.389, 0.983, 0.8209166666666666, 2.570694087403599 };
constexpr KneeSide negativeKnee { 0.0334, 0.441, 0.4744, 0.29065, 2.2675736961451247 };
constexpr double softClipLimit = 5.65;
constexpr double softClipInverse = 0.17699115044247787;

inline double kneePolynomial (double e) noexcept
{
    return ((0.5 * e - 0.75) * e - 1.0 / 6.0) * e * e * e + e;
}

// One side of P for a magnitude u >= 0.
inline double kneeSideValue (const KneeSide& side, double u) noexcept
{
    if (u <= side.start)
        return u;
    if (u >= side.end)
        return side.plateau;
    return side.start + side.width * kneePolynomial ((u - side.start) * side.inverseWidth);
}

inline double softClipValue (double u) noexcept
{
    const auto magnitude = absOf (u);
    auto r = 0.5 * softClipLimit;
    if (magnitude < softClipLimit)
    {
        const auto v = magnitude * softClipInverse;
        r = softClipLimit * (v - v * v * v + 0.5 * v * v * v * v);
    }
    return u < 0.0 ? -r : r;
}

inline double tubeCurve (double u) noexcept
{
    const auto p = u >= 0.0 ? kneeSideValue (positiveKnee, u) : -kneeSideValue (negativeKnee, -u);
    return 0.8 * p + 0.2 * softClipValue (u);
}

// Means of polynomials over an interval from its midpoint m and squared half-width h, which stays
// exact however close the ends are.
inline double meanKneePolynomial (double lo, double hi) noexcept
{
    const auto m = 0.5 * (lo + hi);
    const auto half = 0.5 * (hi - lo);
    const auto h = half * half;
    const auto m2 = m * m;
    const auto cube = m2 * m + m * h;
    const auto fourth = m2 * m2 + 2.0 * m2 * h + 0.2 * h * h;
    const auto fifth = m * (m2 * m2 + 3.3333333333333335 * m2 * h + h * h);
    return m - cube / 6.0 - 0.75 * fourth + 0.5 * fifth;
}

inline double meanSoftClipPolynomial (double lo, double hi) noexcept
{
    const auto m = 0.5 * (lo + hi);
    const auto half = 0.5 * (hi - lo);
    const auto h = half * half;
    const auto m2 = m * m;
    return m - (m2 * m + m * h) + 0.5 * (m2 * m2 + 2.0 * m2 * h + 0.2 * h * h);
}

// Mean of one side of P over lo..hi (0 <= lo < hi).
inline double kneeMean (double lo, double hi, const KneeSide& side) noexcept
{
    if (hi <= side.start)
        return 0.5 * (lo + hi);
    if (lo >= side.end)
        return side.plateau;

    const auto kneeMeanOver = [&side] (double a, double b)
    {
        return side.start + side.width * meanKneePolynomial ((a - side.start) * side.inverseWidth,
                                                             (b - side.start) * side.inverseWidth);
    };

    // Wholly inside the knee: its mean directly, not a ratio of two tiny lengths.
    if (lo >= side.start && hi <= side.end)
        return kneeMeanOver (lo, hi);

    auto sum = 0.0;
    if (lo < side.start)
        sum += (side.start - lo) * 0.5 * (lo + side.start);

    const auto kneeLo = maxOf (lo, side.start);
    const auto kneeHi = minOf (hi, side.end);
    if (kneeHi > kneeLo)
        sum += (kneeHi - kneeLo) * kneeMeanOver (kneeLo, kneeHi);

    if (hi > side.end)
        sum += (hi - side.end) * side.plateau;

    return sum / (hi - lo);
}

// Mean of R over lo..hi (0 <= lo < hi).
inline double softClipMean (double lo, double hi) noexcept
{
    if (hi <= softClipLimit)
        return softClipLimit * meanSoftClipPolynomial (lo * softClipInverse, hi * softClipInverse);
    if (lo >= softClipLimit)
        return 0.5 * softClipLimit;
    return ((hi - softClipLimit) * 0.5 * softClipLimit +
            (softClipLimit - lo) * softClipLimit * meanSoftClipPolynomial (lo * softClipInverse, 1.0)) /
           (hi - lo);
}

inline double tubeSideMean (double lo, double hi, const KneeSide& side) noexcept
{
    return 0.8 * kneeMean (lo, hi, side) + 0.2 * softClipMean (lo, hi);
}

// The exact mean of T between the previous and the present argument (T itself when they agree).
inline double tubeCurveAntialiased (double u1, double u0) noexcept
{
    if (u1 == u0)
        return tubeCurve (u1);

    const auto lo = minOf (u0, u1);
    const auto hi = maxOf (u0, u1);

    if (lo >= 0.0)
        return tubeSideMean (lo, hi, positiveKnee);
    if (hi <= 0.0)
        return -tubeSideMean (-hi, -lo, negativeKnee);

    return (hi * tubeSideMean (0.0, hi, positiveKnee) - (-lo) * tubeSideMean (0.0, -lo, negativeKnee)) / (hi - lo);
}

//==============================================================================
// 1 - exp(-a) to double precision: 0 for a <= 0, 1 from 37.5 on.
inline double oneMinusExp (double a) noexcept
{
    if (!(a > 0.0))
        return 0.0;
    if (a >= 37.5)
        return 1.0;
    return -::expm1 (-a);
}

//==============================================================================
// Texture channels.
using Texture = kestrum::CleanDenseVesk::TextureChannel;

inline double textureGate (double level) noexcept
{
    if (level <= 1.0e-5)
        return 0.0;
    if (level >= 1.0e-4)
        return 1.0;
    return smoothstep ((level - 1.0e-5) / 9.0e-5);
}

// Back to the seed; the generator's own filters and the Warm Tape tone filters start from 0.
inline void resetGenerator (Texture& t) noexcept
{
    t.noiseState = t.seed;
    t.generatorActive = false;
    t.noiseSmooth = t.noiseLow = t.noiseWander = t.lastNoise = 0.0;
    t.tapeSmooth = t.bumpHigh = t.bumpLow = 0.0;
}

// One step of the generator's xorshift32 (shifts 13, 17, 5); returns the new state.
inline uint32_t xorshiftStep (uint32_t& state) noexcept
{
    auto s = state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state = s;
    return s;
}

// A slow random gain wander of the signal (about 3 Hz) plus hiss between 650 Hz and 6 kHz that
// follows the level. Silence with a low level resets the generator, so its sequence restarts.
inline double nextNoise (Texture& t, double x, double level) noexcept
{
    if (absOf (x) < 1.0e-5 && (level < 1.0e-5 || !t.generatorActive))
    {
        if (t.generatorActive)
            resetGenerator (t);
        return 0.0;
    }

    t.generatorActive = true;
    const auto s = xorshiftStep (t.noiseState);

    const auto n = (double) s * 4.656612874161595e-10 - 1.0;
    t.noiseSmooth += t.noiseSmoothStep * (n - t.noiseSmooth);
    t.noiseLow += t.noiseLowStep * (t.noiseSmooth - t.noiseLow);
    t.noiseWander += t.noiseWanderStep * (n * t.noiseScale - t.noiseWander);
    t.lastNoise =
        (t.noiseWander * 0.025 * x + (t.noiseSmooth - t.noiseLow) * minOf (8.0 * level, 1.0) * t.noiseScale * 0.00035) *
        textureGate (level);
    return t.lastNoise;
}

inline double tapeTone (Texture& t, double u, double dry, double smoothing, double bumpAmount, double level) noexcept
{
    t.tapeSmooth = flushBelow (t.tapeSmooth + t.tapeSmoothStep * (u - t.tapeSmooth));
    u += (t.tapeSmooth - u) * smoothing;
    if (bumpAmount > 0.0)
    {
        t.bumpHigh = flushBelow (t.bumpHigh + t.bumpHighStep * (dry - t.bumpHigh));
        t.bumpLow = flushBelow (t.bumpLow + t.bumpLowStep * (dry - t.bumpLow));
        u += (t.bumpHigh - t.bumpLow) * bumpAmount * textureGate (level);
    }
    return u;
}

inline double tubeEvenTerm (Texture& t, double dry, double amount, double level) noexcept
{
    const auto a = maxOf (absOf (dry) * 0.5, level);
    const auto b = maxOf (a - 0.45, 0.0);
    t.evenTerm =
        flushBelow (t.evenTerm + t.evenTermStep * (dry * dry / (7.0 * b * b + 2.8 * a * a + a + 0.02) - t.evenTerm));
    return amount * t.evenTerm;
}

inline double bulkTone (Texture& t, double u, double lowCut, double highCut) noexcept
{
    t.lowCutState = flushBelow (t.lowCutState + t.lowCutStep * (u - t.lowCutState));
    u -= lowCut * t.lowCutState;
    t.highCutState = flushBelow (t.highCutState + t.highCutStep * (u - t.highCutState));
    return u + (t.highCutState - u) * highCut;
}

inline double outputSmoothing (Texture& t, double result, double amount) noexcept
{
    t.outputSmooth = flushBelow (t.outputSmooth + t.outputSmoothStep * (result - t.outputSmooth));
    return result + amount * (t.outputSmooth - result);
}

//==============================================================================
// Level breakpoints of the Bulk makeup and their reciprocal widths.
constexpr double bulkLevels[22] = { 0.0, 0.0001, 0.001, 0.003, 0.01, 0.02, 0.03, 0.05, 0.075, 0.1,  0.15,
                                    0.2, 0.3,    0.4,   0.6,   1.0,  2.0,  4.0,  8.0,  16.0,  32.0, 64.0 };
constexpr double bulkInverseWidths[21] = { 10000.0, 1111.111111111111,
                                           500.0,   142.85714285714286,
                                           100.0,   100.0,
                                           50.0,    40.0,
                                           40.0,    20.0,
                                           20.0,    10.0,
                                           10.0,    5.0,
                                           2.5,     1.0,
                                           0.5,     0.25,
                                           0.125,   0.0625,
                                           0.03125 };

// The Bulk makeup curve at a level (the channel envelope over 0.93) from its breakpoint k.
inline double bulkCurveBetween (const double* curve, double level, int k) noexcept
{
    const auto v = clampOf ((level - bulkLevels[k]) * bulkInverseWidths[k], 0.0, 1.0);
    return curve[k] + (curve[k + 1] - curve[k]) * v;
}

// The breakpoint of a level: the last one at or below it (0 below 1e-4). Levels move slowly, so
// the search starts from a nearby breakpoint and usually takes a step or none.
inline int bulkBreakpoint (double level, int near) noexcept
{
    if (!(level >= 1.0e-4))
        return 0;
    auto k = near < 1 ? 1 : near;
    while (k < 20 && bulkLevels[k + 1] <= level)
        ++k;
    while (k > 1 && bulkLevels[k] > level)
        --k;
    return k;
}

inline double bulkCurveAt (const double* curve, double level) noexcept
{
    return bulkCurveBetween (curve, level, bulkBreakpoint (level, 20));
}
