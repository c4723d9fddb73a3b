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

inline Pair sqrtPair (Pair a) noexcept
{
    return { ::sqrt (a.l), ::sqrt (a.r) };
}

inline Pair absPair (Pair a) noexcept
{
    return { absOf (a.l), absOf (a.r) };
}

inline Pair minPair (Pair a, Pair b) noexcept
{
    return { minOf (a.l, b.l), minOf (a.r, b.r) };
}

inline Pair maxPair (Pair a, Pair b) noexcept
{
    return { maxOf (a.l, b.l), maxOf (a.r, b.r) };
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

inline Pair softCurvePair (const BiasCurve& curve, Pair present, Pair previous) noexcept
{
    return { biasedSigmoidAntialiased (curve, present.l, previous.l),
             biasedSigmoidAntialiased (curve, present.r, previous.r) };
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
