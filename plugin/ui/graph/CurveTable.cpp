/*
 * Turns a dB spectrum into the points of a log-frequency display curve, in two stages. Building a
 * table works out each point's place on the axis and the band of FFT bins it stands for;
 * updateCurveTable repeats that work only when its inputs change. computeCurve then runs per
 * spectrum, reducing each band to one raw level and blending neighbouring points in linear power.
 * It reads the table as it stands, so updateCurveTable has to come first: a table never built has
 * no points and yields only the floor.
 */
#include "CurveTable.h"

#include "AnalysisSizes.h"
#include "FloatSelect.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    // Measured in octaves: 200 Hz to 4 kHz spans log2 (20), about 4.3. Their geometric middle, 894
    // Hz, gives t = 0.5 and a blend of 0.5.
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
    // The geometric mean of a fixed 1/48 octave and a width sliding from 1/6 to 1/32: about 1/17
    // octave up to 200 Hz, 1/39 from 4 kHz.
    return std::sqrt (((1.0 - u) / 6.0 + u / 32.0) / 48.0);
}

// The share each of a point's two neighbours gets. It is at most 0.25, so the point itself keeps
// at least half.
float neighbourWeight (int resolution, double frequency, double octaves) noexcept
{
    // octaves counts from 1 kHz, so this ramps from 0 at 500 Hz to 1 at 1 kHz.
    const auto aboveHalfKilohertz = std::clamp (octaves + 1.0, 0.0, 1.0);
    if (resolution == 0)
        return 0.25f;
    if (resolution == 1)
        return (float) (0.5 * (0.125 * aboveHalfKilohertz + 0.25 - 0.125 * normalBlend (frequency)));
    return (float) (0.125 * aboveHalfKilohertz);
}

// Not finite reads as the floor; then clamped to +-120 dB. Branch-free for the cleaning loop.
float cleanDb (float value) noexcept
{
    // A NaN fails the comparison and an infinity exceeds the maximum, so +inf also becomes the
    // floor, not the ceiling.
    const bool finite = std::abs (value) <= std::numeric_limits<float>::max();
    return pick (finite, smaller (larger (value, floorDb), ceilingDb), floorDb);
}
// The largest of count cleaned values (the floor for none), in four running maxima so that the
// loop is not one long chain of dependent steps.
float loudestOf (const float* values, int count) noexcept
{
    float m0 = floorDb, m1 = floorDb, m2 = floorDb, m3 = floorDb;
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        m0 = larger (m0, cleanDb (values[j]));
        m1 = larger (m1, cleanDb (values[j + 1]));
        m2 = larger (m2, cleanDb (values[j + 2]));
        m3 = larger (m3, cleanDb (values[j + 3]));
    }
    for (; j < count; ++j)
        m0 = larger (m0, cleanDb (values[j]));
    return larger (larger (m0, m1), larger (m2, m3));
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
        // A band is at least as wide as the point spacing, or bins between two points would be
        // skipped. At 48 kHz with 512 points the spacing is 0.0220 octaves, more than the 1/48
        // (0.0208) of resolution 2, so there the spacing decides.
        const auto halfBand = std::exp2 (std::max (spacingOctaves, smoothingOctaves (table.resolution, f)) / 2.0);
        auto& p = table.points[(size_t) i];
        // Divided by the fixed span up to 30 kHz, not the table's own: at 48 kHz the last point,
        // 24 kHz, sits at 0.97.
        p.x = (float) (std::log (f / lowestFrequencyHz) / axisSpan);
        p.frequency = (float) f;
        p.octaves = (float) std::log2 (f / 1000.0);
        p.binCentre = (float) (f * binsPerHz);
        // Bin j covers j - 0.5 to j + 0.5. An edge at 9.7 is stored as 10.2, which floors to bin
        // 10, the nearest.
        p.binLow = std::clamp (f / halfBand * binsPerHz + 0.5, 0.0, binLimit);
        p.binHigh = std::clamp (f * halfBand * binsPerHz + 0.5, 0.0, binLimit);
    }
}

void updateCurveTable (WeightedCurveTable& table, double sampleRate, int fftSize, int resolution) noexcept
{
    sampleRate = guardAnalyzerRate (sampleRate);
    fftSize = std::clamp (fftSize, 2, 65536);
    resolution = clampResolution (resolution);
    // Compared after guarding and clamping, so sizes of 65536 and 100000 share one table. A fresh
    // table's size of 0 cannot match, as N is at least 2.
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
    // Interpolation reads a pair of bins, so spectrumDb must hold two values even when binCount is
    // smaller.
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
            // At the last bin this steps back one and the fraction becomes 1, which gives that
            // bin's own level.
            const auto j = std::min ((int) std::floor (position), n - 2);
            const auto lower = bin (j);
            raw[(size_t) i] = (float) (lower + (bin (j + 1) - lower) * (position - j));
        }
        else
        {
            // A wider band shows its loudest bin, so narrow peaks keep their height.
            const int a = p.binLow < 1.0 ? 0 : (p.binLow >= n ? n - 1 : (int) std::floor (p.binLow));
            const int b = std::min (n, std::max ((int) std::ceil (p.binHigh), a + 1));
            raw[(size_t) i] = loudestOf (spectrumDb + a, b - a);
        }
    }

    // In the power domain: each point's linear power once (the raw values lie within +-120 dB,
    // well inside double range), then one logarithm per point.
    constexpr double tenthOfLn10 = 0.23025850929940457;
    std::array<double, CurveTable::maxPoints> linear;
    for (int i = 0; i < count; ++i)
        linear[(size_t) i] = std::exp (tenthOfLn10 * raw[(size_t) i]);

    for (int i = 0; i < count; ++i)
    {
        const auto e = (double) table.neighbourWeights[(size_t) i];
        if (e == 0.0)
        {
            out[i] = raw[(size_t) i];
            continue;
        }
        const auto l = linear[(size_t) std::max (i - 1, 0)];
        const auto h = linear[(size_t) std::min (i + 1, count - 1)];
        // The weights add up to 1, so a flat curve keeps its level. With e = 0.25, a point at 0 dB
        // between two at -120 dB drops to about -3 dB. An end point stands in for its missing
        // neighbour, and reading linear instead of out keeps smoothed values from feeding back.
        const auto sum = e * l + (1.0 - 2.0 * e) * linear[(size_t) i] + e * h;
        out[i] = std::clamp ((float) (10.0 * std::log10 (sum)), floorDb, ceilingDb);
    }

    std::fill (out + count, out + CurveTable::maxPoints, floorDb);
}

} // namespace vorel
