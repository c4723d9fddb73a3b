#include "processor/VorelEQProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

// The whole processor's processBlock at 48 kHz, stereo, 512-sample blocks, as a host calls it:
// the default state (every band off: engine, delay lines, clipper path and output stage), sixteen
// static Bells, sixteen dynamic Bells, and sixteen Bells in linear phase (also at 96 and 192 kHz).
// The floor beside it is a bare pass-through of the same buffer (one copy per channel), what a
// host pays for any plug-in. Beside the mean, each run reports the median and the worst single
// block in thread CPU time (time the thread was preempted is not counted), so a block that does
// far more than its share shows (see BlockTimes).
namespace
{
constexpr int blockSamples = 512;

enum class Scene
{
    defaults,
    staticBells,
    dynamicBells,
    linearPhase
};

void setValue (VorelEQProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::AudioBuffer<float> makeNoise()
{
    juce::AudioBuffer<float> buffer (4, blockSamples);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSamples; ++i)
            buffer.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    for (int c = 2; c < 4; ++c)
        buffer.clear (c, 0, blockSamples);
    return buffer;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// Each block's thread CPU time. Beside the median and the worst block: the 99th percentile
// against the median (a block that costs more every so many blocks, a periodic tick or feed,
// shows there), the blocks that took 50 us more than the median per second of thread time, and
// where the worst block fell in the run. The floor below is timed the same way, so a worst block
// that is only the machine's (an interrupt, a stolen slice) shows there at the same rate.
class BlockTimes
{
public:
    BlockTimes() { seconds.reserve (1 << 20); }

    void add (double blockSeconds)
    {
        if (seconds.size() < seconds.capacity())
            seconds.push_back (blockSeconds);
    }

    void report (benchmark::State& state)
    {
        if (seconds.empty())
            return;
        const auto worst = std::max_element (seconds.begin(), seconds.end());
        const auto worstIndex = (double) (worst - seconds.begin());
        const auto total = std::accumulate (seconds.begin(), seconds.end(), 0.0);
        auto sorted = seconds;
        std::sort (sorted.begin(), sorted.end());
        const auto median = sorted[sorted.size() / 2];
        const auto spikes = std::count_if (sorted.begin(), sorted.end(), [median] (double t) { return t > median + 50.0e-6; });

        state.counters["medianBlockUs"] = 1.0e6 * median;
        state.counters["worstBlockUs"] = 1.0e6 * sorted.back();
        state.counters["worstToMedian"] = sorted.back() / median;
        state.counters["p99ToMedian"] = sorted[sorted.size() * 99 / 100] / median;
        state.counters["spikesPerSecond"] = total > 0.0 ? (double) spikes / total : 0.0;
        state.counters["worstAtBlock"] = worstIndex;
    }

private:
    std::vector<double> seconds;
};

void runProcessor (benchmark::State& state, Scene scene, double sampleRate = 48000.0)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime; // the parameter state runs a timer

    auto processor = std::make_unique<VorelEQProcessor>();
    if (scene != Scene::defaults)
    {
        for (int b = 0; b < numBands; ++b)
        {
            setValue (*processor, bandParameterId (b, "enabled"), 1.0f);
            setValue (*processor, bandParameterId (b, "frequency"), 40.0f * std::pow (2.0f, 0.6f * (float) b));
            setValue (*processor, bandParameterId (b, "gain"), b % 2 == 0 ? 4.0f : -4.0f);
            setValue (*processor, bandParameterId (b, "q"), 1.5f);
            setValue (*processor, bandParameterId (b, "dynamic"), scene == Scene::dynamicBells ? 1.0f : 0.0f);
            setValue (*processor, bandParameterId (b, "threshold"), -30.0f);
        }
        if (scene == Scene::linearPhase)
            setValue (*processor, "linearPhase", 1.0f);
    }

    processor->prepareToPlay (sampleRate, blockSamples);
    const auto input = makeNoise();
    juce::AudioBuffer<float> block (4, blockSamples);
    juce::MidiBuffer midi;

    // Past the first kernels, the latency and the ramps, so the figure is the steady cost.
    for (int i = 0; i < 200 * (int) (sampleRate / 48000.0); ++i)
    {
        block.makeCopyOf (input, true);
        processor->processBlock (block, midi);
    }

    BlockTimes times;
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, 0, blockSamples);
        processor->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
        times.add (threadSeconds() - start);
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSamples);
    times.report (state);
}

void BM_Processor_Defaults (benchmark::State& state)
{
    runProcessor (state, Scene::defaults);
}

void BM_Processor_16StaticBells (benchmark::State& state)
{
    runProcessor (state, Scene::staticBells);
}

void BM_Processor_16DynamicBells (benchmark::State& state)
{
    runProcessor (state, Scene::dynamicBells);
}

void BM_Processor_LinearPhase16Bells (benchmark::State& state)
{
    runProcessor (state, Scene::linearPhase, (double) state.range (0));
}

// The floor: the same buffer refilled and handed back untouched, timed block by block as above.
void BM_Processor_PassThroughCopyFloor (benchmark::State& state)
{
    const auto input = makeNoise();
    juce::AudioBuffer<float> block (4, blockSamples);
    BlockTimes times;
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, 0, blockSamples);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
        times.add (threadSeconds() - start);
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSamples);
    times.report (state);
}

// What the machine does to a fixed piece of work as long as the default scene's block: the
// same dependent arithmetic on registers every block, no memory, no plug-in. Its worst block
// against its median is the most any block can be shown to keep on this machine.
void BM_Processor_FixedWorkFloor (benchmark::State& state)
{
    BlockTimes times;
    double x = 1.0;
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        for (int i = 0; i < 2048; ++i)
            x = x * 0.999999 + 1.0e-6;
        benchmark::DoNotOptimize (x);
        times.add (threadSeconds() - start);
    }
    times.report (state);
}
} // namespace

BENCHMARK (BM_Processor_PassThroughCopyFloor);
BENCHMARK (BM_Processor_FixedWorkFloor);
BENCHMARK (BM_Processor_Defaults);
BENCHMARK (BM_Processor_16StaticBells);
BENCHMARK (BM_Processor_16DynamicBells);
BENCHMARK (BM_Processor_LinearPhase16Bells)->Arg (48000)->Arg (96000)->Arg (192000);
