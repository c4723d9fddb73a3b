/*
 * Times per-sample gain stages on one deterministic stereo signal, so that their costs can be
 * compared. Each run prepares its stage and builds the signal outside the timed loop, then feeds
 * the same 512 frames on every iteration. The stage is not reset in between, so its state carries
 * over from one iteration to the next. Items processed count stereo frames, not single channel
 * samples.
 */
#include "dsp/saturation/CrestLimiter.h"
#include "dsp/saturation/SaturationDynamics.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// A stereo 512-sample block through the saturation dynamics detector and through a running crest
// limiter, beside JUCE's compressor and limiter on the same block: the nearest stock stages that
// follow an envelope and compute a gain per sample.
namespace
{
constexpr int blockSamples = 512;
constexpr double sampleRate = 48000.0;

BandSettings saturatingBell()
{
    BandSettings s;
    s.enabled = true;
    s.kestrum = true;
    s.frequency = 200.0;
    s.q = 0.5;
    s.drive = 24.0;
    s.driveExtra = 6.0;
    s.mix = 1.0;
    s.dynamics = 0.6;
    return s;
}

std::vector<StereoPair> testBlock()
{
    std::vector<StereoPair> block (blockSamples);
    for (int n = 0; n < blockSamples; ++n)
    {
        // Each 128-sample period has 16 loud samples and 112 at a fifth of the level: n = 130
        // gives 2 and so 1.0, n = 144 gives 16 and so 0.2. The level thus steps four times a
        // block.
        const auto burst = (n % 128) < 16 ? 1.0 : 0.2;
        // At 48 kHz, 0.026 radians per sample is about 199 Hz, next to the 200 Hz band of
        // saturatingBell.
        block[(size_t) n] = { burst * std::sin (0.026 * n), burst * std::sin (0.031 * n + 0.5) };
    }
    return block;
}

void saturationDynamicsBlock (benchmark::State& state)
{
    const auto settings = saturatingBell();
    SaturationDynamics dynamics;
    dynamics.prepare (sampleRate, settings, 38);
    const auto block = testBlock();

    for (auto _ : state)
    {
        for (const auto& frame : block)
            dynamics.process (frame, false);
        // The loop keeps nothing from process, so the detector's fields are marked as used here to
        // stop the optimiser from dropping the work.
        benchmark::DoNotOptimize (dynamics.gain);
        benchmark::DoNotOptimize (dynamics.delayedBand);
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (saturationDynamicsBlock);

void crestLimiterBlock (benchmark::State& state)
{
    CrestLimiter limiter;
    limiter.prepare (sampleRate, saturatingBell());
    const auto block = testBlock();
    std::vector<StereoPair> out (blockSamples);

    for (auto _ : state)
    {
        for (size_t n = 0; n < block.size(); ++n)
        {
            // These two products are inside the timed loop, whereas crestLimiterSubBlocks computes
            // them beforehand.
            const StereoPair harmonics { 0.3 * block[n].left, 0.3 * block[n].right };
            out[n] = limiter.process (harmonics, block[n], 0, 0, false, 0.0, 1.0);
        }
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (crestLimiterBlock);

// The same running limiter through its block form, in the engine's sub-blocks of 16.
void crestLimiterSubBlocks (benchmark::State& state)
{
    constexpr int subBlockSamples = 16;
    CrestLimiter limiter;
    limiter.prepare (sampleRate, saturatingBell());
    const auto block = testBlock();
    std::vector<StereoPair> harmonics (blockSamples), out (blockSamples);
    for (size_t n = 0; n < block.size(); ++n)
        harmonics[n] = { 0.3 * block[n].left, 0.3 * block[n].right };
    // One entry per sample of a sub-block, reused for every sub-block, with the same 0.0 and 1.0
    // that crestLimiterBlock passes.
    const std::vector<double> tubeWeights (subBlockSamples, 0.0), bodyRatios (subBlockSamples, 1.0);

    for (auto _ : state)
    {
        // 512 / 16 gives 32 calls, the last covering 496 to 511; a sub-block size that does not
        // divide 512 would run past the arrays.
        for (int start = 0; start < blockSamples; start += subBlockSamples)
            limiter.processBlock (harmonics.data() + start, block.data() + start, subBlockSamples, 0, 0, false,
                                  tubeWeights.data(), bodyRatios.data(), out.data() + start);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (crestLimiterSubBlocks);

// JUCE's stages work on a whole AudioBlock; the block is refilled each pass like ours is read.
template <typename Processor>
void juceBlock (benchmark::State& state, Processor& processor)
{
    processor.prepare ({ sampleRate, (juce::uint32) blockSamples, 2 });
    const auto block = testBlock();
    juce::AudioBuffer<double> buffer (2, blockSamples);

    for (auto _ : state)
    {
        // Processing overwrites the buffer, so without this refill each pass would work on its own
        // output. The copy counts towards the time.
        for (int n = 0; n < blockSamples; ++n)
        {
            buffer.setSample (0, n, block[(size_t) n].left);
            buffer.setSample (1, n, block[(size_t) n].right);
        }
        juce::dsp::AudioBlock<double> audio (buffer);
        processor.process (juce::dsp::ProcessContextReplacing<double> (audio));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

void juceCompressorBlock (benchmark::State& state)
{
    juce::dsp::Compressor<double> compressor;
    // -18 dB is about 0.126, below even the 0.2 crests of the quiet stretches.
    compressor.setThreshold (-18.0);
    compressor.setRatio (4.0);
    compressor.setAttack (1.0);
    compressor.setRelease (15.0);
    juceBlock (state, compressor);
}
BENCHMARK (juceCompressorBlock);

void juceLimiterBlock (benchmark::State& state)
{
    juce::dsp::Limiter<double> limiter;
    // -6 dB is about 0.5, so only the bursts exceed it.
    limiter.setThreshold (-6.0);
    limiter.setRelease (1.2);
    juceBlock (state, limiter);
}
BENCHMARK (juceLimiterBlock);
} // namespace
