// The multiply-accumulate of the partitioned convolution, compiled once per instruction set.
// PartitionedConvolution.cpp and PartitionedConvolutionAvx2.cpp include it inside an anonymous
// namespace of their own (after PartitionedConvolutionKernels.h), so nothing compiled for AVX2
// can stand in for the plain code at link time. Plain loops over split real and imaginary arrays,
// left to the compiler to vectorise (with fused multiply-adds in the AVX2 build).

constexpr int kernelBins = binStride;

// a += k x and, when y is given, b += conj (k) y, reading the kernel once; with c given also
// a += centreTap c. Every spectrum is binStride real parts followed by binStride imaginary parts.
void accumulateTermBody (float* __restrict aRe, float* __restrict aIm, float* __restrict bRe, float* __restrict bIm,
                         const float* __restrict k, const float* __restrict x, const float* __restrict y,
                         const float* __restrict c, float centreTap) noexcept
{
    const float* __restrict kRe = k;
    const float* __restrict kIm = k + kernelBins;
    const float* __restrict xRe = x;
    const float* __restrict xIm = x + kernelBins;

    if (y != nullptr)
    {
        const float* __restrict yRe = y;
        const float* __restrict yIm = y + kernelBins;
        for (int i = 0; i < kernelBins; ++i)
        {
            const auto kr = kRe[i], ki = kIm[i];
            aRe[i] += kr * xRe[i] - ki * xIm[i];
            aIm[i] += kr * xIm[i] + ki * xRe[i];
            bRe[i] += kr * yRe[i] + ki * yIm[i];
            bIm[i] += kr * yIm[i] - ki * yRe[i];
        }
    }
    else
    {
        for (int i = 0; i < kernelBins; ++i)
        {
            aRe[i] += kRe[i] * xRe[i] - kIm[i] * xIm[i];
            aIm[i] += kRe[i] * xIm[i] + kIm[i] * xRe[i];
        }
    }

    if (c != nullptr)
    {
        const float* __restrict cRe = c;
        const float* __restrict cIm = c + kernelBins;
        for (int i = 0; i < kernelBins; ++i)
        {
            aRe[i] += centreTap * cRe[i];
            aIm[i] += centreTap * cIm[i];
        }
    }
}
