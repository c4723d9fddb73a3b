#pragma once

#include "PartitionedConvolutionKernels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

namespace vorel
{
// How the linear-phase renderer applies its kernels: a uniformly partitioned frequency-domain
// convolution (overlap-save, partitions of 1024 taps, 2048-point real transforms). The input of
// each block is transformed once per path and channel into a frequency-domain delay line of the
// last M = 2L / 1024 blocks; an output block is the multiply-accumulate of the kernels'
// partition spectra against that line, transformed back.
//
// Every kernel has 2L + 1 taps, symmetric about tap L. Only the spectra of its first half are
// kept: partition k (taps 1024 k .. 1024 k + 1023) serves the delay of k blocks directly, and
// reversed, with its conjugate spectrum and the sign (-1)^bin, the mirrored taps at the delay of
// M - 1 - k blocks, which start one tap later; tap L is a scalar at the delay of M / 2 blocks.
// That halves the memory of a kernel set and the kernel reads of each output.
//
// prepare allocates; everything else runs on the audio thread, one transform or one partition
// at a time, and never allocates or locks.
class PartitionedConvolution
{
public:
    static constexpr int partitionSize = 1024;
    static constexpr int transformSize = 2 * partitionSize;
    static constexpr int binCount = partitionSize + 1;
    static constexpr int binStride = convolutionkernels::binStride; // bins padded to whole vectors
    static constexpr int maxPaths = 2;
    static constexpr int maxChannels = 2;
    static constexpr int maxKernels = 16;

    // One product of an output: the kernel in slot `kernel` applied to one input channel of a path.
    struct Term
    {
        int32_t kernel = 0;
        int32_t path = 0;
        int32_t inputChannel = 0;
    };

    PartitionedConvolution();
    ~PartitionedConvolution();
    PartitionedConvolution (const PartitionedConvolution&) = delete;
    PartitionedConvolution& operator= (const PartitionedConvolution&) = delete;

    // firLength L: a multiple of 2048. Allocates room for maxKernels kernels and the delay lines
    // of maxPaths paths of maxChannels channels, all zeroed.
    void prepare (int firLength);

    // M: the partitions of a whole kernel (and the blocks the delay line holds).
    int getPartitionCount() const noexcept { return partitions; }

    // The partitions a kernel keeps, M / 2, each one transform.
    int getStoredPartitionCount() const noexcept { return partitions / 2; }

    // 1024 taps for transformKernelPartition to take.
    float* kernelTaps() noexcept { return transformBuffer.data(); }

    // Transforms the taps in kernelTaps() as partition k (0..M/2 - 1) of a kernel.
    void transformKernelPartition (int kernel, int partition) noexcept;

    // The kernel's centre tap L.
    void setCentreTap (int kernel, float value) noexcept { centreTaps[(size_t) kernel] = value; }

    // 2048 samples for transformInput to take: the block before and the block itself.
    float* inputFrame() noexcept { return transformBuffer.data(); }

    // Transforms inputFrame() into the delay line as block number `block` (0 or more) of one
    // path and channel.
    void transformInput (int path, int channel, int64_t block) noexcept;

    // Adds the terms' share of stored partition k (0..M/2 - 1) to the output block of block
    // number `block`, and with k = 0 their centre taps; partition 0 starts a new output block, so
    // an output takes partitions 0, 1, .. in turn. Blocks below 0 count as silence; every block
    // from max (0, block - M + 1) to `block` must be in the delay line.
    void accumulate (int partition, int64_t block, const Term* terms, int count) noexcept;

    // The output block: 1024 samples, valid until the next transform.
    const float* finishOutput() noexcept;

private:
    float* kernelSpectrum (int kernel, int partition) noexcept;
    float* delayLineSpectrum (int path, int channel, int64_t block) noexcept;
    void storeSpectrum (float* destination) noexcept;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> transformBuffer;
    std::vector<float> kernelSpectra, delayLine, direct, mirrored;
    std::array<float, maxKernels> centreTaps {};
    int partitions = 0;
};
} // namespace vorel
