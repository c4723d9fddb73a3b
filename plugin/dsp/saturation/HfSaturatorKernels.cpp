#include "HfSaturator.h"

#include "../SampleGuards.h"

#include <cmath>

// The plain (baseline x86-64) build of the high-frequency kernels.
namespace
{
double absOf (double x) noexcept
{
    return std::abs (x);
}
double minOf (double a, double b) noexcept
{
    return b < a ? b : a;
}
double maxOf (double a, double b) noexcept
{
    return a < b ? b : a;
}
bool isFiniteValue (double x) noexcept
{
    return std::isfinite (x);
}

// A NaN takes the lower bound.
double clampOf (double x, double lo, double hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}

double flushBelow (double x, double threshold) noexcept
{
    return sampleguards::flush (x, threshold);
}

double cleanInput (double x) noexcept
{
    return sampleguards::clean (x, sampleguards::saturationInputMagnitude);
}

void evaluateCurves (const BiasCurve& low, const BiasCurve& high, const double (&present)[4],
                     const double (&previous)[4], double (&result)[4]) noexcept
{
    result[0] = biasedSigmoidAntialiased (low, present[0], previous[0]);
    result[1] = biasedSigmoidAntialiased (low, present[1], previous[1]);
    result[2] = biasedSigmoidAntialiased (high, present[2], previous[2]);
    result[3] = biasedSigmoidAntialiased (high, present[3], previous[3]);
}

#include "HfSaturatorKernels.inl"
} // namespace

template <int characterType>
void HfSaturator::characterKernel (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                   double* outRight, int numSamples, double driveDb, bool blend, double* side) noexcept
{
    const auto context = stage.makeKernelContext (characterType);
    runKernel<characterType> (stage.state, context, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                              side);
}

template void HfSaturator::characterKernel<0> (HfSaturator&, const double*, const double*, double*, double*, int,
                                               double, bool, double*) noexcept;
template void HfSaturator::characterKernel<1> (HfSaturator&, const double*, const double*, double*, double*, int,
                                               double, bool, double*) noexcept;
template void HfSaturator::characterKernel<2> (HfSaturator&, const double*, const double*, double*, double*, int,
                                               double, bool, double*) noexcept;
template void HfSaturator::characterKernel<3> (HfSaturator&, const double*, const double*, double*, double*, int,
                                               double, bool, double*) noexcept;

void saturationKernel (HfSaturator& stage, int characterType, const double* inLeft, const double* inRight,
                       double* outLeft, double* outRight, int numSamples, double driveDb, bool blend,
                       double* side) noexcept
{
    switch (characterType)
    {
        case 0:
            HfSaturator::characterKernel<0> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                             side);
            break;
        case 1:
            HfSaturator::characterKernel<1> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                             side);
            break;
        case 2:
            HfSaturator::characterKernel<2> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                             side);
            break;
        default:
            HfSaturator::characterKernel<3> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                             side);
            break;
    }
}
