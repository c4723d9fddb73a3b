#pragma once

#include "dsp/engine/StereoPair.h"

#include <cstdint>

namespace crestratios
{
// Peak-to-mean power ratios: 6.85 (about 8.4 dB) for Warm Tape and Clean Dense, up to 9.8
// (about 9.9 dB) for Warm Tube and Bulk; the deepest gain a peak may ask for.
constexpr double basePeakRatio = 6.85;
constexpr double tubePeakRatio = 2.95;
constexpr double deepestGain = 0.55;
} // namespace crestratios

// A running crest limiter's measurement of one block of at most maxSamples samples whose smoothed
// weights are all above 0: the signals, the weights of their records and the gains they ask for,
// and the recursions' state carried on. Written as passes over arrays (the recursions alone run
// sample by sample), so that each build's compiler works across samples; every build gives the
// values of the limiter's per-sample measurement. The limiter owns one and fills it per block.
struct CrestMeasureBlock
{
    static constexpr int maxSamples = 16;

    // In: the routed harmonics, the dry parts leaving the dry ring, the Warm Tube weights, the
    // body ratios and the smoothed weights of count samples, the first sample's number, the
    // recursions' coefficient.
    const StereoPair* harmonics = nullptr;
    const StereoPair* delayedDry = nullptr;
    const double* tubeWeights = nullptr;
    const double* bodyRatios = nullptr;
    const double* smoothedWeights = nullptr;
    int32_t count = 0;
    int64_t firstSample = 0;
    double slowCoefficient = 0.0;

    // In and out: the recursions' state.
    double meanSquare[2] {};
    double debias = 0.0;
    double wetEnergy = 0.0;
    double dryEnergy = 0.0;
    double harmonicAmount = 0.0;

    // Out, count values each.
    StereoPair* signals = nullptr;
    double* weights = nullptr;
    double* askedGains = nullptr;

    // Between the passes.
    alignas (64) double meanTerms[2][maxSamples];
    alignas (64) double wetTerms[maxSamples];
    alignas (64) double dryTerms[maxSamples];
    alignas (64) double peaks[maxSamples];
    alignas (64) double means[maxSamples];
    alignas (64) double scales[maxSamples];
};

// The plain build; the AVX2 build only while hasAvx2Fma() is true, the AVX-512 build only while
// hasAvx512() is true.
void measureCrestBlock (CrestMeasureBlock& block) noexcept;
void measureCrestBlockAvx2 (CrestMeasureBlock& block) noexcept;
void measureCrestBlockAvx512 (CrestMeasureBlock& block) noexcept;
