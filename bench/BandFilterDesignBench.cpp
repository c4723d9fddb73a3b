#include "processor/BandFilterDesign.h"
#include "processor/SettingsSnapshot.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <array>

// The band design as the engine calls it at its control rate (a moving Bell, a 96 dB/oct
// shelf, a dynamic band whose gain alone moves, an unchanged band hitting the cache) beside
// JUCE's allocation-free peak-filter design, and one settings snapshot from a table of raw values.
namespace
{
constexpr double benchSampleRate = 48000.0;

// Two frequencies in turn, so every call redesigns.
double movingFrequency (int64_t iteration)
{
    return (iteration & 1) != 0 ? 1000.0 : 1000.5;
}

void designBell (benchmark::State& state)
{
    FilterSectionSet set;
    int64_t i = 0;
    for (auto _ : state)
    {
        designBandFilter (set, movingFrequency (i++), 6.0, 1.0, benchSampleRate, 1);
        benchmark::DoNotOptimize (set.sections[0].a1);
    }
}

// A dynamic Bell at a control tick: the gain moves, the frequency and Q hold.
void designBellGainMoves (benchmark::State& state)
{
    FilterSectionSet set;
    int64_t i = 0;
    for (auto _ : state)
    {
        designBandFilter (set, 1000.0, (i++ & 1) != 0 ? 6.0 : 5.75, 1.0, benchSampleRate, 1);
        benchmark::DoNotOptimize (set.sections[0].a1);
    }
}

// The same for a 96 dB/oct shelf (eight sections at one gain each).
void designShelf96GainMoves (benchmark::State& state)
{
    FilterSectionSet set;
    set.type = 2;
    set.shelfSlope = 7;
    int64_t i = 0;
    for (auto _ : state)
    {
        designBandFilter (set, 1000.0, (i++ & 1) != 0 ? 12.0 : 11.5, 1.0, benchSampleRate, 1);
        benchmark::DoNotOptimize (set.sections[7].a1);
    }
}

void designBellUnchanged (benchmark::State& state)
{
    FilterSectionSet set;
    for (auto _ : state)
    {
        designBandFilter (set, 1000.0, 6.0, 1.0, benchSampleRate, 1);
        benchmark::DoNotOptimize (set.sections[0].a1);
    }
}

void designShelf96 (benchmark::State& state)
{
    FilterSectionSet set;
    set.type = 2;
    set.shelfSlope = 7;
    int64_t i = 0;
    for (auto _ : state)
    {
        designBandFilter (set, movingFrequency (i++), 12.0, 1.0, benchSampleRate, 1);
        benchmark::DoNotOptimize (set.sections[7].a1);
    }
}

void juceMakePeakFilter (benchmark::State& state)
{
    int64_t i = 0;
    for (auto _ : state)
    {
        auto coefficients = juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (
            benchSampleRate, movingFrequency (i++), 1.0, juce::Decibels::decibelsToGain (6.0));
        benchmark::DoNotOptimize (coefficients);
    }
}

void snapshotFromRawValues (benchmark::State& state)
{
    std::array<std::atomic<float>, RawParameterTable::numSlots> values {};
    RawParameterTable table;
    for (size_t slot = 0; slot < values.size(); ++slot)
    {
        values[slot].store (0.25f * (float) (slot % 7));
        table.slots[slot] = &values[slot];
    }

    SettingsSnapshot snapshot;
    for (auto _ : state)
    {
        snapshotBandSettings (table, snapshot);
        benchmark::DoNotOptimize (snapshot.bands[15].frequency);
    }
}
} // namespace

BENCHMARK (designBell);
BENCHMARK (designBellUnchanged);
BENCHMARK (designBellGainMoves);
BENCHMARK (designShelf96GainMoves);
BENCHMARK (designShelf96);
BENCHMARK (juceMakePeakFilter);
BENCHMARK (snapshotFromRawValues);
