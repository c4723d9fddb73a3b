// The multiply-accumulate of the partitioned convolution, compiled once per instruction set.
// PartitionedConvolution.cpp and PartitionedConvolutionAvx2.cpp include it inside an anonymous
// namespace of their own (after PartitionedConvolutionKernels.h), so nothing compiled for AVX2
// can stand in for the plain code at link time. Plain loops over split real and imaginary arrays,
// left to the compiler to vectorise (with fused multiply-adds in the AVX2 build).

constexpr int kernelBins = binStride;

// a (+)= k x and b (+)= conj (k) y, reading the kernel once; with assign the sums start here.
template <bool assign>
void directAndMirrored (float* __restrict aRe, float* __restrict aIm, float* __restrict bRe, float* __restrict bIm,
                        const float* __restrict kRe, const float* __restrict kIm, const float* __restrict xRe,
                        const float* __restrict xIm, const float* __restrict yRe, const float* __restrict yIm) noexcept
{
    for (int i = 0; i < kernelBins; ++i)
    {
        const auto kr = kRe[i], ki = kIm[i];
        aRe[i] = (assign ? 0.0f : aRe[i]) + (kr * xRe[i] - ki * xIm[i]);
        aIm[i] = (assign ? 0.0f : aIm[i]) + (kr * xIm[i] + ki * xRe[i]);
        bRe[i] = (assign ? 0.0f : bRe[i]) + (kr * yRe[i] + ki * yIm[i]);
        bIm[i] = (assign ? 0.0f : bIm[i]) + (kr * yIm[i] - ki * yRe[i]);
    }
}

// a (+)= k x; with assign the sums start here (b at zero).
template <bool assign>
void directOnly (float* __restrict aRe, float* __restrict aIm, float* __restrict bRe, float* __restrict bIm,
                 const float* __restrict kRe, const float* __restrict kIm, const float* __restrict xRe,
                 const float* __restrict xIm) noexcept
{
    for (int i = 0; i < kernelBins; ++i)
    {
        aRe[i] = (assign ? 0.0f : aRe[i]) + (kRe[i] * xRe[i] - kIm[i] * xIm[i]);
        aIm[i] = (assign ? 0.0f : aIm[i]) + (kRe[i] * xIm[i] + kIm[i] * xRe[i]);
        if (assign)
            bRe[i] = bIm[i] = 0.0f;
    }
}

// a += k x and, when y is given, b += conj (k) y; with c given also a += centreTap c. With start
// the sums begin at this term instead. Every spectrum is binStride real parts followed by
// binStride imaginary parts.
void accumulateTermBody (float* aRe, float* aIm, float* bRe, float* bIm, const float* k, const float* x, const float* y,
                         const float* c, float centreTap, bool start) noexcept
{
    const auto* kIm = k + kernelBins;
    const auto* xIm = x + kernelBins;
    if (y != nullptr)
    {
        if (start)
            directAndMirrored<true> (aRe, aIm, bRe, bIm, k, kIm, x, xIm, y, y + kernelBins);
        else
            directAndMirrored<false> (aRe, aIm, bRe, bIm, k, kIm, x, xIm, y, y + kernelBins);
    }
    else
    {
        if (start)
            directOnly<true> (aRe, aIm, bRe, bIm, k, kIm, x, xIm);
        else
            directOnly<false> (aRe, aIm, bRe, bIm, k, kIm, x, xIm);
    }

    if (c != nullptr)
    {
        const float* __restrict cRe = c;
        const float* __restrict cIm = c + kernelBins;
        float* __restrict outRe = aRe;
        float* __restrict outIm = aIm;
        for (int i = 0; i < kernelBins; ++i)
        {
            outRe[i] += centreTap * cRe[i];
            outIm[i] += centreTap * cIm[i];
        }
    }
}
