#pragma once

#include "dsp/engine/StereoPair.h"
#include "processor/SettingsSnapshot.h"

#include <cmath>
#include <random>
#include <vector>

// Signals and band settings shared by the benchmarks, so that their figures compare like with like.
namespace benchsignals
{
constexpr int blockSamples = 512;
constexpr double sampleRateHz = 48000.0;

// One block of uniform stereo noise at -6 dBFS peak, the same every run.
inline std::vector<StereoPair> makeNoise()
{
    std::mt19937 generator (1);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    std::vector<StereoPair> block (blockSamples);
    for (auto& s : block)
        s = { noise (generator), noise (generator) };
    return block;
}

// Band index of sixteen Bells spread from 40 Hz upwards, alternating +4 and -4 dB.
inline BandSettings bellBand (int index, bool dynamic)
{
    BandSettings s;
    s.enabled = true;
    s.type = 0;
    s.frequency = 40.0 * std::pow (2.0, 0.6 * index);
    s.gain = (index % 2 == 0) ? 4.0 : -4.0;
    s.q = 1.5;
    s.dynamic = dynamic;
    s.threshold = -30.0;
    return s;
}

// Runs one timed block out of line, so that callgrind can count exactly the timed blocks
// (--toggle-collect='*timedBlock*'; the calls give the number of blocks).
template <typename Block>
[[gnu::noinline]] void timedBlock (Block& block)
{
    block();
}
} // namespace benchsignals
