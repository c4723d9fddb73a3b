#include "CurveTable.h"

#include "AnalysisSizes.h"

#include <algorithm>
#include <cmath>

namespace vorel
{
namespace
{
constexpr double lowestFrequencyHz = 10.0;
constexpr double axisTopHz = 30000.0;
constexpr float floorDb = -120.0f;
constexpr float ceilingDb = 120.0f;
constexpr int maxBins = 65536 / 2 + 1;

// 0 up to 200 Hz, 1 from 4 kHz, smooth between: where NORMAL narrows its smoothing.
double normalBlend (double frequency) noexcept
{
    const auto t =
        std::clamp (std::log2 (std::max (frequency, lowestFrequencyHz) / 200.0) / std::log2 (20.0), 0.0, 1.0);
    return (3.0 - 2.0 * t) * t * t;
}

double smoothingOctaves (int resolution, double frequency) noexcept
{
    if (resolution == 0)
        return 1.0 / 12.0;
    if (resolution == 2)
        return 1.0 / 48.0;
    const auto u = normalBlend (frequency);
    return std::sqrt (((1.0 - u) / 6.0 + u / 32.0) / 48.0);
}

float neighbourWeight (int resolution, double frequency, double octaves) noexcept
{
    const auto aboveHalfKilohertz = std::clamp (octaves + 1.0, 0.0, 1.0);
    if (resolution == 0)
        return 0.25f;
    if (resolution == 1)
        return (float) (0.5 * (0.125 * aboveHalfKilohertz + 0.25 - 0.125 * normalBlend (frequency)));
    return (float) (0.125 * aboveHalfKilohertz);
}

float cleanDb (float value) noexcept
{
    return std::isfinite (value) ? std::clamp (value, floorDb, ceilingDb) : floorDb;
}
} // namespace

void buildCurveTable (CurveTable& table, double sampleRate, int fftSize, int resolution) noexcept
{
    sampleRate = guardAnalyzerRate (sampleRate);
    table.pointCount = resolution > 0 ? 512 : 256;
    table.resolution = clampResolution (resolution);
    table.maxFrequency = std::min (0.5 * sampleRate, axisTopHz);

    const auto span = std::log (table.maxFrequency / lowestFrequencyHz);
    const auto spacingOctaves = std::log2 (table.maxFrequency / lowestFrequencyHz) / (table.pointCount - 1);
    const auto binsPerHz = (double) fftSize / sampleRate;
    const auto binLimit = (double) (fftSize / 2 + 1);
    const auto axisSpan = std::log (axisTopHz / lowestFrequencyHz);

    for (int i = 0; i < table.pointCount; ++i)
    {
        const auto f = lowestFrequencyHz * std::exp (i * span / (table.pointCount - 1));
        const auto halfBand = std::exp2 (std::max (spacingOctaves, smoothingOctaves (table.resolution, f)) / 2.0);
        auto& p = table.points[(size_t) i];
        p.x = (float) (std::log (f / lowestFrequencyHz) / axisSpan);
        p.frequency = (float) f;
        p.octaves = (float) std::log2 (f / 1000.0);
        p.binCentre = (float) (f * binsPerHz);
        p.binLow = std::clamp (f / halfBand * binsPerHz + 0.5, 0.0, binLimit);
        p.binHigh = std::clamp (f * halfBand * binsPerHz + 0.5, 0.0, binLimit);
    }
}

void updateCurveTable (WeightedCurveTable& table, double sampleRate, int fftSize, int resolution) noexcept
{
    sampleRate = guardAnalyzerRate (sampleRate);
    fftSize = std::clamp (fftSize, 2, 65536);
    resolution = clampResolution (resolution);
    if (table.keyResolution == resolution && table.keyFftSize == fftSize && table.keyRate == sampleRate)
        return;

    table.keyRate = sampleRate;
    table.keyFftSize = fftSize;
    table.keyResolution = resolution;
    buildCurveTable (table, sampleRate, fftSize, resolution);
    for (int i = 0; i < table.pointCount; ++i)
    {
        const auto& p = table.points[(size_t) i];
        table.neighbourWeights[(size_t) i] = neighbourWeight (resolution, p.frequency, p.octaves);
    }
}

void computeCurve (const WeightedCurveTable& table, const float* spectrumDb, int binCount, float* out) noexcept
{
    const int n = std::min (std::max (binCount, 2), maxBins);
    const int count = std::clamp (table.pointCount, 0, CurveTable::maxPoints);
    const auto bin = [spectrumDb] (int j) { return cleanDb (spectrumDb[j]); };

    // The raw curve, before the neighbour smoothing.
    std::array<float, CurveTable::maxPoints> raw;
    for (int i = 0; i < count; ++i)
    {
        const auto& p = table.points[(size_t) i];
        if (p.binHigh - p.binLow < 2.0)
        {
            // A band narrower than two bins: interpolate at its centre.
            const auto position = std::clamp ((double) p.binCentre, 0.0, (double) (n - 1));
            const auto j = std::min ((int) std::floor (position), n - 2);
            const auto lower = bin (j);
            raw[(size_t) i] = (float) (lower + (bin (j + 1) - lower) * (position - j));
        }
        else
        {
            // A wider band shows its loudest bin, so narrow peaks keep their height.
            const int a = p.binLow < 1.0 ? 0 : (p.binLow >= n ? n - 1 : (int) std::floor (p.binLow));
            const int b = std::min (n, std::max ((int) std::ceil (p.binHigh), a + 1));
            auto loudest = floorDb;
            for (int j = a; j < b; ++j)
                loudest = std::max (loudest, bin (j));
            raw[(size_t) i] = loudest;
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const auto e = (double) table.neighbourWeights[(size_t) i];
        const auto c = (double) raw[(size_t) i];
        if (e == 0.0)
        {
            out[i] = (float) c;
            continue;
        }
        const auto l = (double) raw[(size_t) std::max (i - 1, 0)];
        const auto h = (double) raw[(size_t) std::min (i + 1, count - 1)];
        const auto m = std::max ({ l, c, h });
        const auto sum = e * std::pow (10.0, (l - m) / 10.0) + (1.0 - 2.0 * e) * std::pow (10.0, (c - m) / 10.0) +
                         e * std::pow (10.0, (h - m) / 10.0);
        out[i] = std::clamp ((float) (m + 10.0 * std::log10 (sum)), floorDb, ceilingDb);
    }

    std::fill (out + count, out + CurveTable::maxPoints, floorDb);
}

} // namespace vorel
