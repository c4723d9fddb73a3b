/*
 * Times BandFilter and a JUCE equivalent on the same noise, so that the figures differ by the
 * filtering and not by the signal. Each runner prepares its bands once, untimed, then filters the
 * block in every iteration and makes the result observable so that the compiler keeps the work.
 * Filter state therefore carries on from one iteration to the next. The small functions at the end
 * fix the band count and the mode for a runner.
 */
#include "dsp/engine/BandFilter.h"

#include <juce_dsp/juce_dsp.h>

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

// One band and sixteen enabled Bell bands on a stereo 512-sample block at 48 kHz, static and
// dynamic, beside juce::dsp::IIR::Filter<double> doing the same filtering (a peak biquad per
// channel and band), so the figures read as ratios. The dynamic JUCE analogue adds what a
// dynamic band does: a band-pass detector biquad per channel, the power envelope, the gain
// computer with its ballistics and a peak redesign every 16 samples.
namespace
{
using benchsignals::bellBand;
using benchsignals::blockSamples;
using benchsignals::makeNoise;
constexpr double benchSampleRate = benchsignals::sampleRateHz;
// Shared with runJuceBands, so that the JUCE redesign ticks as often as BandFilter's control
// update.
constexpr int controlPeriod = BandFilter::controlPeriodSamples;

// The engine's own per-sample path: a control tick every 16 samples, then every band per sample.
void runBandsPerSample (benchmark::State& state, int bandCount, bool dynamic)
{
    // Index 0 is a 40 Hz Bell and index 15 lies at 40 x 2^9 = 20480 Hz, so sixteen bands still fit
    // below the 24 kHz Nyquist limit.
    std::vector<BandFilter> bands ((size_t) bandCount);
    for (int b = 0; b < bandCount; ++b)
        bands[(size_t) b].prepare (bellBand (b, dynamic), benchSampleRate);
    const auto input = makeNoise();
    std::vector<StereoPair> block (blockSamples);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSamples; ++i)
        {
            // 32 ticks a block, the first before any filtering. Static bands tick too, so their
            // figure includes updateControl, while the static JUCE run has no control step.
            if (i % controlPeriod == 0)
                for (auto& band : bands)
                    band.updateControl (benchSampleRate);

            // y runs through the bands in series; the unfiltered input sample goes to each band
            // beside it.
            auto y = input[(size_t) i];
            for (auto& band : bands)
                band.processSample (y, y, input[(size_t) i], {}, false, false, false, true);
            block[(size_t) i] = y;
        }
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    // One item is a stereo pair whatever the band count, so a sixteen-band rate is for the whole
    // chain.
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

// The engine's block path for settled static stereo bands: each band's section set over the
// 16-sample control chunk, with the control tick between chunks.
void runBandsBlockwise (benchmark::State& state, int bandCount)
{
    std::vector<BandFilter> bands ((size_t) bandCount);
    for (int b = 0; b < bandCount; ++b)
        bands[(size_t) b].prepare (bellBand (b, false), benchSampleRate);
    const auto input = makeNoise();
    std::vector<StereoPair> block (blockSamples);

    for (auto _ : state)
    {
        // processBlock works in place: without this copy each iteration would filter the previous
        // one's output. The copy is part of the measured time.
        block = input;
        // The last chunk is not shortened, so blockSamples must stay a multiple of controlPeriod
        // (512 / 16 = 32 chunks), or processBlock would run past the block.
        for (int start = 0; start < blockSamples; start += controlPeriod)
            for (auto& band : bands)
            {
                band.updateControl (benchSampleRate);
                band.active().processBlock (block.data() + start, controlPeriod);
            }
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

// juce::dsp::IIR::Filter<double>: one peak biquad per channel and band, optionally with the
// dynamic band's detector, envelope and redesign.
struct JuceBand
{
    juce::dsp::IIR::Filter<double> left, right, detectorLeft, detectorRight;
    juce::dsp::IIR::Coefficients<double>::Ptr peak, bandPass;
    BandSettings settings;
    double power = 0.0, gainDb = 0.0, powerCoefficient = 0.0, attackCoefficient = 0.0, releaseCoefficient = 0.0;

    void prepare (const BandSettings& s)
    {
        settings = s;
        peak = juce::dsp::IIR::Coefficients<double>::makePeakFilter (benchSampleRate, s.frequency, s.q,
                                                                     juce::Decibels::decibelsToGain (s.gain));
        bandPass = juce::dsp::IIR::Coefficients<double>::makeBandPass (benchSampleRate, s.frequency, s.q);
        // Both channels point to one peak object, so a redesign written into it reaches left and
        // right together. The resets come after, since JUCE sizes a filter's state from the order
        // of its current coefficients.
        left.coefficients = right.coefficients = peak;
        detectorLeft.coefficients = detectorRight.coefficients = bandPass;
        left.reset();
        right.reset();
        detectorLeft.reset();
        detectorRight.reset();
        // One-pole factors, exp (-1 / samples): 5 ms is 240 samples and gives about 0.9958. Attack
        // and release are in milliseconds, hence the 0.001.
        powerCoefficient = std::exp (-1.0 / (0.005 * benchSampleRate));
        attackCoefficient = std::exp (-1.0 / (s.attack * 0.001 * benchSampleRate));
        releaseCoefficient = std::exp (-1.0 / (s.release * 0.001 * benchSampleRate));
    }

    // Writes the band's own gain plus gainDb into the shared coefficients: +4 dB with gainDb at -3
    // gives a +1 dB peak. Filter states and the band-pass are left alone.
    void redesign()
    {
        *peak = juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (
            benchSampleRate, settings.frequency, settings.q, juce::Decibels::decibelsToGain (settings.gain + gainDb));
    }

    // Moves gainDb by one sample; the peak filters follow at the next redesign. With the threshold
    // at -30 dB and a ratio of 2, a power of 0.01 is -20 dB, so 10 dB over, and the target is -5
    // dB unless the range caps it sooner.
    void detect (const StereoPair& x)
    {
        const auto y0 = detectorLeft.processSample (x.left);
        const auto y1 = detectorRight.processSample (x.right);
        // The louder channel drives the one envelope, so both channels get the same gain change.
        power = powerCoefficient * power + (1.0 - powerCoefficient) * std::max (y0 * y0, y1 * y1);
        // The floor of 1e-18 (-180 dB) keeps silence away from log10 (0).
        const auto overDb = 10.0 * std::log10 (std::max (power, 1.0e-18)) - settings.threshold;
        const auto target =
            -std::min ((1.0 - 1.0 / settings.ratio) * std::max (overDb, 0.0), std::abs (settings.range));
        // Attack applies while the gain change has to grow, release while it shrinks back towards
        // 0 dB.
        const auto c = std::abs (target) > std::abs (gainDb) ? attackCoefficient : releaseCoefficient;
        gainDb = c * gainDb + (1.0 - c) * target;
    }
};

void runJuceBands (benchmark::State& state, int bandCount, bool dynamic)
{
    std::vector<JuceBand> bands ((size_t) bandCount);
    for (int b = 0; b < bandCount; ++b)
        bands[(size_t) b].prepare (bellBand (b, dynamic));
    const auto input = makeNoise();
    std::vector<StereoPair> block (blockSamples);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSamples; ++i)
        {
            if (dynamic && i % controlPeriod == 0)
                for (auto& band : bands)
                    band.redesign();

            auto y = input[(size_t) i];
            for (auto& band : bands)
            {
                // Each detector hears the unfiltered input, not the output of the bands before it,
                // so the gain changes do not depend on band order.
                if (dynamic)
                    band.detect (input[(size_t) i]);
                y = { band.left.processSample (y.left), band.right.processSample (y.right) };
            }
            block[(size_t) i] = y;
        }
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}

void BandFilter_OneBellStatic (benchmark::State& state)
{
    runBandsPerSample (state, 1, false);
}
void BandFilter_OneBellStaticBlock (benchmark::State& state)
{
    runBandsBlockwise (state, 1);
}
void BandFilter_OneBellDynamic (benchmark::State& state)
{
    runBandsPerSample (state, 1, true);
}
void BandFilter_SixteenBellsStatic (benchmark::State& state)
{
    runBandsPerSample (state, 16, false);
}
void BandFilter_SixteenBellsStaticBlock (benchmark::State& state)
{
    runBandsBlockwise (state, 16);
}
void BandFilter_SixteenBellsDynamic (benchmark::State& state)
{
    runBandsPerSample (state, 16, true);
}
void JuceIIR_OneBellStatic (benchmark::State& state)
{
    runJuceBands (state, 1, false);
}
void JuceIIR_OneBellDynamic (benchmark::State& state)
{
    runJuceBands (state, 1, true);
}
void JuceIIR_SixteenBellsStatic (benchmark::State& state)
{
    runJuceBands (state, 16, false);
}
void JuceIIR_SixteenBellsDynamic (benchmark::State& state)
{
    runJuceBands (state, 16, true);
}
} // namespace

// Registered so that each JUCE run follows the BandFilter runs it is the reference for.
BENCHMARK (BandFilter_OneBellStatic);
BENCHMARK (BandFilter_OneBellStaticBlock);
BENCHMARK (JuceIIR_OneBellStatic);
BENCHMARK (BandFilter_OneBellDynamic);
BENCHMARK (JuceIIR_OneBellDynamic);
BENCHMARK (BandFilter_SixteenBellsStatic);
BENCHMARK (BandFilter_SixteenBellsStaticBlock);
BENCHMARK (JuceIIR_SixteenBellsStatic);
BENCHMARK (BandFilter_SixteenBellsDynamic);
BENCHMARK (JuceIIR_SixteenBellsDynamic);
