#include "dsp/saturation/BandSaturator.h"
#include "dsp/saturation/SaturationBank.h"

#include <juce_dsp/juce_dsp.h>

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

// Saturating bands on a stereo 512-sample block at 48 kHz, in the engine's sub-blocks of 16, at
// ECO (2x), STANDARD (4x) and HIGH (8x); beside them JUCE's oversampling of the same factor
// (linear-phase half-band FIR, double precision) with a std::tanh waveshaper between, the stock
// way to run a curve oversampled. Asleep saturators show what a band without saturation costs.
// Each block is also timed on its own: worstToMedian is the slowest block over the median one.
namespace
{
constexpr int blockSamples = 512;
constexpr int subBlockSamples = 16;
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;

BandSettings saturatingBell (double frequencyHz)
{
    BandSettings s;
    s.enabled = true;
    s.kestrum = true;
    s.frequency = frequencyHz;
    s.q = 0.8;
    s.drive = 18.0;
    s.mix = 1.0;
    return s;
}

std::vector<StereoPair> programme()
{
    std::vector<StereoPair> x (blockSamples);
    for (int n = 0; n < blockSamples; ++n)
    {
        const auto t = n / sampleRate;
        x[(size_t) n] = { 0.3 * std::sin (twoPi * 220.0 * t) + 0.2 * std::sin (twoPi * 1900.0 * t),
                          0.25 * std::sin (twoPi * 330.0 * t + 0.4) + 0.15 * std::sin (twoPi * 4100.0 * t) };
    }
    return x;
}

// bands saturators spread from 120 Hz to 9 kHz, woken and settled before timing.
void runSaturators (benchmark::State& state, int bands, bool asleep, bool throughBank = false)
{
    const auto quality = (int32_t) state.range (0);
    auto saturators = std::make_unique<BandSaturator[]> ((size_t) bands);
    for (int b = 0; b < bands; ++b)
    {
        auto s = saturatingBell (120.0 * std::pow (75.0, b / std::max (1.0, bands - 1.0)));
        s.kestrum = !asleep;
        saturators[(size_t) b].prepare (sampleRate, s, quality);
        saturators[(size_t) b].dynamics.prepare (sampleRate, s, 38);
    }

    const auto input = programme();
    std::vector<StereoPair> output (blockSamples), sum (blockSamples);
    auto bank = std::make_unique<SaturationBank>();
    std::vector<BandSaturator*> pointers;
    for (int b = 0; b < bands; ++b)
        pointers.push_back (&saturators[(size_t) b]);
    const auto block = [&]
    {
        for (int start = 0; start < blockSamples; start += subBlockSamples)
        {
            if (throughBank)
            {
                StereoPair bankSum[subBlockSamples];
                bank->process (pointers.data(), bands, input.data() + start, bankSum, subBlockSamples, false);
                for (int i = 0; i < subBlockSamples; ++i)
                {
                    sum[(size_t) (start + i)].left += bankSum[i].left;
                    sum[(size_t) (start + i)].right += bankSum[i].right;
                }
                continue;
            }
            for (int b = 0; b < bands; ++b)
            {
                auto& saturator = saturators[(size_t) b];
                saturator.processBlock (input.data() + start, nullptr, output.data() + start, subBlockSamples, false,
                                        saturator.dynamics);
                for (int i = start; i < start + subBlockSamples; ++i)
                {
                    sum[(size_t) i].left += output[(size_t) i].left;
                    sum[(size_t) i].right += output[(size_t) i].right;
                }
            }
        }
    };

    for (int n = 0; n < 40; ++n) // past the hold, the fade-in and the drive ramp
        block();

    std::vector<double> blockSeconds;
    blockSeconds.reserve (100000);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchsignals::timedBlock (block);
        benchmark::DoNotOptimize (sum.data());
        benchmark::ClobberMemory();
        blockSeconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);

    if (!blockSeconds.empty())
    {
        std::sort (blockSeconds.begin(), blockSeconds.end());
        state.counters["worstToMedian"] = blockSeconds.back() / blockSeconds[blockSeconds.size() / 2];
    }
}

void oneSaturatingBand (benchmark::State& state)
{
    runSaturators (state, 1, false);
}

void sixteenSaturatingBands (benchmark::State& state)
{
    runSaturators (state, 16, false);
}

// The same sixteen through the bank the engine runs them in.
void sixteenSaturatingBandsInABank (benchmark::State& state)
{
    runSaturators (state, 16, false, true);
}

void sixteenAsleepSaturators (benchmark::State& state)
{
    runSaturators (state, 16, true);
}

// The same factor through juce::dsp::Oversampling, tanh on every oversampled sample.
void juceOversampledTanh (benchmark::State& state)
{
    const auto factorLog2 = (size_t) state.range (0) + 1;
    juce::dsp::Oversampling<double> oversampling (
        2, factorLog2, juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple, true, false);
    oversampling.initProcessing (blockSamples);

    const auto input = programme();
    juce::AudioBuffer<double> buffer (2, blockSamples);
    for (auto _ : state)
    {
        for (int n = 0; n < blockSamples; ++n)
        {
            buffer.setSample (0, n, input[(size_t) n].left);
            buffer.setSample (1, n, input[(size_t) n].right);
        }
        juce::dsp::AudioBlock<double> block (buffer);
        auto up = oversampling.processSamplesUp (block);
        for (size_t c = 0; c < up.getNumChannels(); ++c)
        {
            auto* x = up.getChannelPointer (c);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                x[i] = std::tanh (4.0 * x[i]);
        }
        oversampling.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
} // namespace

// Argument: the quality (0 ECO 2x, 1 STANDARD 4x, 2 HIGH 8x); for JUCE the same factor.
BENCHMARK (oneSaturatingBand)->DenseRange (0, 2);
BENCHMARK (juceOversampledTanh)->DenseRange (0, 2);
BENCHMARK (sixteenSaturatingBands)->DenseRange (0, 2);
BENCHMARK (sixteenSaturatingBandsInABank)->DenseRange (0, 2);
BENCHMARK (sixteenAsleepSaturators)->Arg (1);
