/*
 * Measures CleanDenseVesk three ways on the same two sines: in blocks with a chosen kernel build,
 * sample by sample, and against a plain tanh shaper. Setup happens before the timed loop, and the
 * stage keeps its state between iterations. All three count 2048 items per iteration, so their
 * rates compare directly.
 */
#include "dsp/saturation/CleanDenseVesk.h"
#include "dsp/saturation/CpuFeatures.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

// The clean-dense stage on steady single-character blocks at 4x of 48 kHz, the way a STANDARD
// saturation path runs it: sub-blocks of 16 base samples (64 oversampled), 18 dB of drive (overdrive
// blend and Warm Tube branch on), plain kernels and AVX2/FMA kernels. No JUCE stage does the same;
// a bare juce::dsp::WaveShaper with std::tanh on the same samples is the reference point.
namespace
{
constexpr double stageRate = 4.0 * 48000.0;
constexpr int subBlockSamples = 64;
// Has to be a multiple of subBlockSamples, as the loops do not shorten the last sub-block: 2048 /
// 64 = 32 calls per iteration.
constexpr int bufferSamples = 2048;
constexpr double benchDriveDb = 18.0;

// Two sines of different pitch, level and phase, so the channels never carry the same data
// throughout. Separate outputs leave the input intact, so the stage runs need no refill.
struct StereoSignal
{
    StereoSignal() : left (bufferSamples), right (bufferSamples), outLeft (bufferSamples), outRight (bufferSamples)
    {
        for (int i = 0; i < bufferSamples; ++i)
        {
            left[(size_t) i] = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / stageRate);
            right[(size_t) i] = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 1499.0 * i / stageRate + 0.3);
        }
    }

    std::vector<double> left, right, outLeft, outRight;
};

// The caller prepares the stage and picks the kernels; both must hold for the whole call. The same
// value goes to both drive arguments, so the drive stays steady.
void runStage (benchmark::State& state, kestrum::CleanDenseVesk& stage, StereoSignal& signal)
{
    for (auto _ : state)
    {
        for (int start = 0; start < bufferSamples; start += subBlockSamples)
            stage.processBlock (signal.left.data() + start, signal.right.data() + start, signal.outLeft.data() + start,
                                signal.outRight.data() + start, subBlockSamples, benchDriveDb, benchDriveDb);
        benchmark::DoNotOptimize (signal.outLeft.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * bufferSamples);
}

void cleanDenseKernel (benchmark::State& state)
{
    const auto character = (int) state.range (0);
    const auto avx2 = state.range (1) != 0;
    if (avx2 && !processorHasAvx2Fma())
    {
        // SkipWithError marks the run but does not leave the function, hence the return.
        state.SkipWithError ("no AVX2/FMA on this processor");
        return;
    }

    kestrum::CleanDenseVesk::Config config;
    config.character = character;
    config.extendedRange = true;
    kestrum::CleanDenseVesk stage;
    stage.prepare (stageRate, 2, config);
    StereoSignal signal;

    if (avx2)
    {
        runStage (state, stage, signal);
    }
    else
    {
        // Must be a named object: it lives to the end of this branch and so covers the timed loop,
        // where a temporary would be gone before it.
        ScopedPlainKernels plain;
        runStage (state, stage, signal);
    }

    // Indexed by the character argument, so a value above 3 in the registration needs a name here
    // too. Arguments { 1, 0 } give the label "WarmTube plain".
    static const char* names[] = { "WarmTape", "WarmTube", "CleanDense", "Bulk" };
    state.SetLabel (std::string (names[character]) + (avx2 ? " avx2" : " plain"));
}

// The blended per-sample path on the same steady blocks, which the kernels stand in for.
void cleanDenseBlend (benchmark::State& state)
{
    const auto character = (int) state.range (0);
    kestrum::CleanDenseVesk::Config config;
    config.character = character;
    config.extendedRange = true;
    kestrum::CleanDenseVesk stage;
    stage.prepare (stageRate, 2, config);
    StereoSignal signal;

    // One sample per channel is gathered here and scattered again, so this copying is part of the
    // per-sample figure.
    std::array<double, 2> in {}, out {};
    for (auto _ : state)
    {
        for (int i = 0; i < bufferSamples; ++i)
        {
            in = { signal.left[(size_t) i], signal.right[(size_t) i] };
            stage.processSample (out, in, benchDriveDb);
            signal.outLeft[(size_t) i] = out[0];
            signal.outRight[(size_t) i] = out[1];
        }
        benchmark::DoNotOptimize (signal.outLeft.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * bufferSamples);
}

void tanhWaveShaper (benchmark::State& state)
{
    juce::dsp::WaveShaper<double, double (*) (double)> shaper { [] (double x) { return std::tanh (x); } };
    StereoSignal signal;
    for (auto _ : state)
    {
        // The shaper works in place, so the input is copied first. Otherwise tanh would be applied
        // to its own result, and a peak of 0.5 would shrink to 0.462, then 0.432, and so on.
        signal.outLeft = signal.left;
        signal.outRight = signal.right;
        for (int start = 0; start < bufferSamples; start += subBlockSamples)
        {
            double* channels[] = { signal.outLeft.data() + start, signal.outRight.data() + start };
            // The block only refers to the two channel pointers, so the shaper writes straight
            // into the output buffers.
            juce::dsp::AudioBlock<double> block (channels, 2, (size_t) subBlockSamples);
            shaper.process (juce::dsp::ProcessContextReplacing<double> (block));
        }
        benchmark::DoNotOptimize (signal.outLeft.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * bufferSamples);
}
} // namespace

// Every character with both builds, eight runs; the names follow the order of range (0) and range
// (1).
BENCHMARK (cleanDenseKernel)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })->ArgNames ({ "character", "avx2" });
BENCHMARK (cleanDenseBlend)->DenseRange (0, 3)->ArgName ("character");
BENCHMARK (tanhWaveShaper);
