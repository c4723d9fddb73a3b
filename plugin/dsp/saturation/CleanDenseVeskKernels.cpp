// The clean-dense kernels for the baseline x86-64 instruction set. The AVX2/FMA twins compile the
// same body in CleanDenseVeskKernelsAvx2.cpp.

#include "CleanDenseVesk.h"

#include <math.h>

namespace
{
#include "CleanDenseVeskShaping.inl"

// Both channels of one sample, one double each.
struct Pair
{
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

inline double lane (Pair p, int channel) noexcept
{
    return channel == 0 ? p.l : p.r;
}

inline Pair loadPair (const double* left, const double* right, int i) noexcept
{
    return { left[i], right[i] };
}

inline void storePair (Pair p, double* left, double* right, int i) noexcept
{
    left[i] = p.l;
    right[i] = p.r;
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

inline Pair mulAdd (Pair a, Pair b, Pair c) noexcept
{
    return { a.l * b.l + c.l, a.r * b.r + c.r };
}

inline Pair absPair (Pair a) noexcept
{
    return { absOf (a.l), absOf (a.r) };
}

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

inline Pair selectGreater (Pair a, Pair b, Pair ifTrue, Pair ifFalse) noexcept
{
    return { a.l > b.l ? ifTrue.l : ifFalse.l, a.r > b.r ? ifTrue.r : ifFalse.r };
}

// The Warm Tape magnet of each channel moves towards the direction of its driven input's change.
inline Pair magnetStep (Pair magnet, Pair delta, Pair step) noexcept
{
    const auto move = [] (double m, double d, double k)
    {
        if (!isFiniteValue (d) || d == 0.0)
            return m;
        return clampOf (m + ((d > 0.0 ? 1.0 : -1.0) - m) * k, -1.0, 1.0);
    };
    return { move (magnet.l, delta.l, step.l), move (magnet.r, delta.r, step.r) };
}

//==============================================================================
// Both channels of two consecutive samples, lane by lane.
struct Quad
{
    double v[4];
};

template <typename Operation>
inline Quad quadMap (Quad a, Quad b, Operation operation) noexcept
{
    return { { operation (a.v[0], b.v[0]), operation (a.v[1], b.v[1]), operation (a.v[2], b.v[2]),
               operation (a.v[3], b.v[3]) } };
}

inline Quad quadLoad (const double* p) noexcept
{
    return { { p[0], p[1], p[2], p[3] } };
}

inline void quadStore (double* p, Quad q) noexcept
{
    for (int k = 0; k < 4; ++k)
        p[k] = q.v[k];
}

inline Quad quadBroadcast (double x) noexcept
{
    return { { x, x, x, x } };
}

inline Quad operator+ (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (double x, double y) { return x + y; });
}

inline Quad operator- (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (double x, double y) { return x - y; });
}

inline Quad operator* (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (double x, double y) { return x * y; });
}

inline Quad operator/ (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (double x, double y) { return x / y; });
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
    return a * b + c;
}

inline Quad quadSqrt (Quad a) noexcept
{
    return { { ::sqrt (a.v[0]), ::sqrt (a.v[1]), ::sqrt (a.v[2]), ::sqrt (a.v[3]) } };
}

inline Quad quadAbs (Quad a) noexcept
{
    return { { absOf (a.v[0]), absOf (a.v[1]), absOf (a.v[2]), absOf (a.v[3]) } };
}

inline Quad quadMin (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (double x, double y) { return minOf (x, y); });
}

inline Quad quadMax (Quad a, Quad b) noexcept
{
    return quadMap (a, b, [] (double x, double y) { return maxOf (x, y); });
}

inline Quad quadSoftCurve (Quad bias, Quad offset, Quad scale, Quad present, Quad previous) noexcept
{
    Quad y;
    for (int k = 0; k < 4; ++k)
        y.v[k] =
            biasedSigmoidAntialiased (BiasCurve { bias.v[k], offset.v[k], scale.v[k] }, present.v[k], previous.v[k]);
    return y;
}

inline Quad quadGate (Quad level) noexcept
{
    return { { textureGate (level.v[0]), textureGate (level.v[1]), textureGate (level.v[2]),
               textureGate (level.v[3]) } };
}

inline Quad quadOneMinusExp (Quad a) noexcept
{
    return { { oneMinusExp (a.v[0]), oneMinusExp (a.v[1]), oneMinusExp (a.v[2]), oneMinusExp (a.v[3]) } };
}

#include "CleanDenseVeskKernelBody.inl"
} // namespace

namespace kestrum
{
template <int characterType>
void CleanDenseVesk::characterKernel (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                      double* outLeft, double* outRight, int numSamples) noexcept
{
    runKernel<characterType> (stage.state, stage.drive, stage.coefficients, stage.config, stage.textureActive, inLeft,
                              inRight, outLeft, outRight, numSamples);
}

template void CleanDenseVesk::characterKernel<0> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
template void CleanDenseVesk::characterKernel<1> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
template void CleanDenseVesk::characterKernel<2> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
template void CleanDenseVesk::characterKernel<3> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                  int) noexcept;
} // namespace kestrum
