#include "processor/VorelEQProcessor.h"

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

// The whole processor on a stereo 512-sample block at 48 kHz with sixteen Bells, their saturation
// on at the quality of the argument (0 ECO 2x, 1 STANDARD 4x, 2 HIGH 8x) and, as the reference
// point, the same sixteen Bells without saturation. Each block is also timed on its own: the
// counter worstToMedian is the slowest block over the median block of the run (a block that costs
// far more than the others would miss its real-time budget first).
namespace
{
constexpr int blockSamples = 512;
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;

void setPlain (VorelEQProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void sixteenBells (benchmark::State& state, bool saturating, int quality)
{
    // The parameter state expects a message manager, as in a host.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    auto processor = std::make_unique<VorelEQProcessor>();

    for (int b = 0; b < 16; ++b)
    {
        const auto id = [b] (const char* name)
        { return "band" + juce::String (b + 1).paddedLeft ('0', 2) + "_" + name; };
        setPlain (*processor, id ("enabled"), 1.0f);
        setPlain (*processor, id ("type"), 0.0f);
        setPlain (*processor, id ("frequency"), (float) (60.0 * std::pow (2.0, 0.47 * b)));
        setPlain (*processor, id ("gain"), 3.0f);
        setPlain (*processor, id ("kestrum"), saturating ? 1.0f : 0.0f);
        setPlain (*processor, id ("kestrumDrive"), 18.0f);
        setPlain (*processor, id ("kestrumMix"), 100.0f);
    }
    setPlain (*processor, "kestrumQuality", (float) quality);
    processor->prepareToPlay (sampleRate, blockSamples);

    juce::AudioBuffer<float> buffer (4, blockSamples);
    juce::MidiBuffer midi;
    int64_t position = 0;
    const auto block = [&]
    {
        buffer.clear();
        for (int n = 0; n < blockSamples; ++n, ++position)
        {
            const auto t = (double) position / sampleRate;
            buffer.setSample (0, n, (float) (0.3 * std::sin (twoPi * 220.0 * t) + 0.1 * std::sin (twoPi * 3100.0 * t)));
            buffer.setSample (1, n, (float) (0.25 * std::sin (twoPi * 330.0 * t + 0.4)));
        }
        processor->processBlock (buffer, midi);
    };

    for (int n = 0; n < 60; ++n) // past the fades and the drive ramps
        block();

    std::vector<double> blockSeconds;
    blockSeconds.reserve (100000);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchsignals::timedBlock (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        blockSeconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);

    if (!blockSeconds.empty())
    {
        auto sorted = blockSeconds;
        std::sort (sorted.begin(), sorted.end());
        state.counters["worstToMedian"] = sorted.back() / sorted[sorted.size() / 2];
    }
    processor->releaseResources();
}

void processorSixteenSaturatingBells (benchmark::State& state)
{
    sixteenBells (state, true, (int) state.range (0));
}

void processorSixteenPlainBells (benchmark::State& state)
{
    sixteenBells (state, false, 1);
}
} // namespace

BENCHMARK (processorSixteenSaturatingBells)->DenseRange (0, 2);
BENCHMARK (processorSixteenPlainBells);
