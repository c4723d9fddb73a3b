#include "dsp/engine/LinearPhase.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// The linear-phase renderer on a stereo 512-sample block at 48, 96 and 192 kHz with sixteen
// bands, settings steady and settings moving at every 1024-sample block end (a kernel set renders
// and crossfades in every block), in Stereo and in mixed placements, beside juce::dsp::Convolution
// (uniform partitioned) at the same rate and a bare overlap-save convolution with one whole
// juce::dsp::FFT of 4L points per 1024 samples at 48 kHz (how the renderer once applied its
// kernels), both with a stereo FIR of the same 2L + 1 taps, so the figures read as ratios. The
// sliced transform is also set beside one whole juce::dsp::FFT of the same size.
namespace
{
constexpr int blockSamples = 512;
constexpr double benchSampleRate = 48000.0;

std::vector<StereoPair> makeNoise (size_t n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    std::vector<StereoPair> v (n);
    for (auto& p : v)
        p = { noise (rng), noise (rng) };
    return v;
}

// Bells and shelves over the spectrum; with mixedPlacements the bands cycle through Stereo, Mid,
// Side, Left and Right, so every entry of the 2x2 kernel matrix needs its own kernel.
LinearPhaseSnapshot sixteenBands (bool mixedPlacements)
{
    LinearPhaseSnapshot snapshot;
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = snapshot.bands[(size_t) b];
        band.enabled = true;
        band.type = b % 3; // bells and shelves
        band.frequency = 40.0 * std::pow (2.0, 0.6 * b);
        band.gain = b % 2 == 0 ? 3.0 : -2.0;
        band.q = 1.0;
        band.channel = mixedPlacements ? b % 5 : 0;
        snapshot.enableFade[(size_t) b] = 1.0;
        snapshot.transientWeight[(size_t) b] = 1.0;
        snapshot.sustainWeight[(size_t) b] = 1.0;
    }
    return snapshot;
}

void linearPhaseBlock (benchmark::State& state)
{
    const bool moving = state.range (0) != 0;
    const auto rate = state.range (2) > 0 ? (double) state.range (2) : benchSampleRate;
    auto renderer = std::make_unique<vorel::LinearPhase>();
    renderer->prepare (rate, false);
    auto snapshot = sixteenBands (state.range (1) != 0);
    const auto input = makeNoise (blockSamples);

    std::array<StereoPair, 4> out;
    StereoPair zero;
    int blockEnds = 0;
    auto runBlock = [&]
    {
        for (const auto& x : input)
        {
            if (moving && renderer->isBlockEnd())
                snapshot.bands[0].gain = (++blockEnds % 2 == 0) ? 3.5 : 2.5;
            auto raw = x, preEq = x, transient = x, sustain = zero, delta = zero;
            renderer->processSample (out, raw, preEq, transient, sustain, snapshot, delta);
        }
        benchmark::DoNotOptimize (out);
    };

    // Past the first kernel and the latency, so the figure is the steady running cost.
    for (int i = 0; i < 2 * renderer->getLatencySamples() / blockSamples; ++i)
        runBlock();

    for (auto _ : state)
        runBlock();

    // Sixteen kernels of L / 1024 stored partition spectra of split complex floats.
    const auto storedPartitions = renderer->getFirLength() / vorel::PartitionedConvolution::partitionSize;
    state.counters["kernelSetMB"] =
        16.0 * storedPartitions * 2.0 * vorel::PartitionedConvolution::binStride * sizeof (float) / (1024.0 * 1024.0);
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

juce::AudioBuffer<float> stereoKernel (int taps)
{
    juce::AudioBuffer<float> kernel (2, taps);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < taps; ++i)
            kernel.setSample (c, i,
                              noise (rng) * 0.5f * (1.0f - std::cos (6.2831853f * (float) i / (float) (taps - 1))) /
                                  (float) taps);
    return kernel;
}

void juceConvolutionBlock (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto taps = 2 * vorel::LinearPhase::firLengthForRate (rate) + 1;
    juce::dsp::Convolution convolution;
    convolution.prepare ({ rate, (juce::uint32) blockSamples, 2 });
    convolution.loadImpulseResponse (stereoKernel (taps), rate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> buffer (2, blockSamples);
    const auto input = makeNoise (blockSamples);
    auto fill = [&]
    {
        for (int i = 0; i < blockSamples; ++i)
        {
            buffer.setSample (0, i, (float) input[(size_t) i].left);
            buffer.setSample (1, i, (float) input[(size_t) i].right);
        }
    };
    auto process = [&]
    {
        fill();
        juce::dsp::AudioBlock<float> block (buffer);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    // The kernel loads on the convolution's own background thread and is swapped in by process.
    for (int attempt = 0; attempt < 400 && convolution.getCurrentIRSize() != taps; ++attempt)
    {
        process();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    if (convolution.getCurrentIRSize() != taps)
    {
        state.SkipWithError ("impulse response did not load");
        return;
    }
    for (int i = 0; i < 64; ++i)
        process();

    for (auto _ : state)
    {
        process();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

// Overlap-save with whole transforms: per 1024 samples one forward FFT of the newest N samples
// (left + j right), a product with the stereo kernel spectrum and one inverse FFT.
void bareFftConvolutionBlock (benchmark::State& state)
{
    const auto firLength = vorel::LinearPhase::firLengthForRate (benchSampleRate);
    const auto n = 4 * firLength;
    int order = 0;
    while ((1 << order) < n)
        ++order;
    juce::dsp::FFT fft (order);

    std::vector<std::complex<float>> kernelSpectrum ((size_t) n), frame ((size_t) n), spectrum ((size_t) n),
        product ((size_t) n), result ((size_t) n), ring (2 * (size_t) n);
    {
        const auto kernel = stereoKernel (2 * firLength + 1);
        std::vector<std::complex<float>> taps ((size_t) n);
        for (int i = 0; i < 2 * firLength + 1; ++i)
            taps[(size_t) i] = kernel.getSample (0, i);
        fft.perform (taps.data(), kernelSpectrum.data(), false);
    }

    const auto input = makeNoise (blockSamples);
    std::vector<StereoPair> output ((size_t) 1024);
    int ringPosition = 0, blockPosition = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSamples; ++i)
        {
            ring[(size_t) ringPosition] = { (float) input[(size_t) i].left, (float) input[(size_t) i].right };
            ringPosition = (ringPosition + 1) % (2 * n);
            if (++blockPosition == 1024)
            {
                blockPosition = 0;
                for (int j = 0; j < n; ++j)
                    frame[(size_t) j] = ring[(size_t) ((ringPosition + n + j) % (2 * n))];
                fft.perform (frame.data(), spectrum.data(), false);
                for (int j = 0; j < n; ++j)
                    product[(size_t) j] = spectrum[(size_t) j] * kernelSpectrum[(size_t) j];
                fft.perform (product.data(), result.data(), true);
                for (int j = 0; j < 1024; ++j)
                    output[(size_t) j] = { result[(size_t) (n - 1024 + j)].real(),
                                           result[(size_t) (n - 1024 + j)].imag() };
            }
        }
        benchmark::DoNotOptimize (output.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

void slicedTransform (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    SlicedFft fft;
    fft.prepare (n);
    std::vector<std::complex<float>> in ((size_t) n, { 0.25f, -0.5f }), out ((size_t) n);
    for (auto _ : state)
    {
        fft.start (in.data(), out.data(), false);
        while (!fft.step())
        {
        }
        benchmark::DoNotOptimize (out.data());
    }
}

void wholeTransform (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    int order = 0;
    while ((1 << order) < n)
        ++order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> in ((size_t) n, { 0.25f, -0.5f }), out ((size_t) n);
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), false);
        benchmark::DoNotOptimize (out.data());
    }
}
} // namespace

BENCHMARK (linearPhaseBlock)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 48000, 96000, 192000 } })
    ->ArgNames ({ "moving", "mixedPlacements", "rate" })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (juceConvolutionBlock)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (bareFftConvolutionBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (slicedTransform)->Arg (32768)->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeTransform)->Arg (32768)->Unit (benchmark::kMicrosecond);
