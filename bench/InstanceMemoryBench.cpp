#include "processor/VorelEQProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <vector>

// What one plug-in instance adds to the resident memory of its host, at a sample rate: several
// processors are made and prepared, then run in linear phase for a while with sixteen bands in
// mixed channel placements and components, a listen band and moving gains (so every kernel slot the renderers
// have is in use), and the growth of the process's resident set is divided among them. The time
// column means nothing here; the counters are the figures.
namespace
{
constexpr int instances = 4;
constexpr int blockSamples = 512;

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

void setValue (VorelEQProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void instanceResidentMemory (benchmark::State& state)
{
#if defined(__GLIBC__)
    // A fixed threshold: large blocks come from and go back to the system, so memory that an
    // earlier run freed is not counted as reused by this one.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
#endif
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto rate = (double) state.range (0);

    // One processor made first and kept, so the figure leaves out what the process sets up once
    // (JUCE's singletons, the saturation tables, FFTW's plans) and no instance reuses memory
    // another one gave back.
    auto first = std::make_unique<VorelEQProcessor>();
    first->prepareToPlay (rate, blockSamples);

    for (auto _ : state)
    {
#if defined(__GLIBC__)
        malloc_trim (0); // what earlier runs freed is given back, so reusing it counts again
#endif
        const auto before = residentMegabytes();
        std::vector<std::unique_ptr<VorelEQProcessor>> processors;
        double prepared = 0.0;
        for (int i = 0; i < instances; ++i)
        {
            auto processor = std::make_unique<VorelEQProcessor>();
            for (int b = 0; b < numBands; ++b)
            {
                setValue (*processor, bandParameterId (b, "enabled"), 1.0f);
                setValue (*processor, bandParameterId (b, "frequency"), 40.0f * std::pow (2.0f, 0.6f * (float) b));
                setValue (*processor, bandParameterId (b, "gain"), b % 2 == 0 ? 4.0f : -4.0f);
                setValue (*processor, bandParameterId (b, "channel"), (float) (b % 5));
                setValue (*processor, bandParameterId (b, "component"), (float) (b % 3));
            }
            setValue (*processor, "linearPhase", 1.0f);
            processor->prepareToPlay (rate, blockSamples);
            processor->listenBand.store (3);
            processors.push_back (std::move (processor));
        }
        prepared = residentMegabytes();

        juce::AudioBuffer<float> block (4, blockSamples);
        juce::MidiBuffer midi;
        juce::Random random (1);
        for (int n = 0; n < 100; ++n)
        {
            for (auto& processor : processors)
            {
                if (n % 8 == 0)
                    setValue (*processor, bandParameterId (0, "gain"), n % 16 == 0 ? 5.0f : 3.0f);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSamples; ++i)
                        block.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
                block.clear (2, 0, blockSamples);
                block.clear (3, 0, blockSamples);
                processor->processBlock (block, midi);
            }
        }
        const auto running = residentMegabytes();

        state.counters["preparedMBPerInstance"] = (prepared - before) / instances;
        state.counters["runningMBPerInstance"] = (running - before) / instances;
    }
}
} // namespace

BENCHMARK (instanceResidentMemory)
    ->Arg (48000)
    ->Arg (96000)
    ->Arg (192000)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
