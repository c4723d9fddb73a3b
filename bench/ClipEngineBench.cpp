/*
 * Compares ClipEngine with a JUCE oversampler around a hard clip, both fed the same full-scale
 * sine pair. Each iteration restores the signal and then processes it in place, so the restoring
 * copy counts equally in both figures.
 */
#include "dsp/engine/ClipEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The output clipper on a stereo 512-sample block at 48 kHz in each oversampling mode, beside
// JUCE's polyphase FIR oversampler of the same factor with a plain hard clip between, so each
// figure reads as a ratio.
namespace
{
constexpr int blockSamples = 512;
constexpr double benchSampleRate = 48000.0;

// Both sines peak near 1.0, about twice the -6 dB ceiling, so the clippers have work in each
// cycle. The second channel is one radian ahead.
struct StereoBlock
{
    StereoBlock() : buffer (2, blockSamples)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSamples; ++i)
                buffer.setSample (c, i, (float) std::sin (2.0 * 3.14159265358979 * 997.0 * i / benchSampleRate + c));
        source.makeCopyOf (buffer);
    }

    // Needed before each pass, or the clipper would get its own clipped output. The true flag lets
    // JUCE keep the memory already allocated.
    void refill() { buffer.makeCopyOf (source, true); }

    juce::AudioBuffer<float> buffer, source;
};

void clipEngineMode (benchmark::State& state)
{
    // Declared before the engine, which is built on a reference to it, so the ring is destroyed
    // last.
    auto ring = std::make_unique<ClipHistoryRing>();
    ClipEngine engine (*ring);
    ClipSettings settings;
    settings.thresholdDb = -6.0f;
    settings.oversampling = (int) state.range (0);
    // The same settings go to prepare and process, so the mode does not change while timing.
    engine.prepare (benchSampleRate, settings);

    StereoBlock block;
    for (auto _ : state)
    {
        block.refill();
        engine.process (block.buffer.getArrayOfWritePointers(), 2, blockSamples, settings, nullptr);
        benchmark::DoNotOptimize (block.buffer.getReadPointer (0));
    }
}

void juceOversamplingClip (benchmark::State& state)
{
    // The factor is 2 to this power: 0 gives 1x and 3 gives 8x, or 4096 samples per channel to
    // clip.
    const auto factorLog2 = (size_t) state.range (0);
    juce::dsp::Oversampling<float> oversampling (
        2, factorLog2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampling.initProcessing ((size_t) blockSamples);
    // -6 dB as a linear level, 10^(-6 / 20) = 0.501, matching the engine's threshold.
    const auto ceiling = std::pow (10.0f, -0.3f);

    StereoBlock block;
    for (auto _ : state)
    {
        block.refill();
        juce::dsp::AudioBlock<float> audio (block.buffer);
        auto up = oversampling.processSamplesUp (audio);
        for (size_t c = 0; c < up.getNumChannels(); ++c)
            juce::FloatVectorOperations::clip (up.getChannelPointer (c), up.getChannelPointer (c), -ceiling, ceiling,
                                               (int) up.getNumSamples());
        // audio refers to block.buffer, so the result lands there.
        oversampling.processSamplesDown (audio);
        benchmark::DoNotOptimize (block.buffer.getReadPointer (0));
    }
}
} // namespace

BENCHMARK (clipEngineMode)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->ArgName ("mode");
BENCHMARK (juceOversamplingClip)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->ArgName ("factorLog2");
