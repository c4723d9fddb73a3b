#pragma once

#include <array>

namespace vorel
{

// One point of an analyzer display curve.
struct SpectrumPoint
{
    float x = 0.0f;         // ln (f / 10) / ln 3000: position on the graph's 10 Hz - 30 kHz axis
    float frequency = 0.0f; // Hz
    float octaves = 0.0f;   // log2 (f / 1000), for the analyzer tilt
    float binCentre = 0.0f; // f N / rate
    double binLow = 0.0;    // the point's band, in bins
    double binHigh = 0.0;
};

// Log-spaced points from 10 Hz to min (rate / 2, 30 kHz) through which a spectrum becomes a
// display curve: 256 points at LITE, 512 otherwise.
struct CurveTable
{
    static constexpr int maxPoints = 512;

    std::array<SpectrumPoint, maxPoints> points {};
    int pointCount = 0;
    int resolution = -1; // -1 until built
    double maxFrequency = 24000.0;
};

// The worker's table: per-point weights of the neighbour smoothing and the inputs it was built for.
struct WeightedCurveTable : CurveTable
{
    std::array<float, maxPoints> neighbourWeights {};
    double keyRate = 0.0;
    int keyFftSize = 0;
    int keyResolution = -1;
};

// Fills the table for a rate, FFT size N and resolution. Any thread, on a table of the caller's own.
void buildCurveTable (CurveTable& table, double sampleRate, int fftSize, int resolution) noexcept;

// Rebuilds the table and its neighbour weights when the guarded rate, N (2..65536) or resolution
// differ from the ones it was built for; otherwise does nothing.
void updateCurveTable (WeightedCurveTable& table, double sampleRate, int fftSize, int resolution) noexcept;

// Reduces a dB spectrum of binCount bins to the table's points, then smooths each point with its
// neighbours in the power domain. Writes all 512 entries of out; those past the table's points
// (all of them for an empty table) are -120 dB.
void computeCurve (const WeightedCurveTable& table, const float* spectrumDb, int binCount, float* out) noexcept;

} // namespace vorel
