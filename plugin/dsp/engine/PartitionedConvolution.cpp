/*
 * Convolves blocks of 1024 samples with long symmetric kernels in the frequency domain. Kernel
 * partitions and input frames pass through one shared transform buffer into their stores,
 * accumulate sums their products into a direct and a mirrored spectrum, and finishOutput merges
 * the two and transforms back. Because that buffer serves taps, input and output alike, each fill
 * must be transformed before the next, and an output block must be used before the buffer is
 * filled again.
 */
#include "PartitionedConvolution.h"

#include "dsp/saturation/CpuFeatures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace vorel
{
namespace
{
// Has to match transformSize: 2 to the power 11 is 2048.
constexpr int transformOrder = 11;
constexpr size_t spectrumFloats = 2 * (size_t) PartitionedConvolution::binStride; // real part, then imaginary

using convolutionkernels::binStride;
#include "PartitionedConvolutionKernels.inl"
} // namespace

PartitionedConvolution::PartitionedConvolution() = default;
PartitionedConvolution::~PartitionedConvolution() = default;

void PartitionedConvolution::prepare (int firLength)
{
    jassert (firLength >= transformSize && firLength % transformSize == 0);
    // A kernel spans about 2L taps, so L = 4096 gives 8 partitions, of which 4 are stored.
    partitions = 2 * firLength / partitionSize;

    if (fft == nullptr)
        fft = std::make_unique<juce::dsp::FFT> (transformOrder);

    // JUCE's real transforms work in place on twice the transform size.
    transformBuffer.assign (2 * (size_t) transformSize, 0.0f);
    kernelSpectra.assign ((size_t) maxKernels * (size_t) getStoredPartitionCount() * spectrumFloats, 0.0f);
    delayLine.assign ((size_t) (maxPaths * maxChannels) * (size_t) partitions * spectrumFloats, 0.0f);
    direct.assign (spectrumFloats, 0.0f);
    mirrored.assign (spectrumFloats, 0.0f);
    centreTaps.fill (0.0f);
}

float* PartitionedConvolution::kernelSpectrum (int kernel, int partition) noexcept
{
    // Spectra lie kernel by kernel, with a kernel's stored partitions next to each other.
    const auto index = (size_t) kernel * (size_t) getStoredPartitionCount() + (size_t) partition;
    return kernelSpectra.data() + index * spectrumFloats;
}

float* PartitionedConvolution::delayLineSpectrum (int path, int channel, int64_t block) noexcept
{
    // Each path and channel pair owns a ring of M spectra. Block b overwrites block b - M, so
    // older blocks can no longer be read.
    const auto line = (size_t) (path * maxChannels + channel);
    const auto index = line * (size_t) partitions + (size_t) (block % partitions);
    return delayLine.data() + index * spectrumFloats;
}

// The real transform's bins 0..1024 from the transform buffer into split form; the padding bins
// stay zero from prepare.
void PartitionedConvolution::storeSpectrum (float* destination) noexcept
{
    fft->performRealOnlyForwardTransform (transformBuffer.data(), true);
    const auto* bins = transformBuffer.data();
    auto* re = destination;
    auto* im = destination + binStride;
    for (int i = 0; i < binCount; ++i)
    {
        re[i] = bins[2 * i];
        im[i] = bins[2 * i + 1];
    }
}

void PartitionedConvolution::transformKernelPartition (int kernel, int partition) noexcept
{
    // The taps fill only the first half. The zeros confine the wrap-around of the circular product
    // to the first 1024 output samples, which finishOutput skips. They are written anew each time
    // because the transform works in place.
    std::fill (transformBuffer.begin() + partitionSize, transformBuffer.begin() + transformSize, 0.0f);
    storeSpectrum (kernelSpectrum (kernel, partition));
}

void PartitionedConvolution::transformInput (int path, int channel, int64_t block) noexcept
{
    storeSpectrum (delayLineSpectrum (path, channel, block));
}

void PartitionedConvolution::accumulate (int partition, int64_t block, const Term* terms, int count) noexcept
{
    const auto directBlock = block - partition;
    // With M = 8, block 20 and partition 1, the direct taps read block 19, the mirrored ones block
    // 14 and the centre tap block 16.
    const auto mirroredBlock = block - (partitions - 1 - partition);
    const auto centreBlock = block - partitions / 2;

    auto* aRe = direct.data();
    auto* aIm = aRe + binStride;
    auto* bRe = mirrored.data();
    auto* bIm = bRe + binStride;

    // Stored partitions stop at M / 2 - 1, so the mirrored block is older than the direct one; if
    // the direct block precedes the start, neither has anything to add. Partition 0 always gets
    // past this.
    if (directBlock < 0)
        return;

    const auto avx2 = hasAvx2Fma();
    for (int t = 0; t < count; ++t)
    {
        const auto& term = terms[t];
        const auto* k = kernelSpectrum (term.kernel, partition);
        const auto* x = delayLineSpectrum (term.path, term.inputChannel, directBlock);
        const auto* y = mirroredBlock >= 0 ? delayLineSpectrum (term.path, term.inputChannel, mirroredBlock) : nullptr;
        const auto* c = partition == 0 && centreBlock >= 0
                            ? delayLineSpectrum (term.path, term.inputChannel, centreBlock)
                            : nullptr;
        const auto centreTap = centreTaps[(size_t) term.kernel];
        // The newest block is always there, so partition 0's first term starts both sums.
        const auto start = partition == 0 && t == 0;
        if (avx2)
            convolutionkernels::accumulateTermAvx2 (aRe, aIm, bRe, bIm, k, x, y, c, centreTap, start);
        else
            accumulateTermBody (aRe, aIm, bRe, bIm, k, x, y, c, centreTap, start);
    }
}

const float* PartitionedConvolution::finishOutput() noexcept
{
    // A partition reversed within its 1024 taps has, on the 2048-point grid, the conjugate
    // spectrum times e^(-j pi bin) = (-1)^bin; the mirrored sum takes that sign here, once.
    const auto* aRe = direct.data();
    const auto* aIm = aRe + binStride;
    const auto* bRe = mirrored.data();
    const auto* bIm = bRe + binStride;
    auto* bins = transformBuffer.data();
    for (int i = 0; i < binCount; ++i)
    {
        const auto sign = (i & 1) != 0 ? -1.0f : 1.0f;
        bins[2 * i] = aRe[i] + sign * bRe[i];
        bins[2 * i + 1] = aIm[i] + sign * bIm[i];
    }

    fft->performRealOnlyInverseTransform (transformBuffer.data());
    // Only the second half is a valid linear convolution; the first half holds wrapped-around
    // samples.
    return transformBuffer.data() + partitionSize;
}
} // namespace vorel
