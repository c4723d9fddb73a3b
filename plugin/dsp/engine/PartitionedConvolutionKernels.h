#pragma once

// The partitioned convolution's multiply-accumulate in its AVX2/FMA build (the plain build lives
// in PartitionedConvolution.cpp). Kept apart from the class so the AVX2 file sees no library code.
namespace vorel::convolutionkernels
{
// Bins of one spectrum half: the 1025 of a 2048-point real transform, padded to whole vectors.
constexpr int binStride = 1032;

// a += k x and, when y is given, b += conj (k) y; with c given also a += centreTap c; with start
// the sums begin at this term. Spectra are binStride real parts followed by binStride imaginary
// parts. Only where hasAvx2Fma() holds.
void accumulateTermAvx2 (float* aRe, float* aIm, float* bRe, float* bIm, const float* k, const float* x, const float* y,
                         const float* c, float centreTap, bool start) noexcept;
} // namespace vorel::convolutionkernels
