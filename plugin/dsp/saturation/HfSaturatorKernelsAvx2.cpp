#include "HfSaturator.h"

#include "../SampleGuards.h"

#include <cmath>
#include <immintrin.h>

// The AVX2/FMA build of the high-frequency kernels, compiled with -mavx2 -mfma. Everything here
// has internal linkage and calls no inline function of a shared header (only intrinsics and the
// C library), so no AVX2 instruction can reach the plain build through the linker.
namespace hfkernelsavx2
{
namespace
{
#include "HfSaturatorKernels.inl"
} // namespace
} // namespace hfkernelsavx2

template <int characterType>
void HfSaturator::characterKernelAvx2 (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                       double* outRight, int numSamples, double driveDb, bool blend,
                                       double* side) noexcept
{
    const auto context = stage.makeKernelContext (characterType);
    hfkernelsavx2::runKernel<characterType> (stage.state, context, inLeft, inRight, outLeft, outRight, numSamples,
                                             driveDb, blend, side);
}

template void HfSaturator::characterKernelAvx2<0> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<1> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<2> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;
template void HfSaturator::characterKernelAvx2<3> (HfSaturator&, const double*, const double*, double*, double*, int,
                                                   double, bool, double*) noexcept;

void saturationKernelAvx2 (HfSaturator& stage, int characterType, const double* inLeft, const double* inRight,
                           double* outLeft, double* outRight, int numSamples, double driveDb, bool blend,
                           double* side) noexcept
{
    switch (characterType)
    {
        case 0:
            HfSaturator::characterKernelAvx2<0> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
        case 1:
            HfSaturator::characterKernelAvx2<1> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
        case 2:
            HfSaturator::characterKernelAvx2<2> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
        default:
            HfSaturator::characterKernelAvx2<3> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                                 side);
            break;
    }
}
