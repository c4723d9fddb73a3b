/*
 * Runs one block of the high-frequency saturation for a stage on the baseline instruction set.
 * saturationKernel turns the run-time character number into one of four template instances; the
 * instance builds a kernel context from the stage and hands it, with the stage's state and the
 * caller's buffers, to runKernel from the included body. That body sits in an unnamed namespace,
 * so the linker cannot swap its functions for those of a build with wider registers.
 */
#include "HfSaturator.h"

#include "../SampleGuards.h"

#include <cmath>
#include <immintrin.h>

// The plain (baseline x86-64, SSE2) build of the high-frequency kernels.
namespace
{
#include "HfSaturatorKernels.inl"
} // namespace

// The character is a template argument, so runKernel is compiled once per character with that
// choice fixed. The context is made anew on each call.
template <int characterType>
void HfSaturator::characterKernel (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                   double* outRight, int numSamples, double driveDb, bool blend, double* side) noexcept
{
    const auto context = stage.makeKernelContext (characterType);
    runKernel<characterType> (stage.state, context, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                              side);
}

// The template is defined in this source file, so other sources can link only to the instances
// emitted here.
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
        // Takes 3 and also every number outside 0 to 2: -1 or 7 runs as character 3, so a kernel
        // runs whatever the number.
        default:
            HfSaturator::characterKernel<3> (stage, inLeft, inRight, outLeft, outRight, numSamples, driveDb, blend,
                                             side);
            break;
    }
}
