// The clean-dense kernels for the baseline x86-64 instruction set. The AVX2/FMA twins compile the
// same body in CleanDenseVeskKernelsAvx2.cpp.

#include "CleanDenseVesk.h"

#include <emmintrin.h>
#include <math.h>

namespace
{
#include "CleanDenseVeskShaping.inl"

// Both channels of one sample, one double each.
struct Pair
{
    // Every operation on a Pair below treats l and r separately, so the two channels do not mix
    // here.
    double l, r;
};

inline Pair pairOf (double l, double r) noexcept
{
    return { l, r };
}

inline Pair broadcast (double x) noexcept
{
    return { x, x };
}

// Channel 0 is left; any other index gives right, with no range check.
inline double lane (Pair p, int channel) noexcept
{
    return channel == 0 ? p.l : p.r;
}

// Takes the channels from two separate arrays, whereas loadInterleaved expects left and right side
// by side in one.
inline Pair loadPair (const double* left, const double* right, int i) noexcept
{
    return { left[i], right[i] };
}

inline void storePair (Pair p, double* left, double* right, int i) noexcept
{
    left[i] = p.l;
    right[i] = p.r;
}

// Sample i of an interleaved buffer starts at offset 2 * i, which the caller must add to p.
inline Pair loadInterleaved (const double* p) noexcept
{
    return { p[0], p[1] };
}

inline void storeInterleaved (double* p, Pair x) noexcept
{
    p[0] = x.l;
    p[1] = x.r;
}

inline Pair operator+ (Pair a, Pair b) noexcept
{
    return { a.l + b.l, a.r + b.r };
}

inline Pair operator- (Pair a, Pair b) noexcept
{
    return { a.l - b.l, a.r - b.r };
}

inline Pair operator* (Pair a, Pair b) noexcept
{
    return { a.l * b.l, a.r * b.r };
}

inline Pair operator/ (Pair a, Pair b) noexcept
{
    return { a.l / b.l, a.r / b.r };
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

// The product and the sum are rounded separately, since the baseline instruction set has no fused
// multiply-add. Last digits can therefore differ from the FMA builds.
inline Pair mulAdd (Pair a, Pair b, Pair c) noexcept
{
    return { a.l * b.l + c.l, a.r * b.r + c.r };
}

inline Pair absPair (Pair a) noexcept
{
    return { absOf (a.l), absOf (a.r) };
}

// Non-finite and oversized input is left to the scalar cleanSample, one channel at a time. The
// AVX-512 form does it with masks: non-finite becomes 0 and the rest is held within -32..32.
inline Pair cleanPair (Pair a) noexcept
{
    return { cleanSample (a.l), cleanSample (a.r) };
}

inline Pair flushPair (Pair a) noexcept
{
    return { flushBelow (a.l), flushBelow (a.r) };
}

inline Pair clampPair (Pair a, double lo, double hi) noexcept
{
    return { clampOf (a.l, lo, hi), clampOf (a.r, lo, hi) };
}

// Each channel decides for itself. The comparison is strict, so equal values, and a NaN on either
// side, take ifFalse.
inline Pair selectGreater (Pair a, Pair b, Pair ifTrue, Pair ifFalse) noexcept
{
    return { a.l > b.l ? ifTrue.l : ifFalse.l, a.r > b.r ? ifTrue.r : ifFalse.r };
}

// The Warm Tape magnet of each channel moves towards the direction of its driven input's change.
inline Pair magnetStep (Pair magnet, Pair delta, Pair step) noexcept
{
    // Covers the share k of the distance to +1 or -1. With m = 0.5 and k = 0.1, a rising input
    // gives 0.5 + 0.5 * 0.1 = 0.55 and a falling one 0.5 - 1.5 * 0.1 = 0.35.
    const auto move = [] (double m, double d, double k)
    {
        // Without this test a change of 0 or NaN would fail d > 0.0 below and pull the magnet
        // towards -1.
        if (!isFiniteValue (d) || d == 0.0)
            return m;
        // The limit matters for steps above 1: m = 0.5 with k = 3 would land on 2.
        return clampOf (m + ((d > 0.0 ? 1.0 : -1.0) - m) * k, -1.0, 1.0);
    };
    return { move (magnet.l, delta.l, step.l), move (magnet.r, delta.r, step.r) };
}

// a > b ? ifTrue : ifFalse without a branch: the level rises and falls with the signal.
inline double pickGreater (double a, double b, double ifTrue, double ifFalse) noexcept
{
    // The comparison yields all ones or all zeros, so the and/andnot pair passes exactly one of
    // the two values. NaN compares false and gives ifFalse.
    const auto mask = _mm_cmpgt_sd (_mm_set_sd (a), _mm_set_sd (b));
    return _mm_cvtsd_f64 (
        _mm_or_pd (_mm_and_pd (mask, _mm_set_sd (ifTrue)), _mm_andnot_pd (mask, _mm_set_sd (ifFalse))));
}

// Either channel whose value and level both lie below the limit (its generator meets silence).
inline bool bothBelow (Pair x, Pair level, double limit) noexcept
{
    // Value and level must be low in the same channel: a quiet left value with a quiet right level
    // does not count.
    return (absOf (x.l) < limit && level.l < limit) || (absOf (x.r) < limit && level.r < limit);
}

// Both generators' xorshift32 step (shifts 13, 17, 5) on two 32-bit lanes, scaled to -1..1.
inline Pair xorshiftNoise (__m128i& states) noexcept
{
    // A state of 0 stays 0 under these shifts, so each generator needs a nonzero seed. All four
    // 32-bit lanes step, but only the lower two are converted to output.
    auto s = states;
    s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 13));
    s = _mm_xor_si128 (s, _mm_srli_epi32 (s, 17));
    s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 5));
    states = s;
    // SSE2 converts only signed integers. Flipping the top bit subtracts 2^31 from the unsigned
    // state, and adding 2^31 back as a double restores it: state 0x80000000 becomes 0, then
    // 2147483648.
    const auto value = _mm_add_pd (_mm_cvtepi32_pd (_mm_xor_si128 (s, _mm_set1_epi32 ((int) 0x80000000u))),
                                   _mm_set1_pd (2147483648.0)); // exactly the unsigned states
    alignas (16) double v[2];
    _mm_store_pd (v, value);
    // The factor is about 2 / (2^32 - 1), so the largest state, 4294967295, lands at about 1 and
    // state 1 just above -1.
    return { v[0] * 4.656612874161595e-10 - 1.0, v[1] * 4.656612874161595e-10 - 1.0 };
}

//==============================================================================
// Both channels of two consecutive samples, as two SSE2 registers.
struct Quad
{
    // The number of samples one Quad covers; the AVX-512 Quad has 4 here, so loops must step by
    // this constant and not by a fixed 2.
    static constexpr int samples = 2;
    // lo holds left and right of the first sample, hi those of the second, in the order of an
    // interleaved buffer.
    __m128d lo, hi;
};

// Applies a two-register operation to both halves, so each operator below states its intrinsic
// once.
template <typename Operation>
inline Quad quadMap (Quad a, Quad b, Operation operation) noexcept
{
    return { operation (a.lo, b.lo), operation (a.hi, b.hi) };
}

// Reads four doubles from p. The unaligned load puts no alignment demand on the caller.
inline Quad quadLoad (const double* p) noexcept
{
    return { _mm_loadu_pd (p), _mm_loadu_pd (p + 2) };
}

inline void quadStore (double* p, Quad q) noexcept
{
    _mm_storeu_pd (p, q.lo);
    _mm_storeu_pd (p + 2, q.hi);
}

// Spreads one value per sample over both channels: p = { 3, 7 } gives lanes 3, 3, 7, 7. Only two
// doubles are read.
inline Quad quadPairs (const double* p) noexcept
{
    return { _mm_set1_pd (p[0]), _mm_set1_pd (p[1]) };
}

inline Quad quadBroadcast (double x) noexcept
{
    return { _mm_set1_pd (x), _mm_set1_pd (x) };
}

inline Quad operator+ (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (__m128d x, __m128d y) { return _mm_add_pd (x, y); });
}

inline Quad operator- (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (__m128d x, __m128d y) { return _mm_sub_pd (x, y); });
}

inline Quad operator* (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (__m128d x, __m128d y) { return _mm_mul_pd (x, y); });
}

inline Quad operator/ (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (__m128d x, __m128d y) { return _mm_div_pd (x, y); });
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

// Rounds twice, as mulAdd does, where the AVX-512 form rounds once.
inline Quad quadMulAdd (Quad a, Quad b, Quad c) noexcept
{
    return a * b + c;
}

inline Quad quadSqrt (Quad a) noexcept
{
    return { _mm_sqrt_pd (a.lo), _mm_sqrt_pd (a.hi) };
}

inline Quad quadAbs (Quad a) noexcept
{
    // -0.0 has only its sign bit set, so andnot clears the sign and keeps every other bit.
    const auto sign = _mm_set1_pd (-0.0);
    return { _mm_andnot_pd (sign, a.lo), _mm_andnot_pd (sign, a.hi) };
}

// min and max as minOf and maxOf pick, for the finite values they see here.
inline Quad quadMin (Quad a, Quad b) noexcept
{
    // The instruction returns its second operand when either is NaN, so swapping the arguments
    // would change the result for such input.
    return quadMap (a, b, [] (__m128d x, __m128d y) { return _mm_min_pd (x, y); });
}

inline Quad quadMax (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (__m128d x, __m128d y) { return _mm_max_pd (x, y); });
}

// Bits are mixed individually, so each mask lane must be all ones or all zeros, as the SSE2
// comparisons deliver.
inline __m128d selectLanes (__m128d mask, __m128d whenSet, __m128d otherwise) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, whenSet), _mm_andnot_pd (mask, otherwise));
}

// The antialiased soft curve: close arguments take the same quotient at their midpoint, which is
// exactly the curve there; a midpoint of exactly 0 gives exactly 0.
inline __m128d softCurveLanes (__m128d bias, __m128d offset, __m128d scale, __m128d present, __m128d previous) noexcept
{
    const auto difference = _mm_andnot_pd (_mm_set1_pd (-0.0), _mm_sub_pd (present, previous));
    // A NaN difference compares false, so such lanes keep their own arguments.
    const auto close = _mm_cmplt_pd (difference, _mm_set1_pd (1.0e-5));
    const auto mid = _mm_mul_pd (_mm_set1_pd (0.5), _mm_add_pd (present, previous));
    const auto one = _mm_set1_pd (1.0);
    // In close lanes v1 and v0 become the same v, and the quotient below reduces to v / sqrt (v *
    // v + 1).
    const auto v1 = _mm_add_pd (selectLanes (close, mid, present), bias);
    const auto v0 = _mm_add_pd (selectLanes (close, mid, previous), bias);
    const auto root0 = _mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (v0, v0), one));
    const auto root1 = _mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (v1, v1), one));
    // This equals (root1 - root0) / (v1 - v0), the mean of the curve between the two arguments,
    // but never divides by their small difference; the divisor is at least 2. For v0 = 0 and v1 =
    // 0.75 both forms give 0.75 / 2.25 = 0.25 / 0.75 = 1/3.
    const auto quotient = _mm_div_pd (_mm_add_pd (v1, v0), _mm_add_pd (root0, root1));
    const auto y = _mm_mul_pd (scale, _mm_sub_pd (quotient, offset));
    // Keeps silence exactly silent even where rounding leaves a small remainder between quotient
    // and offset.
    const auto zero = _mm_and_pd (close, _mm_cmpeq_pd (mid, _mm_setzero_pd()));
    return _mm_andnot_pd (zero, y);
}

inline Quad quadSoftCurve (Quad bias, Quad offset, Quad scale, Quad present, Quad previous) noexcept
{
    return { softCurveLanes (bias.lo, offset.lo, scale.lo, present.lo, previous.lo),
             softCurveLanes (bias.hi, offset.hi, scale.hi, present.hi, previous.hi) };
}

// A scalar function of the stage on each lane.
template <typename Function>
inline Quad quadEach (Quad a, Function function) noexcept
{
    // Goes through memory so the scalar function sees one lane at a time, in the order left,
    // right, left, right.
    alignas (16) double v[4];
    quadStore (v, a);
    for (auto& x : v)
        x = function (x);
    return quadLoad (v);
}

// Uses the scalar textureGate itself, where the AVX-512 build evaluates the gate with vector
// arithmetic.
inline Quad quadGate (Quad level) noexcept
{
    return quadEach (level, [] (double x) { return textureGate (x); });
}

inline Quad quadOneMinusExp (Quad a) noexcept
{
    return quadEach (a, [] (double x) { return oneMinusExp (x); });
}

#include "CleanDenseVeskKernelBody.inl"
} // namespace

namespace kestrum
{
// Unpacks one stage into the argument list of the shared body, with the character fixed at compile
// time. The AVX2 and AVX-512 twins pass the same list, so a change to runKernel's parameters must
// be carried through all three.
template <int characterType>
void CleanDenseVesk::characterKernel (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                      double* outLeft, double* outRight, int numSamples) noexcept
{
    runKernel<characterType> (stage.state, stage.drive, stage.coefficients, stage.config, stage.textureActive, inLeft,
                              inRight, outLeft, outRight, numSamples, stage.scratch);
}

// The template is defined only in this source file, so callers elsewhere link to these
// instantiations; a further character needs its own.
template void CleanDenseVesk::characterKernel<0> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
template void CleanDenseVesk::characterKernel<1> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
template void CleanDenseVesk::characterKernel<2> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
template void CleanDenseVesk::characterKernel<3> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
} // namespace kestrum
