// The clean-dense kernels for processors with AVX2 and FMA: the body of CleanDenseVeskKernels.cpp
// with both channels in one SSE register (VEX-encoded) and fused multiply-adds. This file is
// compiled with -mavx2 -mfma; everything it defines besides the four kernels has internal linkage,
// so none of its code can replace a plain function at link time.

#include "CleanDenseVesk.h"

#include <immintrin.h>
#include <algorithm>
#include <math.h>
#include <tuple>
#include <type_traits>

namespace
{
#include "CleanDenseVeskShaping.inl"

#include "CleanDenseVeskAvx2Ops.inl"
#include "CleanDenseVeskAvx2Quad.inl"
// The recursions run a stretch without their flushes and again with them only when a state came
// near the flush level (see the kernel body).
constexpr bool deferredFlushes = true;
// Their state steps are also rearranged so that each waits on one fused multiply-add (same
// formulas, rounded differently).
constexpr bool shortChains = true;
// One band's recursions use the 256-bit registers too (CleanDenseVeskOneBandPasses.inl).
#define KESTRUM_CLEAN_DENSE_ONE_BAND_WIDE_PASSES 1

#include "CleanDenseVeskKernelBody.inl"

} // namespace

namespace kestrum
{
template <int characterType>
void CleanDenseVesk::characterKernelAvx2 (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                          double* outLeft, double* outRight, int numSamples) noexcept
{
    runKernel<characterType> (stage.state, stage.drive, stage.coefficients, stage.config, stage.textureActive, inLeft,
                              inRight, outLeft, outRight, numSamples, stage.scratch);
}

template <int characterType>
void CleanDenseVesk::characterKernelPairAvx2 (CleanDenseVesk& a, const KernelBuffers& ba, CleanDenseVesk& b,
                                              const KernelBuffers& bb, int numSamples) noexcept
{
    const KernelBand bands[2] { { &a.state, &a.drive, &a.coefficients, &a.config, a.textureActive, ba.inLeft,
                                  ba.inRight, ba.outLeft, ba.outRight, &a.scratch },
                                { &b.state, &b.drive, &b.coefficients, &b.config, b.textureActive, bb.inLeft,
                                  bb.inRight, bb.outLeft, bb.outRight, &b.scratch } };
    runKernelGroup<characterType, 2> (bands, numSamples);
}

template void CleanDenseVesk::characterKernelPairAvx2<0> (CleanDenseVesk&, const KernelBuffers&, CleanDenseVesk&,
                                                          const KernelBuffers&, int) noexcept;
template void CleanDenseVesk::characterKernelPairAvx2<1> (CleanDenseVesk&, const KernelBuffers&, CleanDenseVesk&,
                                                          const KernelBuffers&, int) noexcept;
template void CleanDenseVesk::characterKernelPairAvx2<2> (CleanDenseVesk&, const KernelBuffers&, CleanDenseVesk&,
                                                          const KernelBuffers&, int) noexcept;
template void CleanDenseVesk::characterKernelPairAvx2<3> (CleanDenseVesk&, const KernelBuffers&, CleanDenseVesk&,
                                                          const KernelBuffers&, int) noexcept;

template void CleanDenseVesk::characterKernelAvx2<0> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
template void CleanDenseVesk::characterKernelAvx2<1> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
template void CleanDenseVesk::characterKernelAvx2<2> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
template void CleanDenseVesk::characterKernelAvx2<3> (CleanDenseVesk&, const double*, const double*, double*, double*,
                                                      int) noexcept;
} // namespace kestrum
