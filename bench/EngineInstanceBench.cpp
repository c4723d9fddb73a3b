/*
 * Times the equaliser's block path at three depths: the full engine instance, its filter sections
 * alone, and a JUCE filter cascade as reference. Two shared bodies, runInstance and
 * runSectionsOnly, do the work for the engine and the sections, and the thin functions after them
 * only pick a scene or a chunk size. Each body builds its filters and input before the timed loop,
 * so only the loop's contents are measured. Every result counts stereo frames, which makes the
 * figures directly comparable.
 */
#include "dsp/engine/EngineInstance.h"
#include "dsp/engine/StereoSectionPipeline.h"
#include "dsp/saturation/CpuFeatures.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// A whole engine instance at 48 kHz, stereo, 512-sample blocks through processBlock (as the
// engine section calls it for the active instance): every band off; sixteen static Bells;
// sixteen dynamic Bells; sixteen Bells in linear phase. Beside it the JUCE reference point:
// sixteen cascaded juce::dsp::IIR::Filter<float> peak filters per channel over the same block.
namespace
{
using benchsignals::bellBand;
using benchsignals::blockSamples;
using benchsignals::makeNoise;
constexpr double benchSampleRate = benchsignals::sampleRateHz;

// linearPhase uses the same static Bells as staticBells and differs only in the global flag;
// allOff keeps the bands as SettingsSnapshot constructs them.
enum class Scene
{
    allOff,
    staticBells,
    dynamicBells,
    linearPhase
};

void runInstance (benchmark::State& state, Scene scene)
{
    // Flushes denormals to zero for the whole run, so tiny values in filter states can't slow the
    // arithmetic.
    const juce::ScopedNoDenormals noDenormals;

    SettingsSnapshot settings;
    if (scene != Scene::allOff)
        for (int b = 0; b < numBands; ++b)
            settings.bands[(size_t) b] = bellBand (b, scene == Scene::dynamicBells);
    settings.globals.linearPhase = scene == Scene::linearPhase;

    // The instance gets only a raw pointer to the renderer. Declared first, the renderer is
    // destroyed last and outlives it. It is attached in every scene, not just the linear-phase
    // one.
    auto renderer = std::make_unique<vorel::LinearPhase>();
    renderer->prepare (benchSampleRate, false);
    auto instance = std::make_unique<EngineInstance>();
    instance->prepare (benchSampleRate, false, settings);
    instance->linearPhase = renderer.get();

    // One noise block feeds the warm-up and every iteration. The 64 warm-up blocks of 512 make
    // 32768 samples, about 0.68 s at 48 kHz.
    const auto input = makeNoise();
    std::vector<StereoPair> out (blockSamples), preEq (blockSamples), engine (blockSamples);
    std::vector<double> outputGain (blockSamples);

    // Past the start-up: filters settled, the renderer's first kernels built.
    for (int i = 0; i < 64; ++i)
        instance->processBlock (input.data(), nullptr, blockSamples, false, false, true, out.data(), nullptr, nullptr,
                                nullptr, nullptr);

    for (auto _ : state)
    {
        // The settings never change, but handing them over is part of the measured time for each
        // block.
        instance->setSettings (settings);
        // Unlike the warm-up, the timed call also passes buffers for preEq, engine and outputGain.
        instance->processBlock (input.data(), nullptr, blockSamples, false, false, true, out.data(), preEq.data(),
                                engine.data(), nullptr, outputGain.data());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    // Frames, not frames times bands or channels: 48 million items per second would be 1000 times
    // real time at 48 kHz.
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

void EngineInstance_AllBandsOff (benchmark::State& state)
{
    runInstance (state, Scene::allOff);
}
void EngineInstance_SixteenStaticBells (benchmark::State& state)
{
    runInstance (state, Scene::staticBells);
}
// The same through the plain (SSE2) pipeline on a processor that has AVX2.
void EngineInstance_SixteenStaticBellsPlain (benchmark::State& state)
{
    // Must stay alive across the call so that preparation and loop both run under it.
    const ScopedPlainKernels plain;
    runInstance (state, Scene::staticBells);
}
void EngineInstance_SixteenDynamicBells (benchmark::State& state)
{
    runInstance (state, Scene::dynamicBells);
}
void EngineInstance_SixteenBellsLinearPhase (benchmark::State& state)
{
    runInstance (state, Scene::linearPhase);
}

// The block path's filtering alone: sixteen designed Bell sets over a block in 16-frame chunks
// (one control period), 64-frame chunks or the whole block in one chunk, through the section
// pipeline, and the same sets one after another through processBlock.
void runSectionsOnly (benchmark::State& state, bool pipeline, bool plain, int chunkFrames = 16)
{
    const juce::ScopedNoDenormals noDenormals;
    // A unique_ptr makes the scoped object conditional: null when plain is false, otherwise held
    // until the function returns.
    const auto forcePlain = plain ? std::make_unique<ScopedPlainKernels>() : nullptr;

    // Sized once and never resized, because sets keeps pointers into its elements.
    std::vector<BandFilter> bands (numBands);
    FilterSectionSet* sets[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        bands[(size_t) b].prepare (bellBand (b, false), benchSampleRate);
        sets[b] = &bands[(size_t) b].active();
    }
    const auto input = makeNoise();
    std::vector<StereoPair> block (blockSamples);

    for (auto _ : state)
    {
        // Filtering is in place, so the input is restored each time; otherwise the Bells would
        // pile up on their own output. The copy is timed too.
        block = input;
        // Every call takes a full chunk, so chunkFrames must divide blockSamples: 512 gives 32
        // chunks of 16, 8 of 64 or 1 of 512.
        for (int start = 0; start < blockSamples; start += chunkFrames)
        {
            if (pipeline)
                runStereoSectionPipeline (sets, numBands, block.data() + start, chunkFrames);
            else
                for (auto* set : sets)
                    set->processBlock (block.data() + start, chunkFrames);
        }
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

void SectionPipeline_SixteenBells (benchmark::State& state)
{
    runSectionsOnly (state, true, false);
}
void SectionPipeline_SixteenBellsPlain (benchmark::State& state)
{
    runSectionsOnly (state, true, true);
}
void SectionPipeline_SixteenBells64 (benchmark::State& state)
{
    runSectionsOnly (state, true, false, 64);
}
void SectionPipeline_SixteenBellsPlain64 (benchmark::State& state)
{
    runSectionsOnly (state, true, true, 64);
}
void SectionPipeline_SixteenBellsWholeBlock (benchmark::State& state)
{
    runSectionsOnly (state, true, false, blockSamples);
}
void SectionSets_SixteenBellsOneAfterAnother (benchmark::State& state)
{
    // Uses the default 16-frame chunks, so its counterpart is SectionPipeline_SixteenBells.
    runSectionsOnly (state, false, false);
}

// Sixteen cascaded JUCE peak filters per channel, single precision, block by block.
void JuceIIR_SixteenPeakFiltersStereo (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;

    // A JUCE IIR filter holds the state of one channel, hence a separate set for each side.
    std::vector<juce::dsp::IIR::Filter<float>> left (numBands), right (numBands);
    for (int b = 0; b < numBands; ++b)
    {
        const auto s = bellBand (b, false);
        // makePeakFilter expects a linear gain factor, not decibels: 6 dB becomes about 2.0.
        auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
            benchSampleRate, (float) s.frequency, (float) s.q, juce::Decibels::decibelsToGain ((float) s.gain));
        // Both channels share one reference-counted coefficients object, while their states stay
        // separate.
        left[(size_t) b].coefficients = coefficients;
        right[(size_t) b].coefficients = coefficients;
        // Resetting after the assignment sizes the state for the new filter order and clears it
        // before timing starts.
        left[(size_t) b].reset();
        right[(size_t) b].reset();
    }

    const auto noise = makeNoise();
    juce::AudioBuffer<float> input (2, blockSamples), buffer (2, blockSamples);
    for (int i = 0; i < blockSamples; ++i)
    {
        input.setSample (0, i, (float) noise[(size_t) i].left);
        input.setSample (1, i, (float) noise[(size_t) i].right);
    }

    for (auto _ : state)
    {
        // Restores the input for in-place filtering; true lets the buffer keep its existing
        // allocation.
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        auto leftBlock = block.getSingleChannelBlock (0);
        auto rightBlock = block.getSingleChannelBlock (1);
        for (int b = 0; b < numBands; ++b)
        {
            // Each filter overwrites the block, so band b + 1 reads the output of band b, which
            // forms the cascade.
            left[(size_t) b].process (juce::dsp::ProcessContextReplacing<float> (leftBlock));
            right[(size_t) b].process (juce::dsp::ProcessContextReplacing<float> (rightBlock));
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
} // namespace

// The library may call a registered function several times while choosing an iteration count,
// repeating its untimed set-up.
BENCHMARK (EngineInstance_AllBandsOff);
BENCHMARK (EngineInstance_SixteenStaticBells);
BENCHMARK (EngineInstance_SixteenStaticBellsPlain);
BENCHMARK (EngineInstance_SixteenDynamicBells);
BENCHMARK (EngineInstance_SixteenBellsLinearPhase);
BENCHMARK (SectionPipeline_SixteenBells);
BENCHMARK (SectionPipeline_SixteenBellsPlain);
BENCHMARK (SectionPipeline_SixteenBells64);
BENCHMARK (SectionPipeline_SixteenBellsPlain64);
BENCHMARK (SectionPipeline_SixteenBellsWholeBlock);
BENCHMARK (SectionSets_SixteenBellsOneAfterAnother);
BENCHMARK (JuceIIR_SixteenPeakFiltersStereo);
