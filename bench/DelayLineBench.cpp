/*
 * Times three ways of delaying the same stereo block, each a benchmark that prepares its line and
 * buffers once, outside the timed loop. The blocks are processed in place, so the output of one
 * iteration is the input of the next.
 */
#include "dsp/engine/DelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <vector>

// A stereo 512-sample block through a variable delay of 2134 samples (the linear-phase sidechain
// alignment), frame by frame and as one block, beside JUCE's integer-delay line doing the same.
namespace
{
constexpr int blockSamples = 512;
// Longer than a block: 2134 = 4 * 512 + 86, so what comes out was put in four or five iterations
// earlier.
constexpr int delaySamples = 2134;

void delayLineBlock (benchmark::State& state)
{
    DelayLine line;
    line.prepare (delaySamples + 86, delaySamples);
    std::vector<float> left (blockSamples, 0.25f), right (blockSamples, -0.25f);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSamples; ++i)
        {
            // processFrame works in place on one sample per channel, so the copying in and out of
            // this array is part of the measured time.
            float frame[2] = { left[(size_t) i], right[(size_t) i] };
            line.processFrame (2, frame);
            left[(size_t) i] = frame[0];
            right[(size_t) i] = frame[1];
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    // Counts stereo frames, 512 per iteration and not 1024, so the three rates compare directly.
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (delayLineBlock);

// The same through the block form, both channels in place.
void delayLineBlockForm (benchmark::State& state)
{
    DelayLine line;
    line.prepare (delaySamples + 86, delaySamples);
    std::vector<float> left (blockSamples, 0.25f), right (blockSamples, -0.25f);
    // Taken once: the vectors are never resized, so the pointers hold for every iteration.
    float* const channels[] = { left.data(), right.data() };

    for (auto _ : state)
    {
        line.processBlock (2, channels, blockSamples);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (delayLineBlockForm);

void juceDelayLineBlock (benchmark::State& state)
{
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> line (delaySamples + 87);
    line.prepare ({ 48000.0, (juce::uint32) blockSamples, 2 });
    // Must stay within the maximum given to the constructor, here 2134 of 2221.
    line.setDelay ((float) delaySamples);
    std::vector<float> left (blockSamples, 0.25f), right (blockSamples, -0.25f);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSamples; ++i)
        {
            line.pushSample (0, left[(size_t) i]);
            line.pushSample (1, right[(size_t) i]);
            left[(size_t) i] = line.popSample (0);
            right[(size_t) i] = line.popSample (1);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (juceDelayLineBlock);
} // namespace
