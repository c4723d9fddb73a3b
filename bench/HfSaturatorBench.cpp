#include "dsp/saturation/CpuFeatures.h"
#include "dsp/saturation/HfSaturator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// The high-frequency stage's kernels, plain and AVX2/FMA, beside its general per-sample path on
// the same steady block: a 3 kHz stereo band at 4x (192 kHz), 12 dB of drive, 64-sample calls.
namespace
{
constexpr int oversampling = 4;
constexpr double stageRate = 48000.0 * oversampling;
constexpr int callSize = 16 * oversampling;
constexpr int signalSize = 4096;

enum class Mode
{
    general,
    plainKernel,
    avx2Kernel
};

void runStage (benchmark::State& state, Mode mode)
{
    const auto character = (int) state.range (0);
    if (mode == Mode::avx2Kernel && !processorHasAvx2Fma())
    {
        state.SkipWithError ("no AVX2/FMA on this processor");
        return;
    }

    std::vector<double> left (signalSize), right (signalSize), outLeft (signalSize), outRight (signalSize),
        side (signalSize);
    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < signalSize; ++i)
    {
        const auto t = i / stageRate;
        left[(size_t) i] = 0.4 * std::sin (twoPi * 3100.0 * t) + 0.1 * std::sin (twoPi * 7300.0 * t);
        right[(size_t) i] = 0.35 * std::sin (twoPi * 3100.0 * t + 0.5);
    }

    HfSaturator stage;
    stage.setTargets (3000.0, 0.0, 0, false, character);
    stage.prepare (stageRate, oversampling);
    constexpr double driveDb = 12.0;

    const auto pass = [&]
    {
        for (int start = 0; start < signalSize; start += callSize)
        {
            const auto s = (size_t) start;
            switch (mode)
            {
                case Mode::general:
                    stage.processGeneral (left.data() + s, right.data() + s, outLeft.data() + s, outRight.data() + s,
                                          callSize, driveDb, driveDb, false, side.data() + s);
                    break;
                case Mode::plainKernel:
                    saturationKernel (stage, character, left.data() + s, right.data() + s, outLeft.data() + s,
                                      outRight.data() + s, callSize, driveDb, false, side.data() + s);
                    break;
                case Mode::avx2Kernel:
                    saturationKernelAvx2 (stage, character, left.data() + s, right.data() + s, outLeft.data() + s,
                                          outRight.data() + s, callSize, driveDb, false, side.data() + s);
                    break;
            }
        }
    };

    pass();
    for (auto _ : state)
    {
        pass();
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::DoNotOptimize (outRight.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * signalSize);
}

void BM_HfSaturatorGeneral (benchmark::State& state)
{
    runStage (state, Mode::general);
}
void BM_HfSaturatorKernelPlain (benchmark::State& state)
{
    runStage (state, Mode::plainKernel);
}
void BM_HfSaturatorKernelAvx2 (benchmark::State& state)
{
    runStage (state, Mode::avx2Kernel);
}
} // namespace

// Argument: the character (0 Warm Tape, 1 Warm Tube with its side signal, 2 Clean Dense, 3 Bulk).
BENCHMARK (BM_HfSaturatorGeneral)->DenseRange (0, 3);
BENCHMARK (BM_HfSaturatorKernelPlain)->DenseRange (0, 3);
BENCHMARK (BM_HfSaturatorKernelAvx2)->DenseRange (0, 3);

// Four stages of one character (3, 4.5, 6 and 9 kHz bands, drives 6 to 24 dB) over the same
// 4096 samples in 64-sample calls through processGroup, in the build the processor chooses (the
// AVX-512 build runs the four side by side, the AVX2 build two by two; VESK_BENCH_KERNELS=avx2 or
// plain forces one). Argument: the character.
namespace
{
void runHfGroup (benchmark::State& state, int character, int size)
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double frequencies[4] { 3000.0, 4500.0, 6000.0, 9000.0 };
    constexpr double drives[4] { 6.0, 12.0, 18.0, 24.0 };
    std::vector<double> signal[4][2], out[4][3];
    HfSaturator stages[4];
    for (int k = 0; k < 4; ++k)
    {
        for (auto& v : signal[k])
            v.resize (signalSize);
        for (auto& v : out[k])
            v.resize (signalSize);
        for (int i = 0; i < signalSize; ++i)
        {
            const auto t = i / stageRate;
            signal[k][0][(size_t) i] =
                0.4 * std::sin (twoPi * frequencies[k] * t) + 0.1 * std::sin (twoPi * 7300.0 * t);
            signal[k][1][(size_t) i] = 0.35 * std::sin (twoPi * frequencies[k] * t + 0.5);
        }
        stages[k].setTargets (frequencies[k], 0.0, 0, false, character);
        stages[k].prepare (stageRate, oversampling);
    }

    const auto pass = [&]
    {
        for (int start = 0; start < signalSize; start += callSize)
        {
            const auto s = (size_t) start;
            HfSaturator* group[4];
            HfSaturator::KernelCall calls[4];
            for (int k = 0; k < 4; ++k)
            {
                group[k] = &stages[k];
                calls[k] = { signal[k][0].data() + s,
                             signal[k][1].data() + s,
                             out[k][0].data() + s,
                             out[k][1].data() + s,
                             drives[k],
                             drives[k],
                             false,
                             out[k][2].data() + s };
            }
            HfSaturator::processGroup (group, calls, size, callSize);
        }
    };

    pass();
    for (auto _ : state)
    {
        pass();
        benchmark::DoNotOptimize (out[0][0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * size * signalSize);
}

void BM_HfSaturatorGroupOfFour (benchmark::State& state)
{
    runHfGroup (state, (int) state.range (0), 4);
}

// The first 1..4 of those stages (Warm Tape) as one group: what the bank runs for the bands left
// over from groups of four (the AVX-512 build as one group with idle lanes).
void BM_HfSaturatorGroupOf (benchmark::State& state)
{
    runHfGroup (state, 0, (int) state.range (0));
}
} // namespace

BENCHMARK (BM_HfSaturatorGroupOfFour)->DenseRange (0, 3);
BENCHMARK (BM_HfSaturatorGroupOf)->DenseRange (1, 4);
