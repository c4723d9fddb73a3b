#include "dsp/engine/SpectralDynamics.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

// The spectral processor on a stereo 512-sample block at 48 kHz (FFT 2048, hop 512: one frame
// per block) with 1, 4 and 16 spectral bands, beside a bare JUCE complex FFT forward and inverse
// round trip of the same size once per hop, so the figure reads as a ratio.
namespace
{
constexpr int blockSamples = 512;
constexpr double benchSampleRate = 48000.0;
constexpr int fftOrder = 11; // 2048, the size at 48 kHz

std::vector<SpectralDynamics::Pair> makeNoise (size_t n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    std::vector<SpectralDynamics::Pair> v (n);
    for (auto& p : v)
        p = { noise (rng), noise (rng) };
    return v;
}

void spectralDynamicsBlock (benchmark::State& state)
{
    const auto bandCount = (int) state.range (0);

    SettingsSnapshot snapshot;
    for (int b = 0; b < bandCount; ++b)
    {
        auto& band = snapshot.bands[(size_t) b];
        band.enabled = band.dynamic = band.spectral = true;
        band.type = 0;
        band.frequency = 60.0 * std::pow (2.0, 0.55 * b); // 60 Hz .. about 18 kHz
        band.q = 1.0;
        band.threshold = -40.0;
        band.range = -12.0;
        band.channel = b % 3;
    }

    SpectralDynamics spectral;
    spectral.prepare (benchSampleRate, false);
    const auto input = makeNoise (blockSamples);
    SpectralDynamics::Pair out, difference, listen;

    for (auto _ : state)
    {
        spectral.configure (snapshot, false, false, -1, false);
        for (const auto& x : input)
            spectral.processSample (out, difference, listen, x, {});
        benchmark::DoNotOptimize (out);
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (spectralDynamicsBlock)->Arg (1)->Arg (4)->Arg (16)->ArgName ("bands");

void juceFftRoundTrip (benchmark::State& state)
{
    juce::dsp::FFT fft (fftOrder);
    const auto size = (size_t) fft.getSize();
    std::vector<juce::dsp::Complex<float>> time (size), spectrum (size);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (auto& c : time)
        c = { noise (rng), noise (rng) };

    for (auto _ : state)
    {
        // One hop of 512 samples: one forward and one inverse transform.
        fft.perform (time.data(), spectrum.data(), false);
        fft.perform (spectrum.data(), time.data(), true);
        benchmark::DoNotOptimize (time.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSamples);
}
BENCHMARK (juceFftRoundTrip);
} // namespace
