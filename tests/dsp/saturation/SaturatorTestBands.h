/*
 * Hands out BandSettings that switch the saturation on, either as one fixed bell or as a stream of
 * random variations on it. The random bands start from the fixed one, so a field that isn't
 * redrawn keeps its value there, and they pass through sanitizeBandSettings for the given sample
 * rate before a test sees them. One generator feeds the whole stream, so the seed and the order of
 * calls decide the bands.
 */
#pragma once

#include "processor/SettingsSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

// Band settings for the saturator tests: a saturating Bell, and random bands over every
// character, drive range, routing and stage of the saturation.
namespace saturatortest
{
inline BandSettings saturatingBell()
{
    BandSettings s;
    s.enabled = true;
    s.kestrum = true;
    s.type = 0;
    s.frequency = 800.0;
    s.q = 0.7;
    s.drive = 18.0;
    s.mix = 0.5;
    return s;
}

struct RandomBands
{
    explicit RandomBands (uint32_t seed) : generator (seed) {}

    double uniform (double low, double high) { return std::uniform_real_distribution<double> (low, high) (generator); }
    int integer (int low, int high) { return std::uniform_int_distribution<int> (low, high) (generator); }
    bool chance (double p) { return uniform (0.0, 1.0) < p; }

    // A zero or default branch skips its second draw, so adding, removing or reordering a draw
    // changes what a seed yields from there on.
    BandSettings band (double sampleRate = 48000.0)
    {
        auto s = saturatingBell();
        // Spreads the frequency evenly over octaves from 40 to 16000 Hz; a draw of 0.5 gives 40 *
        // 20 = 800 Hz.
        s.frequency = 40.0 * std::pow (400.0, uniform (0.0, 1.0));
        s.q = uniform (0.3, 4.0);
        s.gain = uniform (-6.0, 6.0);
        const auto totalDrive = chance (0.1) ? 0.0 : uniform (0.0, 36.0);
        // The total fills drive up to 24, then driveExtra and driveBoost up to 6 more in turn: 33
        // becomes 24 + 6 + 3, and 27 becomes 24 + 3 + 0.
        s.drive = std::min (totalDrive, 24.0);
        s.driveExtra = std::clamp (totalDrive - 24.0, 0.0, 6.0);
        s.driveBoost = std::clamp (totalDrive - 30.0, 0.0, 6.0);
        s.mode = integer (0, 1);
        s.cleanDense = chance (0.25);
        s.bulk = chance (0.25);
        s.channel = chance (0.6) ? 0 : integer (1, 4);
        s.component = chance (0.8) ? 0 : integer (1, 2);
        s.color = chance (0.6) ? 0.0 : uniform (-9.0, 9.0);
        s.body = chance (0.6) ? 0.0 : uniform (0.0, 1.0);
        s.dynamics = chance (0.6) ? 0.0 : uniform (-1.0, 1.0);
        s.mix = chance (0.1) ? 0.0 : uniform (0.2, 1.0);
        s.harmonicsLow = chance (0.6) ? 0.0 : uniform (20.0, 2000.0);
        s.harmonicsHigh = chance (0.5) ? 96000.0 : uniform (3000.0, 20000.0);
        s.kestrum = !chance (0.05);
        return sanitizeBandSettings (s, sampleRate);
    }

    std::mt19937 generator;
};
} // namespace saturatortest
