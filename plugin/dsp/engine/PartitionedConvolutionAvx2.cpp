/*
 * Builds the shared multiply-accumulate body again in this unit's own anonymous namespace and
 * exports it under a name that accumulate selects at run time.
 */
#include "PartitionedConvolutionKernels.h"

namespace vorel::convolutionkernels
{
namespace
{
#include "PartitionedConvolutionKernels.inl"
} // namespace

void accumulateTermAvx2 (float* aRe, float* aIm, float* bRe, float* bIm, const float* k, const float* x, const float* y,
                         const float* c, float centreTap, bool start) noexcept
{
    accumulateTermBody (aRe, aIm, bRe, bIm, k, x, y, c, centreTap, start);
}
} // namespace vorel::convolutionkernels
